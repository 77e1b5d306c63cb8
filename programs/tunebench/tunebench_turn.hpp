#pragma once

// One turn of tunebench after the pair is acquired: both rectified images turned grey, a new
// block matcher at the sliders' settings, the disparity and its display form, shown in "Mapa
// Disparidad". The program, the turn benchmark and the end-to-end tests call this one function.

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/measure/grey_scale.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

// The display map (8UC1) of the block matcher's disparity at the sliders' positions
// (block_matcher_settings.hpp). The rectified images of `frame` are turned grey in place, and
// blockSize takes the odd rule (oddBlockSize) as the program's slider variable does. Throws what
// OpenCV throws for the block sizes it refuses (1 and 3). When greys is given, it gets the
// disparities the map's grey levels stand for (minMaxScaling).
cv::Mat tunebenchTurn(StereoFrame& frame, int numDisparity, int& blockSize, const ShowImage& show,
                      GreyScaling* greys = nullptr);

}  // namespace stereo
