#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// What the matcher sees of one frame, in forms other programs read: a coloured point cloud (PLY)
// and a depth image (16-bit PNG). Both start from the matcher's own disparity map, so that exactly
// the pixels it found a disparity for are exported, and from Q, so that the points are those the
// depth probe measures.

// 255 where the semi-global matcher found a disparity, 0 elsewhere: its CV_16S map (16 times the
// disparity) holds 16 x (minDisparity - 1) where it found none, anything from 16 x minDisparity
// on where it found one.
cv::Mat validDisparityMask(const cv::Mat& disp, int minDisparity);

// The share of the map's pixels with a disparity, 0..1 (0 for an empty map).
double validDisparityShare(const cv::Mat& disp, int minDisparity);

// The 3D points of one frame.
struct FramePoints {
  // CV_32FC3 (X, Y, Z) of every pixel in the frame of the rectified left camera (X right, Y down,
  // Z forward), in the unit of Q (mm for the toolkit's calibrations); meaningless where not usable.
  cv::Mat xyz;
  // CV_8UC1, 255 where the point is usable: the matcher found a disparity and it reprojects to a
  // finite point in front of the camera (Z > 0). A disparity of 0 or less (possible with a negative
  // minDisparity) lies at infinity or behind the camera and is not usable.
  cv::Mat usable;
};

// Reprojects the matcher's CV_16S map with the 4x4 floating-point Q (cv::reprojectImageTo3D, no
// value stands in for the missing ones).
FramePoints framePoints(const cv::Mat& disp, int minDisparity, const cv::Mat& Q);

// The usable points as a binary little-endian PLY file: one "vertex" element with float x, y, z
// (the unit of Q) and uchar red, green, blue taken from the 8-bit BGR image at the same pixel
// (the rectified left image, the same size as the map), in row order. The header's vertex count
// is the number of points that follow.
std::string encodePointCloudPly(const FramePoints& points, const cv::Mat& colours);

// The largest depth a 16-bit depth image holds, in the unit of Q.
constexpr double kLargestImageDepth = 65535.0;

// CV_16UC1: the depth Z of every usable point rounded to a whole unit of Q (mm), 0 where the point
// is not usable or deeper than kLargestImageDepth (0 never stands for a depth: a usable Z rounds
// to at least 1).
cv::Mat depthImage(const FramePoints& points);

}  // namespace stereo
