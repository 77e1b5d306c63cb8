#include "stereo/matching/disparity.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <utility>

#include "stereo/io/file_hint.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

const std::string kPositiveCount = "un entero positivo (1 da 16 disparidades, 4 da 64)";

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

}  // namespace

// Reads the settings; false after the refusal's line.
static bool readStereoParams(StereoParams& params, const std::string& path) {
  SettingsFile file;
  switch (file.open(path)) {
    case SettingsFile::Opened::kMissing:
      std::cout << "ERROR: no existe " << path
                << "; debe tener los parametros del emparejador: numDisparity (" << kPositiveCount
                << ") y, si hacen falta, minDisparity, SADWindowSize, P1, P2, disp12MaxDiff, "
                   "preFilterCap, uniquenessRatio, speckleWindow y speckleRange"
                << std::endl;
      return false;
    case SettingsFile::Opened::kNotStorage:
      std::cout << "ERROR al leer " << path
                << ": no es un fichero XML o YAML de OpenCV con los parametros del emparejador"
                << std::endl;
      return false;
    case SettingsFile::Opened::kUnusable:
      std::cout << "ERROR al leer " << path << ": " << file.problem()
                << "; debe ser un fichero XML o YAML de OpenCV con los parametros del emparejador"
                << std::endl;
      return false;
    case SettingsFile::Opened::kReadable:
      break;
  }
  StereoParams read;
  for (const auto& [key, field] : kStereoParamKeys) {
    const IntegerSetting setting = file.integer(key);
    const std::string problem = integerProblem(key, setting);
    if (!problem.empty()) {
      std::cout << "ERROR en " << path << ": " << problem << std::endl;
      return false;
    }
    if (setting.state == IntegerSetting::State::kMissing && std::string(key) == "numDisparity") {
      std::cout << "ERROR en " << path << ": falta numDisparity, que debe ser " << kPositiveCount
                << std::endl;
      return false;
    }
    read.*field = setting.value;
  }
  if (const std::optional<std::string> mode = file.text("mode")) {
    const auto known =
        std::find_if(std::begin(kMatcherModeNames), std::end(kMatcherModeNames),
                     [&](const MatcherModeName& name) { return *mode == name.name; });
    if (known == std::end(kMatcherModeNames)) {
      std::cout << "ERROR en " << path << ": mode vale \"" << *mode
                << "\" y debe ser HH, SGBM o 3WAY" << std::endl;
      return false;
    }
    read.mode = known->mode;
  }
  params = read;
  return true;
}

bool loadStereoParams(StereoParams& params, const std::string& path) {
  if (!readStereoParams(params, path)) {
    printFileHint(path, kStereoParamsMaker);
    return false;
  }
  return true;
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
    for (const auto& [key, field] : kStereoParamKeys) {
      storage << key << params.*field;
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

std::string sgbmRefusal(const StereoParams& params, cv::Size imageSize) {
  const std::int64_t count = disparityCount(params);
  if (count <= 0) {
    return "numDisparity vale " + std::to_string(params.numDisparity) + " y debe ser " +
           kPositiveCount;
  }
  if (count > INT_MAX) {
    return "numDisparity vale " + std::to_string(params.numDisparity) + " y debe ser como mucho " +
           std::to_string(INT_MAX / 16);
  }
  if (params.minDisparity + count > INT_MAX) {
    return "minDisparity + 16 x numDisparity vale " + std::to_string(params.minDisparity + count) +
           " y debe ser como mucho " + std::to_string(INT_MAX);
  }
  const std::optional<int> largestBlock = largestSgbmBlockSize(params, imageSize.width);
  if (largestBlock && effectiveBlockSize(params) > *largestBlock) {
    const std::string used = params.SADWindowSize > 0 ? std::string() : " (el emparejador usa 5)";
    return "SADWindowSize vale " + std::to_string(params.SADWindowSize) + used +
           " y debe ser como mucho " + std::to_string(*largestBlock) + " con imagenes de " +
           sizeText(imageSize) + " y " + rangeText(params);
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

bool checkStereoParams(const StereoParams& params, cv::Size imageSize, const std::string& path) {
  const std::string refusal = sgbmRefusal(params, imageSize);
  if (refusal.empty()) {
    return true;
  }
  std::cout << "ERROR en " << path << ": " << refusal << std::endl;
  printFileHint(path, kStereoParamsMaker);
  return false;
}

cv::Ptr<cv::StereoSGBM> createSgbm(const StereoParams& params) {
  return cv::StereoSGBM::create(params.minDisparity, params.numDisparity * 16, params.SADWindowSize,
                                params.P1, params.P2, params.disp12MaxDiff, params.preFilterCap,
                                params.uniquenessRatio, params.speckleWindow, params.speckleRange,
                                cv::StereoSGBM::MODE_HH);
}

cv::Ptr<cv::StereoSGBM> createSgbmInMode(const StereoParams& params) {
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
