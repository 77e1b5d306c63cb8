/*
 * Translates the grey levels of a shown disparity map into depths for a status bar. A GreyScaling
 * fixes the disparities at both ends of the scale; greyScaleText checks Q once through
 * depthMatrix, then takes each level from grey to disparity to depth.
 */
#include "stereo/measure/grey_scale.hpp"

#include <cmath>
#include <optional>

namespace stereo {

namespace {

// The levels the scale names besides grey 0: each about twice as far as the one before.
constexpr int kScaleLevels[] = {255, 128, 64, 32};

// Q in double precision when its depth depends on the disparity alone; nothing otherwise.
std::optional<cv::Matx44d> depthMatrix(const cv::Mat& Q) {
  if (Q.rows != 4 || Q.cols != 4 || Q.channels() != 1 ||
      (Q.depth() != CV_32F && Q.depth() != CV_64F)) {
    return std::nullopt;
  }
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  const cv::Matx44d m(q);
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(m.val[i])) {
      return std::nullopt;
    }
  }
  // These entries weigh x, y and the constant 1 or w terms apart from disparity; only with them at
  // 0 does one grey level mean one depth across the image.
  const bool onlyDisparity =
      m(2, 0) == 0 && m(2, 1) == 0 && m(2, 2) == 0 && m(3, 0) == 0 && m(3, 1) == 0;
  if (!onlyDisparity || m(2, 3) == 0 || m(3, 2) == 0) {
    return std::nullopt;
  }
  return m;
}

// With black 0, white 64, Q(2,3) 800, Q(3,2) 0.01 and Q(3,3) 0, grey 128 is 32.13 px and gives
// 2490. Grey 0 divides by zero there, and the infinite result is turned into nothing.
std::optional<double> depthAt(const GreyScaling& scaling, int grey, const cv::Matx44d& q) {
  const double disparity = scaling.black + grey * (scaling.white - scaling.black) / 255.0;
  const double depth = q(2, 3) / (q(3, 2) * disparity + q(3, 3));
  if (!std::isfinite(depth) || depth <= 0) {
    return std::nullopt;
  }
  return depth;
}

std::string depthText(const std::optional<double>& depth) {
  if (!depth) {
    return "sin profundidad";
  }
  return cv::format("%.0f mm", *depth);
}

}  // namespace

GreyScaling minMaxScaling(const cv::Mat& disp) {
  if (disp.empty()) {
    return {};
  }
  double lowest = 0;
  double highest = 0;
  cv::minMaxLoc(disp, &lowest, &highest);
  return {lowest / 16.0, highest / 16.0};
}

GreyScaling fixedScaling(double disparities) {
  return {0.0, disparities};
}

std::string greyScaleText(const GreyScaling& scaling, const cv::Mat& Q) {
  const std::optional<cv::Matx44d> q = depthMatrix(Q);
  if (!q) {
    return "";
  }
  std::string text = "gris ";
  // With equal ends each level would repeat the depth of grey 0.
  if (scaling.white != scaling.black) {
    for (const int grey : kScaleLevels) {
      if (const auto depth = depthAt(scaling, grey, *q)) {
        text += std::to_string(grey) + " = " + depthText(depth) + ", ";
      }
    }
  }
  return text + "0 = " + depthText(depthAt(scaling, 0, *q));
}

}  // namespace stereo
