#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// The object of a colour mask, found and measured without a click: the largest region of the
// mask, the part of the rectified pair the matcher needs to measure it, and the median of its
// reprojected points.

// One 8-connected region of a mask that covers the part of the image whose top-left corner is at
// offset (the whole image when offset is 0); box and centroid in the image's pixel coordinates.
struct ObjectRegion {
  cv::Mat mask;          // CV_8UC1 the size of the searched mask: 255 on the region, 0 elsewhere
  cv::Point offset;      // where the mask's top-left pixel is in the image
  cv::Rect box;          // the region's bounding box, image px
  int area = 0;          // number of pixels, >= 1
  cv::Point2d centroid;  // mean column and row of its pixels, image px
};

// The largest 8-connected region of the set (non-zero) pixels of a CV_8UC1 mask whose area is at
// least minArea pixels (minArea >= 1); nothing when no region is that large. Of regions of the
// same area, the one whose bounding box starts highest, then leftmost, wins. The mask covers the
// image from offset on.
std::optional<ObjectRegion> findLargestRegion(const cv::Mat& mask, int minArea,
                                              cv::Point offset = cv::Point(0, 0));

// The region's mask over a window of the image (image coordinates): 255 where the region is, 0
// elsewhere, including where the region's mask does not reach.
cv::Mat regionMaskIn(const ObjectRegion& region, const cv::Rect& window);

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

// The bands a window is matched in: one per core the process may use (usableCores), at most
// kMostBands (each band also matches its margins again, so more bands gain less), and two when
// the number of cores is unknown.
constexpr int kMostBands = 4;
int matchingBands();

// The disparities of a window of the rectified pair (left and right cut to the same rows and
// columns, matchableWindow), in params.mode, as CV_16S like the matcher's own. The window is
// matched in bands of rows at once, one per core (matchingBands by default): bands of equal
// height, each widened by matchingMargin rows into its neighbours, so that every row kept has the
// costs of the whole window and paths that start at least kAggregationMarginPx rows away, as at
// the window's own edges. A band is at least kSmallestBandRows high, so a smaller window is
// matched in fewer bands, down to one piece.
constexpr int kSmallestBandRows = 32;
void matchWindow(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                 cv::Mat& disparity, int bands = matchingBands());

// The same for a window of the given number of rows whose images are made on demand: rowsOf
// gives the left and right images of a range of the window's rows, and is called once per band
// on that band's thread (so that rectifying a band is shared between the cores as well).
using WindowRows = std::function<std::pair<cv::Mat, cv::Mat>(const cv::Range& rows)>;
void matchWindow(const WindowRows& rowsOf, int rows, const StereoParams& params, cv::Mat& disparity,
                 int bands = matchingBands());

// The matcher's block-size limit (sgbmRefusal) holds for the size of the images it is given: a
// window narrower than the block needs is widened, 16 columns at a time on each side within the
// image, until the matcher accepts it, and becomes the whole image when nothing narrower will do.
// (The matcher reads uninitialised memory on a window too narrow for its block.) The window is
// returned as it is when the matcher accepts it.
cv::Rect matchableWindow(const cv::Rect& window, cv::Size imageSize, const StereoParams& params);

// The part of the rectified image inside window, rectified from the raw image with the maps cut
// to the window: the same pixels as cutting the whole rectified image (remap takes each pixel from
// its own map entries), with the interpolation and border of the rig's rectification (linear,
// black outside the raw image).
void rectifyWindow(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2,
                   const cv::Rect& window, cv::Mat& rectified);

// The part of the image where an object found in the last turn inside box is looked for in this
// one: box widened on every side by a quarter of its larger side and kTrackingMarginPx, cut to
// the image. An object that moved or grew further is found by the whole frame's search in the
// same turn (see wholeInWindow), so the margin trades only speed: each turn masks the whole
// window, and a pair of cameras at 30 pairs/s rarely sees an object move a quarter of its size.
constexpr int kTrackingMarginPx = 16;
cv::Rect trackingWindow(const cv::Rect& box, cv::Size imageSize);

// A region found in a window of the image is the one the whole image would give when its box
// keeps kCleaningReachPx from every side of the window that is not the image's border: the
// cleaning (opening then closing with a 3x3 element) makes each pixel from the mask within 4 px,
// and a region that does not reach the window's edge has no connection beyond it. False
// otherwise: the region may go on beyond the window.
constexpr int kCleaningReachPx = 5;
bool wholeInWindow(const cv::Rect& box, const cv::Rect& window, cv::Size imageSize);

// The disparity-to-depth matrix of a window whose top-left corner is at offset in the full image:
// reprojecting the window's disparity map with it gives the same points as reprojecting the
// full-size map with Q (the window's pixel (x, y) is the image's (x + offset.x, y + offset.y)).
// Q must be 4x4 floating point (see checkDepthMatrix); the result is CV_64F. Folding the offset
// into Q reprojects only the window instead of a full-size map. reprojectDepth also marks the
// points at the smallest disparity of the map it is given: a window matched on its own holds the
// matcher's invalid value in its leftmost columns, as the whole frame does, so the marks agree.
cv::Mat windowDepthMatrix(const cv::Mat& Q, cv::Point offset);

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
