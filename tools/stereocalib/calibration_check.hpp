#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// What one pair tells about a calibration: the board's corners found in both images rectified
// with the calibration's maps, the row difference of each corner and the length of each side of
// a square, the corners placed in space with Q.
struct PairCheck {
  bool found = false;
  std::vector<double> rowDifferences;  // |y_left - y_right| of every corner, px
  std::vector<double> squareSides;     // length of every side between neighbouring corners
};

// Rectifies the pair (8-bit, the right image upright, the size of the maps) with the
// calibration's maps and measures the board in it.
PairCheck checkPair(const cv::Mat& left, const cv::Mat& rightUpright,
                    const StereoCalibration& calibration, cv::Size corners);

// The figures of a check over every pair where the board was found.
struct CheckFigures {
  int pairs = 0;  // pairs with the board found in both rectified images
  double epipolarMean = 0.0;
  double epipolarWorst = 0.0;
  double squareMeasured = 0.0;  // mean side, in the calibration's unit
};

CheckFigures checkFigures(const std::vector<PairCheck>& checks);

// The square measured against the stated one, in percent (+ when measured larger).
double squareDeviationPercent(const CheckFigures& figures, double square);

// BIEN: the mean epipolar error is at most kCheckEpipolarPx and the square is within
// kCheckSquarePercent of the stated one, on at least one pair.
bool checkPasses(const CheckFigures& figures, double square);

// "error epipolar medio 0.12 px (peor 0.4 px), cuadro medido 25.1 mm (declarado 25 mm, +0.4%)".
std::string figuresText(const CheckFigures& figures, double square);

}  // namespace stereo
