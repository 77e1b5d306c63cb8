#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// The disparities the matcher searches: firstDisparity .. firstDisparity + count - 1, px.
struct DisparitySearch {
  int firstDisparity = 0;
  int count = 64;
  std::string source;  // where the figures come from, for the report
  int largest() const { return firstDisparity + count - 1; }
};

// From the matcher's parameters (minDisparity, and numDisparity in steps of 16) when the file
// exists and the matcher would accept them on images of imageSize; otherwise 0..63, the
// programs' usual search, with the reason in source. An unreadable file prints its own line (see
// loadStereoParams).
DisparitySearch disparitySearch(cv::Size imageSize,
                                const std::string& paramsPath = kStereoParamsFile);

// What a rectified pair with this Q can measure, lengths in the calibration's unit (mm). Depth
// from disparity d is Z = Q(2,3) / (Q(3,2) d + Q(3,3)): f B / d for a rig rectified with zero
// disparity at infinity, f = Q(2,3) the focal length (px) and B = 1 / Q(3,2) the baseline.
struct RigRange {
  double baselineMm = 0.0;
  double focalPx = 0.0;
  int largestDisparity = 0;
  double nearestMm = 0.0;     // depth at the largest disparity searched
  double atOnePixelMm = 0.0;  // depth at a disparity of 1 px
  // Depth step of one sixteenth of a pixel (the matcher's resolution), dZ = Z^2 / (f B) / 16,
  // at each of kReportDepthsMm: (Z, dZ).
  std::vector<std::pair<double, double>> depthSteps;
};

inline const std::vector<double> kReportDepthsMm = {500.0, 1000.0, 2000.0, 5000.0};

RigRange rigRange(const cv::Mat& Q, const DisparitySearch& search);

// The report, one line per figure, as stereocalib prints it at its end.
std::vector<std::string> rangeReport(const RigRange& range, const DisparitySearch& search);

}  // namespace stereo
