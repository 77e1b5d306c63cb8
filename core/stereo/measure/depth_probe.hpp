#pragma once

#include <optional>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"
#include "stereo/measure/grey_scale.hpp"

namespace stereo {

// The depth probe: a left press in the window marks a point, and the next report gives the mean
// depth of a small square around it. The press is kept by the program's click state
// (ui/click_state.hpp: pos_x, pos_y, make), which hands it to reportDepth.

// The depth reported for a square without a single usable point, and the Z that
// cv::reprojectImageTo3D gives to the points at the smallest disparity of the map.
constexpr float kMissingDepth = 10000.0f;

// The CV_32FC3 points (X, Y, Z) of a CV_32F disparity map in pixels, in the unit of Q; points at
// the smallest disparity of the map get Z = kMissingDepth.
void reprojectDepth(const cv::Mat& disp_compute, const cv::Mat& Q, cv::Mat& ima3D);

// What one report measured.
struct DepthReading {
  cv::Point pixel;  // the press the report answers, image px
  // The mean depth, in the unit of Q; nothing when the square had no usable point (the console
  // line then says kMissingDepth).
  std::optional<double> depth;
};

// When a report is pending (make), writes to out (the program's standard output) "Depth: [mean, 0,
// 0, 0] mm" for the square of rows pos_y-h .. pos_y+h-1 and columns pos_x-h .. pos_x+h-1 of the
// CV_32FC3 points, where press is (pos_x, pos_y), clears make and returns what it printed. The mean
// counts only the finite depths other than kMissingDepth and is kMissingDepth when there are none.
// Near the border only the part of the square inside the image counts; a square wholly outside
// reports nothing (and returns nothing, as does a turn without a pending report). ima3D is left
// referring to the part of the square that was looked at (a view, not a copy).
std::optional<DepthReading> reportDepth(cv::Mat& ima3D, int h, cv::Point press, bool& make,
                                        std::ostream& out);

// The matching stage of a probe program's turn: a new semi-global matcher with params, the
// disparity of the rectified pair (left, right), its display form and its points with Q.
struct DepthMaps {
  cv::Mat disp8;      // the display form of the disparity (8UC1)
  cv::Mat ima3D;      // the points reprojected with Q (32FC3, X Y Z in Q's unit)
  GreyScaling greys;  // the disparities disp8's grey levels stand for (min-max, per frame)
};
// Throws what OpenCV throws for unusable parameters (the programs check them when they load).
DepthMaps matchDepth(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                     const cv::Mat& Q);

// The line for the status bar of a probe program's windows, given the last reading (nothing
// before the first): "Haga clic en \"<probeWindow>\" para medir la distancia", then
// "Profundidad en (340, 250): 1198.6 mm" (one decimal) or "Profundidad en (340, 250): sin datos".
std::string depthStatusText(const std::optional<DepthReading>& last,
                            const std::string& probeWindow);

}  // namespace stereo
