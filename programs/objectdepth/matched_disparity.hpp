#pragma once

#include <opencv2/core.hpp>

namespace stereo {

// One window a turn matched and its disparity: the matcher's CV_16S map (16 x px), the window's
// size, with (minDisparity - 1) x 16 where no disparity was found. window in image px.
struct MatchedDisparity {
  cv::Rect window;
  cv::Mat disparity;
};

}  // namespace stereo
