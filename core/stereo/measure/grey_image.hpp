#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

// The image in grey, as the detectors take it: a BGR image converted, a grey one as it is.
inline cv::Mat greyOf(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = image;
  }
  return grey;
}

}  // namespace stereo
