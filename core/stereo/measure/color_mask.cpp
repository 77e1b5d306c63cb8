/*
 * Turns colour bounds stored in a file into a binary mask of the pixels inside them, and cleans
 * and joins such masks. Loading walks tables that pair each key with its field and fills a local
 * filter, which replaces the caller's only once every key has been accepted. The choice between
 * HSV and BGR is made at load time and kept in modeHSV; thresholding follows that flag without
 * looking at the bounds again. The flag itself is not written to the file, so a filter saved and
 * reloaded gets it back from its six HSV values.
 */
#include "stereo/measure/color_mask.hpp"

#include <algorithm>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "stereo/io/file_hint.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

// The keys with their fields, in the order of the file written by the tools.
const std::pair<const char*, int ColorFilter::*> kBoundKeys[] = {
    {"hH", &ColorFilter::hH}, {"hS", &ColorFilter::hS}, {"hV", &ColorFilter::hV},
    {"lH", &ColorFilter::lH}, {"lS", &ColorFilter::lS}, {"lV", &ColorFilter::lV},
    {"hR", &ColorFilter::hR}, {"hG", &ColorFilter::hG}, {"hB", &ColorFilter::hB},
    {"lR", &ColorFilter::lR}, {"lG", &ColorFilter::lG}, {"lB", &ColorFilter::lB},
};

// The second hue range, read only when the file has one of them.
const std::pair<const char*, int ColorFilter::*> kSecondHueKeys[] = {{"hH2", &ColorFilter::hH2},
                                                                     {"lH2", &ColorFilter::lH2}};

// Reads the keys into `read`; "" or the problem of the first key at fault.
template <std::size_t N>
std::string readKeys(const SettingsFile& file,
                     const std::pair<const char*, int ColorFilter::*> (&keys)[N], ColorFilter& read,
                     bool& anyPresent) {
  // Stops at the first faulty key with the earlier fields already filled, so the target has to be
  // a scratch filter.
  for (const auto& [key, field] : keys) {
    const IntegerSetting setting = file.integer(key);
    const std::string problem = integerProblem(key, setting);
    if (!problem.empty()) {
      return problem;
    }
    // Only ever raised, so one key of the group is enough: a file with hH2 = 10 and no lH2 gives
    // the second hue range 0..10.
    anyPresent = anyPresent || setting.state != IntegerSetting::State::kMissing;
    read.*field = setting.value;
  }
  return std::string();
}

// Reads the bounds; the refusal's line when they cannot be read, or "".
std::string readColorFilter(ColorFilter& filter, const std::string& path) {
  SettingsFile file;
  const SettingsFile::Opened opened = file.open(path);
  if (opened == SettingsFile::Opened::kNotStorage) {
    return "ERROR al leer " + path + ": no es un fichero XML de OpenCV con los limites de color";
  }
  if (opened == SettingsFile::Opened::kUnusable) {
    return "ERROR al leer " + path + ": " + file.problem() +
           "; debe ser un fichero XML de OpenCV con los limites de color";
  }
  // A missing file reads like a file without keys: every bound 0.
  ColorFilter read;
  bool anyBound = false;
  std::string problem = readKeys(file, kBoundKeys, read, anyBound);
  if (problem.empty()) {
    // The flag passed is secondHue itself: the presence of either key turns the range on, whatever
    // its value.
    problem = readKeys(file, kSecondHueKeys, read, read.secondHue);
  }
  if (!problem.empty()) {
    return "ERROR en " + path + ": " + problem;
  }
  // One non-zero value selects HSV: with hV = 255 and the other five at 0, the mask takes greys of
  // any brightness (hue 0, saturation 0).
  read.modeHSV = !(read.hH == 0 && read.hS == 0 && read.hV == 0 && read.lH == 0 && read.lS == 0 &&
                   read.lV == 0);
  // The single write to the caller's filter, after the last return that reports a problem.
  filter = read;
  return std::string();
}

}  // namespace

ColorFilter withOneHueRange(ColorFilter filter) {
  // The flag alone stops the second range; zeroing its bounds too makes the copy equal to a filter
  // loaded without those keys.
  filter.secondHue = false;
  filter.hH2 = 0;
  filter.lH2 = 0;
  return filter;
}

Checked loadColorFilter(ColorFilter& filter, const std::string& path) {
  const std::string line = readColorFilter(filter, path);
  if (!line.empty()) {
    return Refusal::file(line, fileHint(path, kColorFilterMaker));
  }
  return {};
}

std::string writeColorFilter(const ColorFilter& filter, const std::string& path,
                             const std::string& comment) {
  return writeStorageSafely(path, [&](cv::FileStorage& storage) {
    if (!comment.empty()) {
      storage.writeComment(comment);
    }
    storage << "hH" << filter.hH << "hS" << filter.hS << "hV" << filter.hV;
    storage << "lH" << filter.lH << "lS" << filter.lS << "lV" << filter.lV;
    storage << "hR" << filter.hR << "hG" << filter.hG << "hB" << filter.hB;
    storage << "lR" << filter.lR << "lG" << filter.lG << "lB" << filter.lB;
    // Written only when in use, since the keys' mere presence, even as zeros, would switch the
    // second range on at the next load.
    if (filter.secondHue) {
      storage << "hH2" << filter.hH2 << "lH2" << filter.lH2;
    }
  });
}

cv::Mat thresholdColor(const cv::Mat& image, const ColorFilter& filter) {
  cv::Mat mask;
  if (filter.modeHSV) {
    cv::Mat hsv;
    // For 8-bit images OpenCV stores half the hue angle, so pure blue (240 degrees) is compared as
    // 120.
    cv::cvtColor(image, hsv, cv::COLOR_BGR2HSV, 0);
    cv::inRange(hsv, cv::Scalar(filter.lH, filter.lS, filter.lV, 0),
                cv::Scalar(filter.hH, filter.hS, filter.hV, 0), mask);
    if (filter.secondHue) {
      cv::Mat second;
      cv::inRange(hsv, cv::Scalar(filter.lH2, filter.lS, filter.lV, 0),
                  cv::Scalar(filter.hH2, filter.hS, filter.hV, 0), second);
      // Red can take lH..hH = 170..179 and lH2..hH2 = 0..10; the union keeps both ends, with S and
      // V limited alike.
      mask |= second;
    }
  } else {
    // The scalars follow the image's channel order, B first, not the R, G, B order of the file's
    // keys.
    cv::inRange(image, cv::Scalar(filter.lB, filter.lG, filter.lR, 0),
                cv::Scalar(filter.hB, filter.hG, filter.hR, 0), mask);
  }
  return mask;
}

cv::Mat sideBySide(const cv::Mat& first, const cv::Mat& second) {
  // A mask of another type would make copyTo reallocate the view instead of filling it.
  CV_Assert(first.type() == CV_8UC1 && second.type() == CV_8UC1);
  cv::Mat composite =
      cv::Mat::zeros(std::max(first.rows, second.rows), first.cols + second.cols, CV_8UC1);
  // Copying an empty mask would try to release the fixed view it is copied into.
  if (!first.empty()) {
    first.copyTo(composite(cv::Rect(0, 0, first.cols, first.rows)));
  }
  if (!second.empty()) {
    // Shifted by the first mask's width: a 320x240 mask after a 640x480 one starts at column 640,
    // and the 240 rows below it stay 0.
    second.copyTo(composite(cv::Rect(first.cols, 0, second.cols, second.rows)));
  }
  return composite;
}

cv::Mat makeElement() {
  return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3), cv::Point(-1, -1));
}

void cleanMask(cv::Mat& mask, const cv::Mat& element) {
  // Opening has to come first: closing could join neighbouring specks into a patch large enough to
  // survive the opening.
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
}

}  // namespace stereo
