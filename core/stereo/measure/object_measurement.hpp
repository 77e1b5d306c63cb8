#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/census_matcher.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

// What the reprojected points of an object's region say about its position, size and depth step.

// What the object's pixels say about its position and size. Lengths in the unit of Q; every
// figure is meaningful only when validPixels > 0.
struct ObjectMeasurement {
  int validPixels = 0;         // pixels of the region with a usable point
  cv::Point3d median;          // median X, Y and Z of those points (each taken on its own)
  double width = 0;            // X extent of the object's own points (sizeWithinBand)
  double height = 0;           // Y extent of the same points
  double spread = 0;           // robustSpread of their Z
  double medianDisparity = 0;  // median disparity of the valid pixels, px
  int sizePixels = 0;          // points the width and height were taken from
};

// The depth band around the median Z whose points make the object's size: the larger of
// kBandSpreads x the robust spread of Z and kBandShare x the median Z, on each side. A flat plate
// face-on has almost no spread (the share keeps its noisy pixels); a plate tilted by 30 degrees
// or a ball reaches about half its width in depth, which 3 spreads of an even depth spread
// cover; a wall of the same colour behind it is far outside.
constexpr double kBandSpreads = 3.0;
constexpr double kBandShare = 0.02;
double sizeBandHalfWidth(double medianZ, double spread);

// The size of an object from its own points: of the pixels set in usable (CV_8UC1, the size of
// points, CV_32FC3) whose Z lies within halfWidth of medianZ, the largest 8-connected group (so
// that pixels of the object's colour at another depth, such as a wall behind it, and a few stray
// ones do not count). The width is the distance between the outer sides of the group's leftmost
// and rightmost columns, the height the same with its top and bottom rows, each side at its own
// depth: the direction of the side (X / Z, exact for every pixel of a column whatever its
// disparity's noise, and 1 / f more from one column to the next) times the kEdgeDepthQuantile
// of the Z of the group's pixels in the kEdgeDepthPixels columns (rows) nearest it, along the
// stretch that the outermost column (row) covers and kEdgeDepthPixels beyond its ends: the top row
// of a plate tilted about the vertical is its near side's alone (that side is the taller in the
// image), and the depth of the whole top rows, most of them farther, made its height 2 % high
// (122.4 of 120 mm at 900 mm, 30 degrees; 120.9 along the stretch). So a plate
// tilted away gives its extent as seen, a ball its diameter. A single pixel's Z within the band
// is up to 2 % off (4 mm at an edge 200 mm below the axis), hence the quantile of a few columns;
// the pixels near a ball's outline see its surface in front of the outline's ring, hence a
// quantile above the median. Chosen on rendered scenes (plates face-on and tilted by 30
// degrees, balls): the median of 3 columns left a ball 3.2 % short, the 0.7 quantile of 2 as
// well; at 0.8 a ball is 1-2 % short, but a plate tilted by 30 degrees 300 mm off the axis 3.5 %
// wide (off the axis an edge's X moves with its depth). Zero size without any point in the band.
constexpr int kEdgeDepthPixels = 2;
constexpr double kEdgeDepthQuantile = 0.8;
struct BandSize {
  double width = 0;
  double height = 0;
  int pixels = 0;
};
BandSize sizeWithinBand(const cv::Mat& points, const cv::Mat& usable, double medianZ,
                        double halfWidth);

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

// The median point of a region and its size (sizeWithinBand within sizeBandHalfWidth). points is
// the CV_32FC3 reprojection (reprojectDepth) of disparity, the matcher's CV_16S map (16 x px)
// searched from minDisparity; region is CV_8UC1; all three the same size. A pixel counts when the
// region is set there, its disparity is not the matcher's invalid value ((minDisparity - 1) x 16)
// and its Z is finite and not kMissingDepth. For an even count the median is the mean of the two
// middle values. The spread and the median disparity are taken over the same points.
ObjectMeasurement measureObject(const cv::Mat& points, const cv::Mat& disparity,
                                const cv::Mat& region, int minDisparity);

// The measurement of a region from the matcher's disparity of a window of the image that holds
// its box (window in image coordinates, the whole image included): only the box's pixels are
// reprojected (regionPoints, with the box's offset folded into Q by windowDepthMatrix) and
// measured (measureObject). The rest of the window was matched for their sake.
ObjectMeasurement measureRegion(const ObjectRegion& region, const cv::Mat& disparity,
                                const cv::Rect& window, const cv::Mat& Q, int minDisparity);

// Why the pixels of a region do not support a measurement, as the token the report's reason
// field carries, or "" when they do.
//  - "pocos_validos": fewer than kLeastValidPixels valid pixels, or fewer than kLeastValidShare of
//    the region's pixels. Measured with this matcher (SGBM, block 5, uniqueness 10) in 60x60 px
//    boxes where the truth is known, on the Middlebury 2014 pairs (Adirondack, Motorcycle, Piano)
//    and ETH3D's playground: the real pairs had a median of 96-100 % valid pixels, and 98.5-100 %
//    of their boxes at least 40 %; the left image against itself turned upside down (two cameras
//    given the same recording) a median of 7-23 %, and 0-3.3 % of the boxes at least 40 %; the
//    left image as both cameras 0 %. 50 pixels: fewer make a median of a handful.
//  - "fuera_de_rango": the median disparity is below leastDisparityPx (the rig's least usable
//    disparity, 1 px: beyond it the depth is not finite) or within one pixel of the largest
//    disparity searched (the object may be nearer than the search reaches).
constexpr int kLeastValidPixels = 50;
constexpr double kLeastValidShare = 0.40;
constexpr double kLeastUsableDisparityPx = 1.0;
std::string measurementRefusal(const ObjectMeasurement& measurement, int regionArea,
                               double leastDisparityPx, double largestDisparityPx);

// The depth error to expect at depth z for a disparity error of disparityErrorPx (Q as for
// depthStep): Z^2 / (f x B) x disparityErrorPx. The matcher's own error is kMatchingErrorPx,
// sigma_d as measured on flat, non-occluded real surfaces with truth (kDisparityErrorPx: the
// census matcher, 0.31 px; the semi-global matchers are quoted at 0.25-0.5 px).
constexpr double kMatchingErrorPx = kDisparityErrorPx;
double depthError(const cv::Mat& Q, double z, double disparityErrorPx);

// True when a region's box touches the image's top, right or bottom border, or starts within
// the blindColumns at the left that the matcher leaves without disparity: the object may go on
// beyond what was measured, so its size is not its size.
bool cutByBorder(const cv::Rect& box, cv::Size imageSize, int blindColumns);

}  // namespace stereo
