#pragma once

// The disparities of the whole rectified pair at a camera's rate, for views and zones that need
// the whole frame rather than one object's window.

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"

namespace stereo {

// How the whole frame is matched.
enum class WholeFrameScale {
  kFull,  // every pixel
  kHalf,  // both images halved (cv::INTER_AREA), matched with half the disparity range (at least
          // 16 px) and half minDisparity, and the map brought back to full size (each value
          // doubled, nearest neighbour): a quarter of the pixels and half the disparities
};

// The CV_16S map (16 x disparity, as the matcher's own) of the whole rectified pair, the left
// image's size, in params.mode. MODE_HH and MODE_SGBM match on one core each, so the frame is
// matched in bands of rows at once by matcher's workers (bandsWorthMatching: on 4 cores or more,
// 4 bands of 480 rows); MODE_SGBM_3WAY spreads over OpenCV's pool by itself and is matched in one
// piece by the same matcher. A row matched in bands has the costs of the whole frame and paths
// that start at least kAggregationMarginPx rows away (wholeFrameBandOverlap, in every mode). left
// and right are 8-bit images of one size that params accepts (stereoParamsRefusal).
void matchWholeFrame(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                     WindowMatcher& matcher, cv::Mat& disparity,
                     WholeFrameScale scale = WholeFrameScale::kFull);

}  // namespace stereo
