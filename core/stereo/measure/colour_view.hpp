#pragma once

// The disparity in colour, as sgbmtune's "Disparidad" and objectdepth's "Profundidad" show it:
// the map on a scale fixed by the settings, the same colour for the same disparity in every
// frame, and below it a legend bar that gives the depth in mm at a few disparities.
//
// Scale: minDisparity (dark blue) to minDisparity + 16 x numDisparity (dark red), OpenCV's JET
// colour map over 256 steps; pixels without a disparity are black.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// Height of the legend bar under the map, px.
constexpr int kLegendHeight = 48;

// The map in colour (CV_8UC3, the size of disp): the matcher's CV_16S map (16 x disparity) on the
// scale of these settings.
cv::Mat colourDisparity(const cv::Mat& disp, const StereoParams& params);

// The depth through Q of a disparity in pixels as the legend writes it: "1200 mm", or "lejos"
// when the disparity gives no depth in front of the cameras.
std::string legendDepth(const cv::Mat& Q, double disparity);

// The whole view: the colour map with the marked point (a ring and a cross), and the legend bar
// under it (kLegendHeight rows, the map's width): the colour scale, and at five disparities
// evenly spread over the range the disparity and its depth.
cv::Mat tuningView(const cv::Mat& disp, const StereoParams& params, const cv::Mat& Q,
                   const std::optional<cv::Point>& marked);

}  // namespace stereo
