/*
 * Judges a stereo calibration by rectifying image pairs with its own maps and measuring the
 * chessboard found in them. Each pair gives raw samples in checkPair; checkFigures pools those of
 * the pairs with a board into means and a worst case. The verdict and the user's text are then
 * derived from these figures alone, so the images are needed only in the first step. The declared
 * square must be in the calibration's unit, which the texts print as mm.
 */
#include "stereocalib/calibration_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>

#include "stereocalib/image_pairs.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

namespace {

// Multiplies (x, row, disparity, 1) by Q and divides by the fourth component. A rectified corner
// should lie on one row in both images, so the two measured rows are averaged. Q must hold
// doubles, because at<double> does not convert.
cv::Vec3d inSpace(const cv::Mat& Q, const cv::Point2f& left, const cv::Point2f& right) {
  const double disparity = left.x - right.x;
  const double row = (left.y + right.y) / 2.0;
  const cv::Vec4d h(left.x, row, disparity, 1.0);
  cv::Vec4d p;
  for (int r = 0; r < 4; ++r) {
    p[r] = 0.0;
    for (int c = 0; c < 4; ++c) {
      p[r] += Q.at<double>(r, c) * h[c];
    }
  }
  return cv::Vec3d(p[0], p[1], p[2]) / p[3];
}

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) {
    sum += v;
  }
  // An empty list gives 0 instead of 0/0, which would be NaN and spread into the figures.
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

}  // namespace

PairCheck checkPair(const cv::Mat& left, const cv::Mat& rightUpright,
                    const StereoCalibration& calibration, cv::Size corners) {
  PairCheck check;
  cv::Mat leftRectified;
  cv::Mat rightRectified;
  cv::remap(left, leftRectified, calibration.map_l1, calibration.map_l2, cv::INTER_LINEAR);
  cv::remap(rightUpright, rightRectified, calibration.map_r1, calibration.map_r2, cv::INTER_LINEAR);
  const PairDetection detection = detectPair(leftRectified, rightRectified, corners);
  // With no board in one of the images, both lists stay empty and found stays false, which makes
  // checkFigures skip the pair.
  if (!detection.bothFound()) {
    return check;
  }
  check.found = true;
  cv::Mat Q;
  calibration.Q.convertTo(Q, CV_64F);
  std::vector<cv::Vec3d> points;
  for (std::size_t i = 0; i < detection.left.size(); ++i) {
    // The absolute value is taken per corner so that offsets up and down cannot cancel: +0.3 and
    // -0.3 px average to 0.3, not 0.
    check.rowDifferences.push_back(std::abs(detection.left[i].y - detection.right[i].y));
    points.push_back(inSpace(Q, detection.left[i], detection.right[i]));
  }
  // The divisor is the count of squares, one less than the corners: 9 corners in a row span 8
  // squares. The board therefore needs at least two corners each way.
  const auto span = [&](int first, int last, int squares) {
    return cv::norm(points[last] - points[first]) / squares;
  };
  for (int row = 0; row < corners.height; ++row) {
    const int first = row * corners.width;
    check.squareSpans.push_back(span(first, first + corners.width - 1, corners.width - 1));
  }
  for (int col = 0; col < corners.width; ++col) {
    // Corners are stored row by row: on a 9x6 board column 3 runs from index 3 to 5 * 9 + 3 = 48.
    const int last = (corners.height - 1) * corners.width + col;
    check.squareSpans.push_back(span(col, last, corners.height - 1));
  }
  return check;
}

CheckFigures checkFigures(const std::vector<PairCheck>& checks) {
  CheckFigures figures;
  std::vector<double> rows;
  std::vector<double> sides;
  for (const PairCheck& check : checks) {
    if (!check.found) {
      continue;
    }
    ++figures.pairs;
    // Samples are pooled before averaging, so the mean is over corners, not over the means of
    // pairs.
    rows.insert(rows.end(), check.rowDifferences.begin(), check.rowDifferences.end());
    sides.insert(sides.end(), check.squareSpans.begin(), check.squareSpans.end());
  }
  figures.epipolarMean = mean(rows);
  figures.epipolarWorst = rows.empty() ? 0.0 : *std::max_element(rows.begin(), rows.end());
  figures.squareMeasured = mean(sides);
  return figures;
}

double squareDeviationPercent(const CheckFigures& figures, double square) {
  return 100.0 * (figures.squareMeasured - square) / square;
}

bool checkPasses(const CheckFigures& figures, double square) {
  // Without a measured pair the epipolar mean is 0 and would meet its limit, hence the test on
  // pairs. checkTests repeats these conditions and must change with them.
  return figures.pairs > 0 && figures.epipolarMean <= kCheckEpipolarPx &&
         std::abs(squareDeviationPercent(figures, square)) <= kCheckSquarePercent;
}

std::vector<CheckTest> checkTests(const CheckFigures& figures, double square) {
  char figure[160];
  std::snprintf(figure, sizeof figure, "%.3f px", figures.epipolarMean);
  char threshold[64];
  std::snprintf(threshold, sizeof threshold, "hasta %g px", kCheckEpipolarPx);
  std::vector<CheckTest> tests;
  tests.push_back({"error epipolar medio", figure, threshold,
                   figures.pairs > 0 && figures.epipolarMean <= kCheckEpipolarPx});
  const double deviation = squareDeviationPercent(figures, square);
  // The buffers can be reused because the first CheckTest holds its own string copies.
  std::snprintf(figure, sizeof figure, "%.2f mm frente a %g mm de --square (%+.2f%%)",
                figures.squareMeasured, square, deviation);
  std::snprintf(threshold, sizeof threshold, "hasta un %g%%", kCheckSquarePercent);
  tests.push_back({"cuadro medido", figure, threshold,
                   figures.pairs > 0 && std::abs(deviation) <= kCheckSquarePercent});
  return tests;
}

std::string checkTestText(const CheckTest& test, int number) {
  return "prueba " + std::to_string(number) + ", " + test.name + ": " + test.figure +
         ", se admite " + test.threshold + ": " + (test.passed ? "pasa" : "falla");
}

std::string figuresText(const CheckFigures& figures, double square) {
  char text[200];
  std::snprintf(text, sizeof text,
                "error epipolar medio %.3f px (peor %.3f px), cuadro medido %.4g mm (declarado "
                "%.4g mm, %+.1f%%)",
                figures.epipolarMean, figures.epipolarWorst, figures.squareMeasured, square,
                squareDeviationPercent(figures, square));
  return text;
}

}  // namespace stereo
