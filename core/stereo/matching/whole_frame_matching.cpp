/*
 * Matches a rectified pair at full size or on halved copies, handing the matcher row ranges so
 * that it decides how the frame is split into bands.
 */
#include "stereo/matching/whole_frame_matching.hpp"

#include <algorithm>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

void matchFull(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
               WindowMatcher& matcher, cv::Mat& disparity) {
  const WindowRows rowsOf = [&](const cv::Range& rows) {
    return std::make_pair(left.rowRange(rows), right.rowRange(rows));
  };
  if (params.mode == cv::StereoSGBM::MODE_SGBM_3WAY) {
    matcher.match(rowsOf, left.rows, params, disparity, 1);
  } else {
    matcher.matchFrame(rowsOf, left.rows, params, disparity, wholeFrameBandOverlap(params));
  }
}

}  // namespace

void matchWholeFrame(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                     WindowMatcher& matcher, cv::Mat& disparity, WholeFrameScale scale) {
  if (scale == WholeFrameScale::kFull) {
    matchFull(left, right, params, matcher, disparity);
    return;
  }
  cv::Mat halfLeft, halfRight, halfDisparity;
  cv::resize(left, halfLeft, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  cv::resize(right, halfRight, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  StereoParams half = params;
  // Rounds up so that an odd count keeps its range: 5 steps (80 px) become 3, 48 px at half size
  // or 96 at full.
  half.numDisparity = std::max(1, (params.numDisparity + 1) / 2);
  half.minDisparity = params.minDisparity / 2;
  matchFull(halfLeft, halfRight, half, matcher, halfDisparity);
  cv::Mat doubled;
  halfDisparity.convertTo(doubled, CV_16S, 2.0);
  // Nearest neighbour, since interpolating would blend pixels without a disparity into their
  // neighbours' values; the explicit size also restores odd dimensions that halving rounded.
  cv::resize(doubled, disparity, left.size(), 0.0, 0.0, cv::INTER_NEAREST);
}

}  // namespace stereo
