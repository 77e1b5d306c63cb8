#pragma once

#include <opencv2/core.hpp>

namespace stereo {

// Rectifying and reprojecting only a window of the image, with the same pixels and points as the
// whole image.

// The part of the rectified image inside window, rectified from the raw image with the maps cut
// to the window: the same pixels as cutting the whole rectified image (remap takes each pixel from
// its own map entries), with the interpolation and border of the rig's rectification (linear,
// black outside the raw image).
void rectifyWindow(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2,
                   const cv::Rect& window, cv::Mat& rectified);

// The disparity-to-depth matrix of a window whose top-left corner is at offset in the full image:
// reprojecting the window's disparity map with it gives the same points as reprojecting the
// full-size map with Q (the window's pixel (x, y) is the image's (x + offset.x, y + offset.y)).
// Q must be 4x4 floating point (see checkDepthMatrix); the result is CV_64F. Folding the offset
// into Q reprojects only the window instead of a full-size map. reprojectDepth also marks the
// points at the smallest disparity of the map it is given: a window matched on its own holds the
// matcher's invalid value in its leftmost columns, as the whole frame does, so the marks agree.
cv::Mat windowDepthMatrix(const cv::Mat& Q, cv::Point offset);

}  // namespace stereo
