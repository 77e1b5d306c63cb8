#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "disparity.hpp"

// The object of a colour mask, found and measured without a click: the largest region of the
// mask, the part of the rectified pair the matcher needs to measure it, and the median of its
// reprojected points.

// One 8-connected region of a mask, in the mask's pixel coordinates.
struct ObjectRegion {
  cv::Mat mask;          // CV_8UC1 the size of the searched mask: 255 on the region, 0 elsewhere
  cv::Rect box;          // the region's bounding box, px
  int area = 0;          // number of pixels, >= 1
  cv::Point2d centroid;  // mean column and row of its pixels, px
};

// The largest 8-connected region of the set (non-zero) pixels of a CV_8UC1 mask whose area is at
// least minArea pixels (minArea >= 1); nothing when no region is that large. Of regions of the
// same area, the one whose bounding box starts highest, then leftmost, wins.
std::optional<ObjectRegion> findLargestRegion(const cv::Mat& mask, int minArea);

// Pixels of margin kept around the object's box on every side when only a window is matched:
// the matching block's half (blockSize / 2, 5 for a block size of 0 or less: the matcher's own
// default) and the prefilter's and cost's one pixel, so that every pixel of the box has the same
// matching costs as in the whole frame, plus kAggregationMarginPx for the matcher's paths, which
// start fresh at the window's edges.
constexpr int kAggregationMarginPx = 8;
int matchingMargin(const StereoParams& params);

// The window of the rectified pair the semi-global matcher is run on to give the pixels of box
// the disparities of the whole frame (up to the paths that start at its edges): box widened on
// every side by matchingMargin, to the left by the highest disparity searched
// (minDisparity + 16 x numDisparity, since the matcher leaves that many columns at the left of
// its input without a disparity) and to the right by -minDisparity when that is positive; then
// cut to the image. Both images are cut to the same rows and columns.
cv::Rect matchingWindow(const cv::Rect& box, cv::Size imageSize, const StereoParams& params);

// The disparity-to-depth matrix of a window whose top-left corner is at offset in the full image:
// reprojecting the window's disparity map with it gives the same points as reprojecting the
// full-size map with Q (the window's pixel (x, y) is the image's (x + offset.x, y + offset.y)).
// Q must be 4x4 floating point (see checkDepthMatrix); the result is CV_64F. Folding the offset
// into Q reprojects only the window instead of a full-size map. reprojectDepth also marks the
// points at the smallest disparity of the map it is given: a window matched on its own holds the
// matcher's invalid value in its leftmost columns, as the whole frame does, so the marks agree.
cv::Mat windowDepthMatrix(const cv::Mat& Q, cv::Point offset);

// What the object's pixels say about its position.
struct ObjectMeasurement {
  int validPixels = 0;  // pixels of the region with a usable point
  cv::Point3d median;   // median X, Y and Z of those points (each taken on its own), in the unit
                        // of Q; meaningful only when validPixels > 0
};

// The median point of a region. points is the CV_32FC3 reprojection (reprojectDepth) of disparity,
// the matcher's CV_16S map (16 x px) searched from minDisparity; region is CV_8UC1; all three
// the same size. A pixel counts when the region is set there, its disparity is not the matcher's
// invalid value ((minDisparity - 1) x 16) and its Z is finite and not kMissingDepth. For an even
// count the median is the mean of the two middle values.
ObjectMeasurement measureObject(const cv::Mat& points, const cv::Mat& disparity,
                                const cv::Mat& region, int minDisparity);
