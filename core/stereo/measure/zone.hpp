#pragma once

#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

// A zone of the rectified left image and the nearest obstacle its pixels support.

// A named rectangle of the rectified left image with the limits of what counts in it. Lengths in
// the calibration's unit (mm), in the left camera's frame: Z forwards, Y downwards.
struct Zone {
  std::string name;
  cv::Rect rect;      // rectified left image px, inside the image
  double nearMm = 0;  // nearest depth that counts
  double farMm = std::numeric_limits<double>::infinity();    // farthest depth that counts
  double yMinMm = -std::numeric_limits<double>::infinity();  // highest point that counts
  double yMaxMm = std::numeric_limits<double>::infinity();   // lowest point that counts (a floor
                                                             // below it is left out)
};

// The depth tolerance of an obstacle: the pixels within this share of its nearest depth behind
// it make it. Wide enough for the matcher's noise at a few metres (0.25 px of a 30 px disparity
// is under 1 %), narrow enough that a box 5 % behind another is a thing of its own.
constexpr double kObstacleToleranceShare = 0.02;

// What a zone's pixels say in one turn.
struct ZoneObstacle {
  bool found = false;   // at least minArea pixels within the tolerance of a depth
  cv::Point3d point;    // median X, Y and Z of the obstacle's pixels
  cv::Point2d centre;   // their mean column and row, image px
  int area = 0;         // their number
  double spread = 0;    // robustSpread of their Z
  int validPixels = 0;  // pixels of the zone with a usable point (disparity >= 1 px)
  int inLimits = 0;     // of those, the ones within the zone's limits
  double medianMm = 0;  // median Z of the pixels within the limits (meaningful when inLimits > 0)
  std::string refusal;  // "nada_en_limites" without any pixel within the limits,
                        // "sin_obstaculo" when no depth is supported by minArea pixels, or ""
};

// The nearest obstacle of a zone. disparity is the matcher's CV_16S map (16 x px, searched from
// minDisparity) of window (image coordinates), which holds the zone's rectangle; Q is the rig's
// (see checkDepthMatrix). A pixel counts when its disparity is valid and at least leastDisparityPx
// (a smaller one has no finite depth worth the name) and its point lies within the zone's limits.
// The obstacle is the nearest depth Z such that at least minArea (>= 1) counted pixels lie in
// [Z, Z x (1 + kObstacleToleranceShare)]: a few stray matches nearer than everything else never
// make one.
ZoneObstacle nearestObstacle(const Zone& zone, const cv::Mat& disparity, const cv::Rect& window,
                             const cv::Mat& Q, int minDisparity, int minArea,
                             double leastDisparityPx);

// N vertical strips of equal width (the last takes the remainder) over an image of size,
// named sector1..sectorN from the left, without limits. N >= 1 and at most the image's width.
std::vector<Zone> sectorZones(int count, cv::Size size);

}  // namespace stereo
