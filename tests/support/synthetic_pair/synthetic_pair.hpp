#pragma once

// Rectified stereo pairs with exactly known disparities, for objectdepth's tests: a grey
// textured wall at kWallDisparity and coloured textured rectangles in front of it.

#include <vector>

#include <opencv2/core.hpp>

#include "stereo/calib/calibration.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace objecttest {

constexpr int kWallDisparity = 16;  // px

// A flat rectangle facing the cameras.
struct Patch {
  cv::Rect inLeft;                 // where it is in the left image, px (may reach past its edges)
  int disparity = 40;              // px, above kWallDisparity and below 64
  cv::Scalar colour{40, 200, 40};  // BGR mean of its texture; green by default
};

// The pair as a rectified rig sees it, both upright, 640x480 8-bit BGR: the left pixel (x, y) of a
// surface at disparity d is the right pixel (x - d, y). Nearer patches hide farther ones. The wall
// is grey, so no colour bound of a saturated colour picks any of it.
struct SyntheticPair {
  cv::Mat left;
  cv::Mat right;
};
SyntheticPair renderPair(const std::vector<Patch>& patches, unsigned seed = 1);

// Inclusive HSV bounds of the default patch colour, and of a red that nothing in the pair has.
ColorFilter greenFilter();
ColorFilter redFilter();

// The rig of the synthetic pairs, rectified by the identity: (x, y, d) to (x, y, f) x B / d with
// f 1000 px and B 100, so Z = 100000 / d.
StereoCalibration syntheticRig();
// Matcher settings under which the synthetic pairs' disparities (up to 63 px) are found.
StereoParams syntheticPairParams();

}  // namespace objecttest

}  // namespace stereo
