#pragma once

// The rig in the formats of other robotics tools: ROS's camera_info files (left.yaml and
// right.yaml, as ROS's calibrator writes them and every ROS camera driver reads them) and
// Kalibr's camchain.yaml. Lengths in ROS and Kalibr are metres; here, as in every calibration of
// the programs, millimetres.

#include <string>

#include "stereo/base/refusal.hpp"
#include "stereocalib/calibration.hpp"

namespace stereo {

// One camera as camera_info describes it.
struct CameraInfo {
  cv::Size size;
  cv::Mat K;  // 3x3 camera matrix, px
  cv::Mat D;  // distortion: 5 (plumb_bob), 8 (rational_polynomial) or 4 (equidistant) numbers
  cv::Mat R;  // 3x3 rectifying rotation
  cv::Mat P;  // 3x4 rectified projection; P(0,3) = -fx * baseline, in mm here
  bool fisheye = false;  // distortion_model "equidistant" (OpenCV's fisheye model)
};

// The camera_info text of one camera of the calibration (side 0 left, 1 right), translations in
// metres: image_width, image_height, camera_name, camera_matrix, distortion_model,
// distortion_coefficients, rectification_matrix and projection_matrix.
std::string rosCameraInfoText(const StereoCalibrationResult& result, int side,
                              const std::string& cameraName);

// Reads one camera_info file. A refusal names the file and the key at fault: missing, not a
// number list of its size, a distortion model other than plumb_bob, rational_polynomial or
// equidistant, a size that is not positive.
Result<CameraInfo> readRosCameraInfo(const std::string& path);

// The rig of two camera_info files of one size and model, rectified as the files say: R and T of
// the right camera from the rectifying rotations and projections, Q as cv::stereoRectify makes
// it. Refused when the sizes or models differ.
Result<StereoCalibrationResult> rigFromCameraInfo(const CameraInfo& left, const CameraInfo& right,
                                                  const std::string& rightPath);

// Reads cam0 and cam1 of a Kalibr camchain.yaml (camera_model pinhole; distortion_model radtan
// or equidistant; cam1's T_cn_cnm1 in metres) and rectifies them as stereocalib does. A refusal
// names the file and the key at fault.
Result<StereoCalibrationResult> readKalibrCamchain(const std::string& path);

// The reference keys of a calibration written by stereocalib or by an import (K1, D1, K2, D2,
// R1, R2, P1, P2, image_width, image_height; R, T and Q when present), to export it. Refused,
// naming the file and the keys, when the file does not hold them (a calibration of only maps and
// Q cannot say its cameras' models).
Result<StereoCalibrationResult> readCalibrationModels(const std::string& path);

// What a file given where a calibration of ours is expected holds when it is another tool's
// calibration: kRosCameraInfo (image_width, camera_matrix and distortion_model: one camera of a
// ROS calibration) or kKalibrCamchain (cam0 and cam1 with intrinsics); kOther for anything else,
// a file that cannot be read included.
enum class ForeignCalibration { kOther, kRosCameraInfo, kKalibrCamchain };
ForeignCalibration foreignCalibrationIn(const std::string& path);

// Q as cv::stereoRectify makes it from the rectified projections (P2(0,3) = fx * Tx).
cv::Mat depthMatrixFrom(const cv::Mat& P1, const cv::Mat& P2);

}  // namespace stereo
