#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "stereo/measure/object_measurement.hpp"

namespace stereo {

// The depth and size of the object in a box drawn round it (or given by a tracker or a
// detector), not of whatever the box's centre falls on.
//
// The rule: the valid points of the box's pixels are counted by depth in bins kModeBinShare of
// their depth wide (bins of equal width in log Z), the counts smoothed over five bins. A mode is a
// peak of the smoothed counts together with the bins on either side down to below
// kModeEdgeShare of the peak's, or to a valley below half the peak's after which they rise again.
// The object is the nearest mode that holds at least kModeLeastShare of the box's valid points;
// when none does, the mode that holds most. Its depth is that of its own points (measureObject):
// the background round an object the box holds with room to spare is farther, and a few nearer
// stray points are too few to be a mode. Its width and height are those of its points in the
// columns that hold at least kSizeColumnShare of the mode's median column (beside a nearer
// object the matcher gives some rows of the wall that the right image cannot see the object's
// disparity), eroded left and right by the matcher's block half size (its block spills the
// nearer disparity over the object's edges): on rendered plates before a textured wall at 0.6
// to 1.6 m the mode's own points read 7 to 13 % wide.
constexpr double kModeBinShare = 0.01;
constexpr double kModeLeastShare = 0.25;
constexpr double kModeEdgeShare = 0.1;
constexpr double kSizeColumnShare = 0.5;

struct BoxDepth {
  int validPixels = 0;            // the box's pixels with a valid point
  ObjectMeasurement measurement;  // over the object's points only
  double lowZ = 0, highZ = 0;     // the depths the object's mode spans
  cv::Mat objectMask;             // CV_8UC1 the box's size: 255 on the object's points
  // Percentage of the box's pixels that are the object's points.
  double objectPercent(const cv::Rect& box) const {
    return box.area() > 0 ? 100.0 * measurement.validPixels / box.area() : 0.0;
  }
};

// The object in box (image px, inside window) from the matcher's CV_16S disparity (16 x px) of
// window, searched from minDisparity with blocks of blockSize px, reprojected with Q (4x4,
// floating point, for the image's pixels). Nothing when no pixel of the box has a valid point.
std::optional<BoxDepth> measureBox(const cv::Mat& disparity, const cv::Rect& window,
                                   const cv::Rect& box, const cv::Mat& Q, int minDisparity,
                                   int blockSize);

}  // namespace stereo
