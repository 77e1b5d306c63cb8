#include "objectdepth/object_turn.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string stemOf(const std::string& path) {
  return fs::path(path).stem().string();
}

}  // namespace

// Measured on scenegen's 100-frame moving plate (window around the object): the median and worst
// errors of Z were the same in the three modes (0.17 % and 0.66 %), with line times within the
// noise of two loaded cores; the real truth sets decide (see kDefaultMatcherMode).
void applyDefaultMatcherMode(StereoParams& params, const std::string& path) {
  SettingsFile file;
  if (file.open(path) == SettingsFile::Opened::kReadable && !file.text("mode")) {
    params.mode = kDefaultMatcherMode;
  }
}

std::string objectNamesFault(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const std::string name = stemOf(path);
    const bool unprintable = std::any_of(name.begin(), name.end(), [](char c) {
      return c == ',' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (name.empty() || unprintable) {
      return "el objeto de " + path +
             " se llamaria como el fichero sin extension, que no puede estar vacio ni llevar "
             "comas, comillas, barras invertidas o caracteres de control; cambie el nombre del "
             "fichero";
    }
    if (!seen.insert(name).second) {
      return "dos ficheros de color dan al objeto el nombre " + name +
             " (el del fichero sin extension); se aceptan ficheros de nombres distintos";
    }
  }
  return std::string();
}

std::optional<std::vector<ObjectSpec>> loadObjects(const std::vector<std::string>& paths) {
  std::vector<ObjectSpec> specs;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::exists(path, error)) {
      std::cout << "ERROR: no existe el fichero de colores " << path
                << "; elija el color del objeto con colorpick" << std::endl;
      return std::nullopt;
    }
    ObjectSpec spec{stemOf(path), path, ColorFilter()};
    if (!passed(loadColorFilter(spec.filter, path))) {
      return std::nullopt;
    }
    specs.push_back(spec);
  }
  return specs;
}

cv::Point3d PointSmoother::add(const cv::Point3d& point) {
  misses_ = 0;
  history_.push_back(point);
  while (history_.size() > static_cast<std::size_t>(n_)) {
    history_.pop_front();
  }
  std::vector<double> xs, ys, zs;
  for (const cv::Point3d& p : history_) {
    xs.push_back(p.x);
    ys.push_back(p.y);
    zs.push_back(p.z);
  }
  return cv::Point3d(medianOf(xs), medianOf(ys), medianOf(zs));
}

void PointSmoother::miss() {
  if (++misses_ >= n_) {
    history_.clear();
  }
}

std::vector<ObjectState> initialStates(const std::vector<ObjectSpec>& specs, int smooth) {
  std::vector<ObjectState> states;
  for (const ObjectSpec& spec : specs) {
    states.emplace_back(spec, smooth);
  }
  return states;
}

PairParts::PairParts(const StereoFrame& frame, const StereoCalibration& calibration)
    : frame_(frame), calibration_(calibration) {
  if (!frame.frameIzdaRect.empty() && !frame.frameDchaRect.empty()) {
    wholeLeft_ = frame.frameIzdaRect;
    wholeRight_ = frame.frameDchaRect;
  }
}

cv::Size PairParts::size() const {
  return wholeLeft_.empty() ? calibration_.map_l1.size() : wholeLeft_.size();
}

void PairParts::rectifyWhole() {
  const cv::Rect whole(cv::Point(0, 0), size());
  if (wholeLeft_.empty()) {
    rectifyWindow(frame_.frameIzda, calibration_.map_l1, calibration_.map_l2, whole, wholeLeft_);
    rectifyWindow(frame_.frameDcha, calibration_.map_r1, calibration_.map_r2, whole, wholeRight_);
  }
}

cv::Mat PairParts::left(const cv::Rect& window) {
  if (!wholeLeft_.empty()) {
    return wholeLeft_(window);
  }
  cv::Mat part;
  rectifyWindow(frame_.frameIzda, calibration_.map_l1, calibration_.map_l2, window, part);
  return part;
}

cv::Mat PairParts::right(const cv::Rect& window) {
  if (!wholeRight_.empty()) {
    return wholeRight_(window);
  }
  cv::Mat part;
  rectifyWindow(frame_.frameDcha, calibration_.map_r1, calibration_.map_r2, window, part);
  return part;
}

cv::Mat PairParts::leftForView() {
  if (!wholeLeft_.empty()) {
    return wholeLeft_.clone();
  }
  cv::Mat view;
  rectifyWindow(frame_.frameIzda, calibration_.map_l1, calibration_.map_l2,
                cv::Rect(cv::Point(0, 0), size()), view);
  return view;
}

namespace {

// The object's largest region in a window of the left image, or nothing.
std::optional<ObjectRegion> regionIn(PairParts& pair, const cv::Rect& window,
                                     const ObjectSpec& spec, int minArea) {
  cv::Mat mask = thresholdColor(pair.left(window), spec.filter);
  cleanMask(mask, makeElement());
  return findLargestRegion(mask, minArea, window.tl());
}

// Where the object is in this pair, tracked from the last turn or searched in the whole frame.
std::optional<ObjectRegion> locate(PairParts& pair, const TurnSettings& settings,
                                   ObjectState& state) {
  const cv::Size size = pair.size();
  const bool searchDue =
      settings.fullFrame || !state.lastBox || state.turnsSinceSearch + 1 >= settings.searchEvery;
  if (!searchDue) {
    const cv::Rect window = trackingWindow(*state.lastBox, size);
    std::optional<ObjectRegion> region = regionIn(pair, window, state.spec, settings.minArea);
    if (region && wholeInWindow(region->box, window, size)) {
      ++state.turnsSinceSearch;
      state.lastBox = region->box;
      return region;
    }
  }
  pair.rectifyWhole();
  std::optional<ObjectRegion> region =
      regionIn(pair, cv::Rect(cv::Point(0, 0), size), state.spec, settings.minArea);
  state.turnsSinceSearch = 0;
  state.lastBox = region ? std::optional<cv::Rect>(region->box) : std::nullopt;
  return region;
}

}  // namespace

cv::Mat disparityAround(PairParts& pair, const cv::Rect& box, const StereoParams& params,
                        bool fullFrame, cv::Rect& window) {
  const cv::Size imageSize = pair.size();
  window = fullFrame ? cv::Rect(cv::Point(0, 0), imageSize)
                     : matchableWindow(matchingWindow(box, imageSize, params), imageSize, params);
  cv::Mat disp;
  if (fullFrame) {
    createSgbmInMode(params)->compute(pair.left(window), pair.right(window), disp);
  } else {
    matchWindow(
        [&](const cv::Range& rows) {
          const cv::Rect band(window.x, window.y + rows.start, window.width, rows.size());
          return std::make_pair(pair.left(band), pair.right(band));
        },
        window.height, params, disp);
  }
  return disp;
}

std::vector<TurnReport> measureObjects(PairParts& pair, const StereoCalibration& calibration,
                                       const StereoParams& params, const TurnSettings& settings,
                                       std::vector<ObjectState>& states,
                                       std::vector<std::optional<ObjectRegion>>* regions) {
  std::vector<TurnReport> reports;
  if (regions != nullptr) {
    regions->clear();
  }
  for (ObjectState& state : states) {
    TurnReport report;
    report.object = state.spec.name;
    const std::optional<ObjectRegion> region = locate(pair, settings, state);
    // The object is known before matching: only the window its disparities need is matched,
    // and nothing when there is no object to measure.
    if (region) {
      cv::Rect window;
      const cv::Mat disp = disparityAround(pair, region->box, params, settings.fullFrame, window);
      report.regionFound = true;
      report.centroid = region->centroid;
      report.area = region->area;
      report.measurement = measureRegion(*region, disp, window, calibration.Q, params.minDisparity);
    }
    if (report.found()) {
      report.measurement.median = state.smoother.add(report.measurement.median);
      report.depthStep = depthStep(calibration.Q, report.measurement.median.z);
    } else {
      state.smoother.miss();
    }
    reports.push_back(report);
    if (regions != nullptr) {
      regions->push_back(region);
    }
  }
  return reports;
}

}  // namespace stereo
