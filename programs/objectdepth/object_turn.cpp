#include "object_turn.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "depth_probe.hpp"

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
    if (!loadColorFilter(spec.filter, path)) {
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

std::vector<TurnReport> measureObjects(const StereoFrame& frame,
                                       const StereoCalibration& calibration,
                                       const StereoParams& params, const TurnSettings& settings,
                                       std::vector<ObjectState>& states,
                                       std::vector<std::optional<ObjectRegion>>* regions) {
  const cv::Mat element = makeElement();
  const cv::Size imageSize = frame.frameIzdaRect.size();
  const cv::Rect wholeFrame(cv::Point(0, 0), imageSize);
  std::vector<TurnReport> reports;
  if (regions != nullptr) {
    regions->clear();
  }
  for (ObjectState& state : states) {
    TurnReport report;
    report.object = state.spec.name;
    cv::Mat mask = thresholdColor(frame.frameIzdaRect, state.spec.filter);
    cleanMask(mask, element);
    const std::optional<ObjectRegion> region = findLargestRegion(mask, settings.minArea);
    // The object is known before matching: only the window its disparities need is matched,
    // and nothing when there is no object to measure.
    if (region) {
      const cv::Rect window =
          settings.fullFrame
              ? wholeFrame
              : matchableWindow(matchingWindow(region->box, imageSize, params), imageSize, params);
      cv::Mat disp;
      createSgbmInMode(params)->compute(frame.frameIzdaRect(window), frame.frameDchaRect(window),
                                        disp);
      cv::Mat disp_compute;
      cv::Mat ima3D;
      toPixels(disp, disp_compute);
      reprojectDepth(disp_compute, windowDepthMatrix(calibration.Q, window.tl()), ima3D);
      report.regionFound = true;
      report.centroid = region->centroid;
      report.area = region->area;
      report.measurement =
          measureObject(ima3D, disp, regionMaskIn(*region, window), params.minDisparity);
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
