#pragma once

// A stereo rig with known parameters that projects a chessboard in varied poses: the corners the
// detector would return, with or without noise, for the pipeline to recover the rig from.

#include <opencv2/core.hpp>

#include "stereocalib/calibration.hpp"

namespace stereo {

struct SyntheticRig {
  cv::Size imageSize{640, 480};
  cv::Mat K1, D1, K2, D2;  // intrinsics and distortion
  cv::Mat R, T;            // right camera from the left one: x_right = R x_left + T
};

// Two slightly different cameras 60 mm apart, the right one turned by about 2 degrees.
SyntheticRig typicalRig();

// The corners of the board in `poses` poses (tilted up to 30 degrees, 400-750 mm away, wholly
// inside both images), with Gaussian noise of the given deviation in px.
StereoViews projectPoses(const SyntheticRig& rig, const BoardGeometry& board, int poses,
                         double noisePx, int seed = 1);

}  // namespace stereo
