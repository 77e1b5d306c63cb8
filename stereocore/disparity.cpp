/*
 * Carries the semi-global matcher's parameters from a storage file to the matcher and back to a
 * file, and converts the disparity maps it computes. Parameters have to pass sgbmRefusal before
 * createSgbm, which checks nothing itself. Both scale numDisparity by 16, the check in 64 bits and
 * the creation in int, so only checked values are sure to fit. The last two functions take a
 * computed map, one for viewing and one for measuring.
 */
#include "disparity.hpp"

#include <climits>
#include <cstdint>
#include <iostream>

#include "safe_write.hpp"

bool loadStereoParams(StereoParams& params, const std::string& path) {
  // Read into a local copy, so an exception halfway through the keys leaves params as the caller
  // had it.
  StereoParams read;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ, std::string());
    storage["minDisparity"] >> read.minDisparity;
    storage["numDisparity"] >> read.numDisparity;
    storage["SADWindowSize"] >> read.SADWindowSize;
    storage["P1"] >> read.P1;
    storage["P2"] >> read.P2;
    storage["disp12MaxDiff"] >> read.disp12MaxDiff;
    storage["preFilterCap"] >> read.preFilterCap;
    storage["uniquenessRatio"] >> read.uniquenessRatio;
    storage["speckleWindow"] >> read.speckleWindow;
    storage["speckleRange"] >> read.speckleRange;
    storage.release();
  } catch (const cv::Exception&) {
    std::cout << "ERROR al leer " << path
              << ": no es un fichero XML o YAML de OpenCV con los parametros del emparejador"
              << std::endl;
    return false;
  }
  params = read;
  return true;
}

std::string writeStereoParams(const StereoParams& params, const std::string& path,
                              const std::string& comment) {
  return writeStorageSafely(path, [&](cv::FileStorage& storage) {
    if (!comment.empty()) {
      storage.writeComment(comment);
    }
    storage << "minDisparity" << params.minDisparity << "numDisparity" << params.numDisparity;
    storage << "SADWindowSize" << params.SADWindowSize << "P1" << params.P1 << "P2" << params.P2;
    storage << "disp12MaxDiff" << params.disp12MaxDiff << "preFilterCap" << params.preFilterCap;
    storage << "uniquenessRatio" << params.uniquenessRatio;
    storage << "speckleWindow" << params.speckleWindow << "speckleRange" << params.speckleRange;
  });
}

std::string sgbmRefusal(const StereoParams& params) {
  // Widened before multiplying, so the product cannot overflow: 134217728 gives 2147483648, one
  // more than INT_MAX, and is refused, while 134217727 gives 2147483632 and passes. With that
  // count a minDisparity of 15 still fits and 16 does not.
  const std::int64_t count = std::int64_t{16} * params.numDisparity;
  if (count <= 0) {
    return "numDisparity vale " + std::to_string(params.numDisparity) +
           " y debe ser un entero positivo (1 da 16 disparidades, 4 da 64)";
  }
  if (count > INT_MAX) {
    return "numDisparity vale " + std::to_string(params.numDisparity) + " y debe ser como mucho " +
           std::to_string(INT_MAX / 16);
  }
  if (params.minDisparity + count > INT_MAX) {
    return "minDisparity + 16 x numDisparity vale " + std::to_string(params.minDisparity + count) +
           " y debe ser como mucho " + std::to_string(INT_MAX);
  }
  return std::string();
}

bool checkStereoParams(const StereoParams& params, const std::string& path) {
  const std::string refusal = sgbmRefusal(params);
  if (refusal.empty()) {
    return true;
  }
  std::cout << "ERROR en " << path << ": " << refusal << std::endl;
  return false;
}

cv::Ptr<cv::StereoSGBM> createSgbm(const StereoParams& params) {
  return cv::StereoSGBM::create(params.minDisparity, params.numDisparity * 16, params.SADWindowSize,
                                params.P1, params.P2, params.disp12MaxDiff, params.preFilterCap,
                                params.uniquenessRatio, params.speckleWindow, params.speckleRange,
                                cv::StereoSGBM::MODE_HH);
}

void toDisplay(const cv::Mat& disp, cv::Mat& disp8) {
  // The stretch uses this map's own minimum and maximum, so the same grey in two maps can stand
  // for different disparities.
  cv::normalize(disp, disp8, 0, 255, cv::NORM_MINMAX, CV_8U, cv::noArray());
}

void toPixels(const cv::Mat& disp, cv::Mat& disp_compute) {
  // 0.0625 is 1/16: a raw 200 becomes 12.5 px. Invalid pixels are scaled too, so with minDisparity
  // 0 their raw -16 becomes -1.
  disp.convertTo(disp_compute, CV_32F, 0.0625, 0);
}
