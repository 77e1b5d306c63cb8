#pragma once

// One turn of clickdepth after the pair is acquired: the masks, the disparity and the points,
// shown through `show` in the program's order. The program, the turn benchmark, sampledemo and
// the end-to-end tests all call this one function.

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/grey_scale.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

// What one turn shows and measures.
struct ClickdepthView {
  cv::Mat combo_mascara;  // "MascaraInicio": the raw right mask beside the raw left mask (8UC1)
  cv::Mat mascaraTotal;   // "Mascara": the union of the cleaned masks (8UC1, 0 or 255)
  cv::Mat disp8;          // "Final": the display form of the whole scene's disparity (8UC1)
  cv::Mat ima3D;          // the points reprojected with Q (32FC3, X Y Z in Q's unit)
  GreyScaling greys;      // the disparities disp8's grey levels stand for, this frame's
};

// The masks of both rectified images with `filter`, cleaned with `element`; the semi-global
// disparity of the pair with `params`; its points with the calibration's Q. Shows "MascaraInicio",
// then "Mascara", then "Final". Throws what OpenCV throws for unusable parameters (the programs
// check them when they load).
ClickdepthView clickdepthTurn(const StereoFrame& frame, const ColorFilter& filter,
                              const StereoParams& params, const cv::Mat& element, const cv::Mat& Q,
                              const ShowImage& show);

// The masks alone (what "MascaraInicio" and "Mascara" show), the first part of the turn.
void clickdepthMasks(const StereoFrame& frame, const ColorFilter& filter, const cv::Mat& element,
                     const ShowImage& show, ClickdepthView& view);

}  // namespace stereo
