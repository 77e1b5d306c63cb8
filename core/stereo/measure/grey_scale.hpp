#pragma once

// What the grey levels of a shown disparity map stand for, as depths, so that the windows that
// show the map in grey can give a scale in their status bars.

#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// How a display map's grey levels stand for disparities: grey g (0 to 255) is the disparity
// black + g * (white - black) / 255, in pixels.
struct GreyScaling {
  double black = 0;  // the disparity at grey 0, px
  double white = 0;  // the disparity at grey 255, px
};

// The scaling toDisplay gives this map (the matcher's CV_16S fixed point, 16 times the pixels):
// its smallest value at grey 0, its largest at 255, so it changes with every frame. A map of one
// value (every pixel grey 0) gives black = white = that value; an empty map 0 and 0.
GreyScaling minMaxScaling(const cv::Mat& disp);

// A fixed scaling: 0 px at grey 0 and `disparities` px at grey 255 (disparity * 255 / disparities).
GreyScaling fixedScaling(double disparities);

// The scale for a status bar, e.g. "gris 255 = 512 mm, 128 = 1020 mm, 64 = 2040 mm, 32 = 4080 mm,
// 0 = sin profundidad": the depth Z = Q(2,3) / (Q(3,2) d + Q(3,3)) of the disparity d each of the
// grey levels 255, 128, 64 and 32 stands for, in whole units of Q (mm), brightest first; a level
// whose depth is not positive and finite (no disparity, or none the rig can see) is left out,
// except grey 0, which comes last with its depth or "sin profundidad". Only grey 0 when black
// equals white (the map is all 0). "" when Q gives no depths: not a 4x4 one-channel floating-point
// matrix of finite numbers, Q(2,3) or Q(3,2) 0, or a depth that depends on the pixel (Q(2,0),
// Q(2,1), Q(2,2), Q(3,0) or Q(3,1) not 0).
std::string greyScaleText(const GreyScaling& scaling, const cv::Mat& Q);

}  // namespace stereo
