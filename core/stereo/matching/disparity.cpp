#include "stereo/matching/disparity.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "stereo/io/file_hint.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

// The matcher is built for 16-byte vectors of 8 costs (OpenCV 4.6 on x86-64 and ARM): the
// disparity count of its buffers is rounded up to a multiple of that.
constexpr double kCostLanes = 8;

std::int64_t disparityCount(const StereoParams& params) {
  return std::int64_t{16} * params.numDisparity;
}

// The block size the matcher uses: it takes 0 and below as 5.
int effectiveBlockSize(const StereoParams& params) {
  return params.SADWindowSize > 0 ? params.SADWindowSize : 5;
}

// The columns the matcher computes: those of the image where every disparity of the range can
// be looked for.
std::int64_t computedColumns(const StereoParams& params, int imageWidth) {
  const std::int64_t minD = params.minDisparity;
  const std::int64_t maxD = minD + disparityCount(params);
  return imageWidth - std::max<std::int64_t>(maxD, 0) + std::min<std::int64_t>(minD, 0);
}

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string rangeText(const StereoParams& params) {
  return "disparidades de " + std::to_string(params.minDisparity) + " a " +
         std::to_string(params.minDisparity + disparityCount(params) - 1);
}

std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

Refusal paramsRefusal(const std::string& path, const std::string& line) {
  return Refusal::file(line, fileHint(path, kStereoParamsMaker));
}

Refusal missingFileRefusal(const std::string& path) {
  std::string required;
  for (const MatcherSetting& setting : kMatcherSettings) {
    if (setting.required) {
      required +=
          (required.empty() ? "" : ", ") + std::string(setting.key) + " (" + setting.required + ")";
    }
  }
  return paramsRefusal(path, "ERROR: no existe " + path +
                                 "; debe tener los parametros del emparejador: " + required +
                                 " y, si hacen falta, " + optionalSettingKeys());
}

// The file's value of one setting, its default when missing, or the refusal of what is written.
Result<int> settingValue(const SettingsFile& file, const MatcherSetting& setting,
                         const std::string& path) {
  const IntegerSetting read = file.integer(setting.key);
  const std::string problem = integerProblem(setting.key, read);
  if (!problem.empty()) {
    return paramsRefusal(path, "ERROR en " + path + ": " + problem);
  }
  if (read.state != IntegerSetting::State::kMissing) {
    return read.value;
  }
  if (setting.required) {
    return paramsRefusal(
        path, "ERROR en " + path + ": falta " + setting.key + ", que debe ser " + setting.required);
  }
  return setting.defaultValue;
}

Result<int> modeValue(const SettingsFile& file, const std::string& path) {
  const std::optional<std::string> mode = file.text("mode");
  if (!mode) {
    return static_cast<int>(cv::StereoSGBM::MODE_HH);
  }
  const auto known = std::find_if(std::begin(kMatcherModeNames), std::end(kMatcherModeNames),
                                  [&](const MatcherModeName& name) { return *mode == name.name; });
  if (known == std::end(kMatcherModeNames)) {
    return paramsRefusal(path, "ERROR en " + path + ": mode vale \"" + *mode +
                                   "\" y debe ser HH, SGBM, 3WAY o CENSUS");
  }
  return known->mode;
}

}  // namespace

Result<StereoParams> readStereoParams(const std::string& path) {
  SettingsFile file;
  switch (file.open(path)) {
    case SettingsFile::Opened::kMissing:
      return missingFileRefusal(path);
    case SettingsFile::Opened::kNotStorage:
      return paramsRefusal(path, "ERROR al leer " + path +
                                     ": no es un fichero XML o YAML de OpenCV con los parametros "
                                     "del emparejador");
    case SettingsFile::Opened::kUnusable:
      return paramsRefusal(path,
                           "ERROR al leer " + path + ": " + file.problem() +
                               "; debe ser un fichero XML o YAML de OpenCV con los parametros "
                               "del emparejador");
    case SettingsFile::Opened::kReadable:
      break;
  }
  StereoParams read;
  for (const MatcherSetting& setting : kMatcherSettings) {
    const Result<int> value = settingValue(file, setting, path);
    if (!value) {
      return value.refusal();
    }
    read.*setting.field = value.value();
  }
  const Result<int> mode = modeValue(file, path);
  if (!mode) {
    return mode.refusal();
  }
  read.mode = mode.value();
  return read;
}

StereoParams defaultStereoParams() {
  StereoParams params;
  for (const MatcherSetting& setting : kMatcherSettings) {
    params.*setting.field = setting.defaultValue;
  }
  return params;
}

std::string optionalSettingKeys() {
  std::vector<std::string> keys;
  for (const MatcherSetting& setting : kMatcherSettings) {
    if (!setting.required) {
      keys.push_back(setting.key);
    }
  }
  std::string text;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    text += (k == 0 ? "" : k + 1 == keys.size() ? " y " : ", ") + keys[k];
  }
  return text;
}

std::string matcherModeName(int mode) {
  for (const MatcherModeName& name : kMatcherModeNames) {
    if (name.mode == mode) {
      return name.name;
    }
  }
  return "HH";
}

std::string writeStereoParams(const StereoParams& params, const std::string& path,
                              const std::string& comment) {
  return writeStorageSafely(path, [&](cv::FileStorage& storage) {
    if (!comment.empty()) {
      storage.writeComment(comment);
    }
    for (const MatcherSetting& setting : kMatcherSettings) {
      storage << setting.key << params.*setting.field;
    }
    storage << "mode" << matcherModeName(params.mode);
  });
}

std::optional<int> largestSgbmBlockSize(const StereoParams& params, int imageWidth) {
  const std::int64_t columns = computedColumns(params, imageWidth);
  if (columns <= 0) {
    return std::nullopt;
  }
  // The first row sum of a block reads the cost row from its start to half the block further
  // on, so half the block must stay below the number of columns (seen with valgrind: one more
  // and the matcher reads past the row).
  return static_cast<int>(std::min<std::int64_t>(2 * columns - 1, INT_MAX));
}

double sgbmWorkingBytes(const StereoParams& params, cv::Size imageSize) {
  const double width = imageSize.width;
  const double pixels = width * imageSize.height;
  // The disparity map, the median filter's copy of it, the speckle filter's labels.
  double bytes = 2 * pixels + 2 * pixels + (params.speckleWindow > 0 ? 9 * pixels : 0);
  const double columns = static_cast<double>(computedColumns(params, imageSize.width));
  if (columns <= 0) {
    return bytes;  // nothing to match: the matcher allocates no buffer
  }
  const double alignedCount =
      std::ceil(static_cast<double>(disparityCount(params)) / kCostLanes) * kCostLanes;
  const double costRow = columns * alignedCount;
  const double pathCells = columns * 4 + 16;           // 8 directions, half of them kept per column
  const double costs = 2 * costRow * imageSize.height  // pixel and summed costs
                       + costRow * (effectiveBlockSize(params) + 2)  // the block's row sums
                       + costRow                                     // one row of pixel costs
                       + 2 * width                                   // best costs and disparities
                       + 2 * pathCells * (alignedCount + kCostLanes + 1);  // two rows of paths
  const double channels = 3;
  bytes += 2 * costs + width * (4 * channels + 2) + 2304;  // + pixel rows + clip table
  return bytes;
}

double physicalMemoryBytes() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// numDisparity: the matcher fails on a count that is not positive, in part with an abort, and on
// one past INT_MAX.
std::string numDisparityRefusal(const StereoParams& params, cv::Size) {
  const std::int64_t count = disparityCount(params);
  if (count <= 0) {
    return "numDisparity vale " + std::to_string(params.numDisparity) + " y debe ser " +
           kPositiveCount;
  }
  if (count > INT_MAX) {
    return "numDisparity vale " + std::to_string(params.numDisparity) + " y debe ser como mucho " +
           std::to_string(INT_MAX / 16);
  }
  return std::string();
}

// minDisparity: the end of the range must fit in an int. A count numDisparity refuses is left to
// its own rule.
std::string minDisparityRefusal(const StereoParams& params, cv::Size imageSize) {
  const std::int64_t count = disparityCount(params);
  if (!numDisparityRefusal(params, imageSize).empty() || params.minDisparity + count <= INT_MAX) {
    return std::string();
  }
  return "minDisparity + 16 x numDisparity vale " + std::to_string(params.minDisparity + count) +
         " y debe ser como mucho " + std::to_string(INT_MAX);
}

// SADWindowSize: half the block must stay below the columns computed (largestSgbmBlockSize).
std::string blockSizeRefusal(const StereoParams& params, cv::Size imageSize) {
  const std::optional<int> largestBlock = largestSgbmBlockSize(params, imageSize.width);
  if (!largestBlock || effectiveBlockSize(params) <= *largestBlock) {
    return std::string();
  }
  const std::string used = params.SADWindowSize > 0 ? std::string() : " (el emparejador usa 5)";
  return "SADWindowSize vale " + std::to_string(params.SADWindowSize) + used +
         " y debe ser como mucho " + std::to_string(*largestBlock) + " con imagenes de " +
         sizeText(imageSize) + " y " + rangeText(params);
}

int disparityStepsInWidth(cv::Size imageSize) {
  return std::max(1, imageSize.width / 16);
}

// The first odd size past the image's smaller side: one the matcher must not get, so that the
// refusal can be reached (and seen) from the slider.
int oddBlockPastSmallerSide(cv::Size imageSize) {
  const int smallerSide = std::min(imageSize.width, imageSize.height);
  return 2 * ((smallerSide + 1) / 2) + 1;
}

std::string sgbmRefusal(const StereoParams& params, cv::Size imageSize) {
  for (const MatcherSetting& setting : kMatcherSettings) {
    if (setting.refusal) {
      const std::string refusal = setting.refusal(params, imageSize);
      if (!refusal.empty()) {
        return refusal;
      }
    }
  }
  const double needed = sgbmWorkingBytes(params, imageSize);
  const double memory = physicalMemoryBytes();
  if (needed > memory) {
    return "con imagenes de " + sizeText(imageSize) + " y " + rangeText(params) +
           " el emparejador necesita " + gigabytes(needed) + " y la maquina tiene " +
           gigabytes(memory) + " de memoria: hacen falta menos disparidades o imagenes menores";
  }
  return std::string();
}

std::optional<Refusal> stereoParamsRefusal(const StereoParams& params, cv::Size imageSize,
                                           const std::string& path) {
  const std::string refusal = sgbmRefusal(params, imageSize);
  if (refusal.empty()) {
    return std::nullopt;
  }
  return Refusal::file("ERROR en " + path + ": " + refusal, fileHint(path, kStereoParamsMaker));
}

namespace {

cv::Ptr<cv::StereoSGBM> withSettings(cv::Ptr<cv::StereoSGBM> matcher, const StereoParams& params) {
  for (const MatcherSetting& setting : kMatcherSettings) {
    ((*matcher).*setting.set)(setting.matcherScale * params.*setting.field);
  }
  return matcher;
}

}  // namespace

cv::Ptr<cv::StereoSGBM> createSgbm(const StereoParams& params) {
  cv::Ptr<cv::StereoSGBM> sgbm = withSettings(cv::StereoSGBM::create(), params);
  sgbm->setMode(cv::StereoSGBM::MODE_HH);
  return sgbm;
}

cv::Ptr<cv::StereoSGBM> createSgbmInMode(const StereoParams& params) {
  if (params.mode == kCensusMode) {
    return withSettings(createCensusMatcher(), params);
  }
  cv::Ptr<cv::StereoSGBM> sgbm = createSgbm(params);
  sgbm->setMode(params.mode);
  return sgbm;
}

void toDisplay(const cv::Mat& disp, cv::Mat& disp8) {
  cv::normalize(disp, disp8, 0, 255, cv::NORM_MINMAX, CV_8U, cv::noArray());
}

void toPixels(const cv::Mat& disp, cv::Mat& disp_compute) {
  disp.convertTo(disp_compute, CV_32F, 0.0625, 0);
}

}  // namespace stereo
