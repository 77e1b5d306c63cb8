#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// What one pair tells about a calibration: the board's corners found in both images rectified
// with the calibration's maps, the row difference of each corner and the side of a square from
// each row and each column of corners placed in space with Q: the span from its first corner to
// its last over the squares between them. A mean of the single sides reads high (the length of a
// short vector plus noise is longer on average: +0.3% on exact data); spans average the noise
// out before any length is taken.
struct PairCheck {
  bool found = false;
  std::vector<double> rowDifferences;  // |y_left - y_right| of every corner, px
  std::vector<double> squareSpans;     // span / squares of every row and column of corners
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

// One test of the verdict: its name, its figure and its threshold, as said to the user.
struct CheckTest {
  std::string name;       // "error epipolar medio"
  std::string figure;     // "0.128 px", "25.94 mm frente a 25 mm de --square (+3.8%)"
  std::string threshold;  // "hasta 0.5 px", "hasta un 2%"
  bool passed = false;
};

// The tests of the verdict in the order they are judged: the epipolar error, then the square.
std::vector<CheckTest> checkTests(const CheckFigures& figures, double square);

// "prueba 1, error epipolar medio: 0.128 px, se admite hasta 0.5 px: pasa".
std::string checkTestText(const CheckTest& test, int number);

// "error epipolar medio 0.12 px (peor 0.4 px), cuadro medido 25.1 mm (declarado 25 mm, +0.4%)".
std::string figuresText(const CheckFigures& figures, double square);

}  // namespace stereo
