#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "stereo/measure/object_region.hpp"

namespace stereo {

// What the reprojected points of an object's region say about its position, size and depth step.

// What the object's pixels say about its position and size. Lengths in the unit of Q; every
// figure is meaningful only when validPixels > 0.
struct ObjectMeasurement {
  int validPixels = 0;  // pixels of the region with a usable point
  cv::Point3d median;   // median X, Y and Z of those points (each taken on its own)
  double width = 0;     // robustExtent of their X
  double height = 0;    // robustExtent of their Y
  double spread = 0;    // robustSpread of their Z
};

// The share of the values cut at each end by robustExtent.
constexpr double kExtentTail = 0.02;

// The extent of values spread evenly over an interval, robust to a few stray values: the spread
// between the kExtentTail and 1 - kExtentTail quantiles (the k-th of n sorted values standing at
// the share (k + 0.5) / n, linear between them), divided by 1 - 2 x kExtentTail. For values evenly
// spread over [a, b], such as the X of the points of a flat object seen face-on, this is b - a: the
// plain quantile spread alone would be 4 % short. 0 for fewer than two values. Reorders values.
double robustExtent(std::vector<float>& values);

// The robust standard deviation of values: 1.4826 x their median absolute deviation from their
// median, which equals the standard deviation for normally distributed values and ignores a few
// stray ones. 0 for no values. Reorders values.
double robustSpread(std::vector<float>& values);

// The change of depth at depth z for the matcher's smallest disparity step (1/16 px), from Q
// (see checkDepthMatrix): Z = f / (d / B) gives dZ = Z^2 / (f x B) x step, with f = Q(2,3) and
// 1 / B = Q(3,2), both taken as absolute values.
constexpr double kDisparityStepPx = 1.0 / 16.0;
double depthStep(const cv::Mat& Q, double z);

// The points of a region's pixels whose disparity is valid (not the matcher's invalid value
// (minDisparity - 1) x 16), reprojected with Q as cv::reprojectImageTo3D does without marking
// missing values (in double, then stored as float), and NaN at every other pixel: CV_32FC3 the
// size of disparity (the matcher's CV_16S map, 16 x px) and region (CV_8UC1). Q is 4x4 floating
// point, for the disparity's own pixel coordinates (windowDepthMatrix for a window). Only the
// region's pixels are reprojected: measureObject needs no others.
cv::Mat regionPoints(const cv::Mat& disparity, const cv::Mat& Q, const cv::Mat& region,
                     int minDisparity);

// The median point of a region. points is the CV_32FC3 reprojection (reprojectDepth) of disparity,
// the matcher's CV_16S map (16 x px) searched from minDisparity; region is CV_8UC1; all three
// the same size. A pixel counts when the region is set there, its disparity is not the matcher's
// invalid value ((minDisparity - 1) x 16) and its Z is finite and not kMissingDepth. For an even
// count the median is the mean of the two middle values. Width, height and spread are taken over
// the same points.
ObjectMeasurement measureObject(const cv::Mat& points, const cv::Mat& disparity,
                                const cv::Mat& region, int minDisparity);

// The measurement of a region from the matcher's disparity of a window of the image that holds
// its box (window in image coordinates, the whole image included): only the box's pixels are
// reprojected (regionPoints, with the box's offset folded into Q by windowDepthMatrix) and
// measured (measureObject). The rest of the window was matched for their sake.
ObjectMeasurement measureRegion(const ObjectRegion& region, const cv::Mat& disparity,
                                const cv::Rect& window, const cv::Mat& Q, int minDisparity);

}  // namespace stereo
