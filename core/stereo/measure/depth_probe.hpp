#pragma once

#include <iostream>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// The depth probe: a left press in the window marks a point, and the next report gives the mean
// depth of a small square around it.
//
// The press is kept in these three variables, set by CallBackFunc from the window's event loop.
extern int pos_x;  // column of the last left press, image px (starts 0)
extern int pos_y;  // row of the last left press, image px (starts 0)
extern bool make;  // a depth report is pending (starts false)

// The mouse callback of the probe window (cv::setMouseCallback(title, CallBackFunc, nullptr)):
// a left press stores its position and asks for a report; every other event is ignored.
void CallBackFunc(int event, int x, int y, int flags, void* userdata);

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

// When a report is pending, prints "Depth: [mean, 0, 0, 0] mm" for the square of rows
// pos_y-h .. pos_y+h-1 and columns pos_x-h .. pos_x+h-1 of the CV_32FC3 points, clears the
// request and returns what it printed. The mean counts only the finite depths other than
// kMissingDepth and is kMissingDepth when there are none. Near the border only the part of the
// square inside the image counts; a square wholly outside reports nothing (and returns nothing,
// as does a turn without a pending report). ima3D is left referring to the part of the square
// that was looked at (a view, not a copy).
std::optional<DepthReading> reportDepth(cv::Mat& ima3D, int h, std::ostream& out = std::cout);

// The line for the status bar of a probe program's windows, given the last reading (nothing
// before the first): "Haga clic en \"<probeWindow>\" para medir la distancia", then
// "Profundidad en (340, 250): 1198.6 mm" (one decimal) or "Profundidad en (340, 250): sin datos".
std::string depthStatusText(const std::optional<DepthReading>& last,
                            const std::string& probeWindow);

}  // namespace stereo
