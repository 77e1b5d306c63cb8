#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// Where every program reads the calibration, relative to its working directory.
inline const std::string kCalibrationFile = "../Data/Calibracion.yml";

// The refusal's line when a rectification map is missing or the file cannot be read.
inline const std::string kCalibrationError = "ERROR al cargar fichero de calibracion";

// The refusal of a calibration file that is missing or has no maps that can be read:
// kCalibrationError, the file's hint (fileHint) and whether the file is missing (and to run from
// the folder beside Data/) or is not a calibration (fileStateLine).
Refusal calibrationMissing(const std::string& path);

// The stereo calibration computed beforehand by an outside step.
//
// Each camera has a pair of rectification maps that cv::remap accepts with both members present:
// map 1 CV_16SC2 (fixed-point source positions) with map 2 CV_16UC1 or CV_16SC1 (interpolation
// table), or two CV_32FC1 maps of x and y. The rectified images take the size of the maps (640x480
// expected); all four maps have one size, less than 32767 px wide and high.
struct StereoCalibration {
  cv::Mat Q;       // 4x4 disparity-to-depth matrix; lengths in the unit of the calibration (mm)
  cv::Mat map_l1;  // left camera, map 1
  cv::Mat map_l2;  // left camera, map 2
  cv::Mat map_r1;  // right camera, map 1
  cv::Mat map_r2;  // right camera, map 2
  // The size of the images the maps were made for (keys image_width and image_height, written
  // by stereocalib and scenegen); empty when the file does not record it, and then the cameras'
  // image size is not checked.
  cv::Size imageSize;
  std::string path;  // the file it was read from, for messages
};

// Reads the keys "Q", "map_l1", "map_l2", "map_r1", "map_r2" and, when present, "image_width" and
// "image_height" (whole numbers as written, see settings_file.hpp). A missing key leaves its field
// empty and a missing file reads like a file without keys. Refuses (kFile, with the file hint
// as second line; nothing printed) with kCalibrationError when any of the four maps is empty or
// the file is not a readable storage file, and with one line naming the file and the keys at
// fault when a camera's two maps are not a pair of types that cv::remap takes, when the maps are
// not all of one size or are 32767 px or more wide or high (remap's limit), or when only one of
// the size keys is present or one is not a positive whole number. Q is not checked here (see
// checkDepthMatrix).
Checked loadCalibration(StereoCalibration& calibration, const std::string& path = kCalibrationFile);

// One camera of a stereo rig rectified with cv::stereoRectify.
struct RectifiedCamera {
  cv::Mat K;  // raw intrinsics, 3x3, in pixels
  cv::Mat D;  // raw distortion coefficients
  cv::Mat R;  // rectifying rotation, 3x3 (R1 for the left camera, R2 for the right one)
  cv::Mat P;  // projection in the rectified frame, 3x4 (P1 or P2)
};

// The calibration the rig needs, from a stereo rig rectified with cv::stereoRectify: both
// cameras and Q. The maps are made at imageSize in the fixed-point form (CV_16SC2 + CV_16UC1).
StereoCalibration rectifiedCalibration(const RectifiedCamera& left, const RectifiedCamera& right,
                                       const cv::Mat& Q, cv::Size imageSize);

// Writes Q and the four maps under the keys loadCalibration reads; a producer adds its own
// reference keys after them.
void writeCalibration(cv::FileStorage& storage, const StereoCalibration& calibration);

// The baselines a calibration may have, in its own unit (mm, or squares of the board when it was
// made with a square of 1): from a micrometre-scale rig to a kilometre one, wide enough for any
// real rig in any unit, and narrow enough that a Q(3,2) of 1e30 or 1e-30 is refused instead of
// giving depths of 0 or 1e31.
constexpr double kLeastBaseline = 1e-3;
constexpr double kGreatestBaseline = 1e6;

// The depth programs reproject with Q: true when it is a 4x4 single-channel floating-point
// matrix of finite numbers with a positive focal length Q(2,3) and a positive Q(3,2) (the inverse
// of the baseline, which turns disparities into depths) whose baseline 1/Q(3,2) lies between
// kLeastBaseline and kGreatestBaseline; otherwise refuses (kFile) with one line naming the file
// and Q, then the file hint. A negative Q(3,2) is a rig whose cameras look swapped: every depth
// would come out negative.
Checked checkDepthMatrix(const StereoCalibration& calibration,
                         const std::string& path = kCalibrationFile);

}  // namespace stereo
