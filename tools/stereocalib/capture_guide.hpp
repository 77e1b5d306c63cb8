#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereocalib/calibration.hpp"
#include "stereocalib/image_pairs.hpp"

namespace stereo {

// What a view of the board adds to a calibration, from its corners in the left image, each
// from 0 to 1: the board's horizontal and vertical place (its mean corner in the room the board
// leaves: the image's width or height less the board's side, the square root of the area its
// outer corners enclose, so that 0 and 1 are the board touching the image's edges), its size
// (square root of the share of the image its outer corners enclose) and its skew (how far the
// angle at its first row's last corner is from a right angle, doubled, at most 1).
struct ViewCoverage {
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  double skew = 0.0;
};

ViewCoverage poseCoverage(const std::vector<cv::Point2f>& corners, cv::Size board,
                          cv::Size imageSize);

// The coverage of every pose in views (left corners).
std::vector<ViewCoverage> coverageOf(const StereoViews& views, cv::Size board);

// How far each of x, y, size and skew is covered by the views taken: the span of its values over
// the span a good calibration wants (0.7, 0.7, 0.3, 0.5 of the whole range), at most 1.
std::array<double, 4> coverageProgress(const std::vector<ViewCoverage>& taken);

// A new view adds coverage when it differs from every view taken by at least
// kNewViewDistance (sum of the absolute differences of the four figures).
constexpr double kNewViewDistance = 0.2;
bool addsCoverage(const std::vector<ViewCoverage>& taken, const ViewCoverage& view);

// Real 640x480 webcam boards measure 2.5-3.6 px when sharp; a board blurred by a Gaussian of
// 2.5 px measures over 6.
// Whether a frame is worth taking by itself: the board found in both views, its left corners
// moved less than kStillPx (mean) since the last frame, and the board sharp in the left image
// (cv::estimateChessboardSharpness, mean edge width under kSharpnessLimit px).
constexpr double kStillPx = 2.0;
constexpr double kSharpnessLimit = 4.0;
struct FrameQuality {
  bool still = false;
  bool sharp = false;
  double sharpness = 0.0;  // px; 0 when the board was not found
};
FrameQuality frameQuality(const cv::Mat& left, cv::Size board, const PairDetection& detection,
                          const std::vector<cv::Point2f>& previousLeft);

// Enough views to calibrate well: every bar full and at least this many pairs.
constexpr int kEnoughPairs = 10;

constexpr const char* kReadyHint = "listo: pulse c";

// The status bar's advice: kReadyHint ("listo: pulse c") when coverage is enough; otherwise what
// would fill the emptiest bar ("cubra la esquina superior derecha", "acerque el tablero", "aleje el
// tablero", "incline el tablero", "tome mas pares").
std::string coverageHint(const std::vector<ViewCoverage>& taken, int pairs);

// Draws the four bars (X, Y, Tam., Incl.) in the image's top left corner: from kCoverageBarsLeft,
// kCoverageBarWidth px wide, their names after them, 10 to 78 px from the top.
constexpr int kCoverageBarsLeft = 10;
constexpr int kCoverageBarWidth = 100;
void drawCoverageBars(cv::Mat& image, const std::array<double, 4>& progress);

}  // namespace stereo
