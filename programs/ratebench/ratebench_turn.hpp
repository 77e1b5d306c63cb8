#pragma once

// One turn of ratebench after the pair is acquired: a new semi-global matcher, the disparity and
// its display form, shown in "Mapa disparidad". The program and the turn benchmark call this one
// function.

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/grey_scale.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

// The display map (8UC1) of the pair's disparity with `params`, shown in "Mapa disparidad". When
// greys is given, it gets the disparities the map's grey levels stand for (minMaxScaling).
cv::Mat ratebenchTurn(const StereoFrame& frame, const StereoParams& params, const ShowImage& show,
                      GreyScaling* greys = nullptr);

}  // namespace stereo
