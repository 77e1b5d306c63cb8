#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "stereocalib/calibration.hpp"

namespace stereo {

// Rows of the check picture marked with a line: 0, 32, 64, ...
constexpr int kCheckLineSpacingPx = 32;

// The check picture of a calibration: a pair rectified with it, side by side (the left image on
// the left), with a horizontal line every kCheckLineSpacingPx rows across both halves and a small
// circle round each board corner where the calibration puts it in the rectified image. When the
// calibration is good every corner sits on the same row in both halves, and the lines make that
// plain at a glance. left and rightUpright are the pair as calibrated (8-bit, grey or BGR, the
// right one upright); the corners are those found in them.
cv::Mat checkPicture(const cv::Mat& left, const cv::Mat& rightUpright,
                     const std::vector<cv::Point2f>& leftCorners,
                     const std::vector<cv::Point2f>& rightCorners,
                     const StereoCalibrationResult& result, const StereoCalibration& rig);

}  // namespace stereo
