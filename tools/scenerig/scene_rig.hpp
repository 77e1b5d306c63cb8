#pragma once

// A real scene with truth (a Middlebury 2014 or ETH3D folder: left.png, right.png, calib.txt,
// truth_disparity16.png and, for Middlebury, mask0nocc.png) turned into a replayable rig, so that
// every program and tool runs on it as on scenegen's scene.

#include <string>

#include <opencv2/core.hpp>

#include "stereo/calib/calibration.hpp"
#include "stereo/matching/matcher_settings.hpp"

namespace stereo {

// What calib.txt says of a rectified pair, in px and mm.
struct SceneCalibration {
  double f = 0;   // focal length, px (cam0's first entry)
  double cx = 0;  // left principal point, px
  double cy = 0;
  double cx1 = 0;       // right camera's principal point, px
  double doffs = 0;     // cx1 - cx as published, px
  double baseline = 0;  // mm
  cv::Size size;        // width, height
};

// Reads calib.txt (lines "cam0=[f 0 cx; 0 f cy; 0 0 1]", "cam1=[...]", "doffs=", "baseline=",
// "width=", "height="); "" or a Spanish sentence naming the file and the key at fault.
std::string readSceneCalibration(const std::string& path, SceneCalibration& calibration);

// Q of the rectified pair, as cv::stereoRectify would give it: reprojectImageTo3D then gives
// Z = f x baseline / (d + doffs) in mm.
cv::Mat sceneDepthMatrix(const SceneCalibration& calibration);

struct SceneRigOptions {
  std::string scene;          // the scene folder
  std::string out;            // the rig's folder
  int frames = 1;             // frames of the recording, all the same pair
  bool rightUpright = false;  // write the right image upright (a rig whose right camera is not
                              // mounted upside down; Camaras.yml right_upside_down: 0)
};

// What the rig's folder will hold.
struct SceneRig {
  StereoCalibration calibration;  // identity maps (CV_32FC1) of the scene's size, Q
  StereoParams params;            // the sample's in mode CENSUS, numDisparity covering the truth
  cv::Mat left;                   // 8-bit BGR
  cv::Mat right;                  // as published (upright)
  cv::Mat truth;                  // CV_32F px, NaN unknown or occluded; empty without truth
};

// Reads the scene folder and the sample settings; "" or the Spanish line of what is missing or
// unusable (naming the file). numDisparity covers the truth's largest disparity, or calib.txt's
// ndisp when there is no truth.
std::string readSceneRig(const std::string& scene, const std::string& sampleParamsPath,
                         SceneRig& rig);

// Writes into options.out, each through the safe-write path (the folders made first):
//   Data/Calibracion.yml      the maps and Q, image_width, image_height
//   Data/ParametrosStereo.xml rig.params
//   rec/left_NNNN.png         the left image, options.frames times
//   rec/right_NNNN.png        the right image as the rig delivers it: turned 180 degrees, as the
//                             programs' right camera is mounted upside down by default
//   truth/disparity_0000.png  the truth, x 16 in 16 bits, 0 unknown or occluded (with a truth)
// Returns "" or the Spanish line of what could not be written.
std::string writeSceneRig(const SceneRigOptions& options, const SceneRig& rig);

}  // namespace stereo
