#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// Printed square markers (ArUco and AprilTag dictionaries) found in both rectified images and
// measured from their own corners, so that a marker's depth does not depend on dense matching.

// The dictionary named as on the command line ("4X4_50", "6X6_250", "ARUCO_ORIGINAL",
// "APRILTAG_36h11", ...: OpenCV's predefined names without their DICT_ prefix), as OpenCV's
// PREDEFINED_DICTIONARY_NAME value; a refusal (kArgument) naming the value and listing the
// accepted names otherwise.
Result<int> markerDictionary(const std::string& name);

// The four corners of a marker in one image, in the dictionary's order (its top-left corner
// first, then clockwise as printed), rectified image px with subpixel precision.
using MarkerCorners = std::array<cv::Point2f, 4>;

// One marker of one pair: its ID, its corners in the left image and, when the right image shows
// the same ID too, its corners there.
struct MarkerSighting {
  int id = 0;
  MarkerCorners left;
  std::optional<MarkerCorners> right;
};

// The markers of the dictionary in a rectified pair (8-bit, grey or BGR, the same size), paired
// by ID and ordered by ID; corners refined to subpixel precision. A marker whose ID appears more
// than once in the left image is left out (it cannot be paired); one whose ID appears more than
// once in the right image only is kept as seen in the left image alone.
std::vector<MarkerSighting> findMarkers(const cv::Mat& left, const cv::Mat& right, int dictionary);

// A marker's corners in one image refined with every pixel of it: the ideal marker of that ID
// (drawn by OpenCV, with one bit of white margin) is aligned to the image by OpenCV's ECC
// alignment with a homography, starting from the detected corners, and its corners carried
// through it. The few pixels round each corner that the detector's own refinement looks at give
// way when a bit is only a few pixels wide; the alignment does not. Nothing when it does not
// converge or moves a corner by more than the larger of a bit and kRefineMaxShiftPx (the
// detected corners then stand).
constexpr int kTemplatePxPerBit = 6;
constexpr double kRefineMaxShiftPx = 2.0;
std::optional<MarkerCorners> refineMarkerCorners(const cv::Mat& image, int dictionary, int id,
                                                 const MarkerCorners& corners);

// Where a marker is and how it lies, lengths in the unit of Q.
struct MarkerPose {
  cv::Point3d centre;   // mean of its four corners' points
  double side = 0;      // mean length of its four edges
  cv::Vec3d normal;     // unit normal of its plane, pointing towards the cameras (Z < 0)
  double yawDeg = 0;    // turn of the plane about the image's vertical axis: atan2(nx, -nz);
                        // positive when its right edge is farther than its left
  double pitchDeg = 0;  // turn about the horizontal axis: atan2(ny, -nz); positive when its
                        // bottom edge is farther than its top
  double tiltDeg = 0;   // angle between the normal and the line of sight axis, >= 0
};

// The marker's pose from its own corners: each corner triangulated through Q (4x4, floating
// point, for the rectified images' pixels) from its left column and row and its disparity, the
// left column minus the right one; then the square (its pose and side) that best reprojects onto
// all eight corners of both images (least squares, Levenberg-Marquardt from the triangulated
// corners), so that each image's perspective weighs in beside the corners' disparities: at 2 m a
// 100 mm marker is 24 px wide and 2 degrees of turn are 0.03 px of disparity across it. The
// triangulated corners stand when the fit leaves the cameras' front. Nothing when the sighting
// has no right corners or a corner's disparity is not positive (a marker at infinity or paired
// wrongly).
std::optional<MarkerPose> triangulateMarker(const MarkerSighting& sighting, const cv::Mat& Q);

// The pose of a marker seen in the left image only, from the dense disparity inside it: the
// disparities of its pixels (the convex quadrilateral of its corners shrunk by a pixel) of at
// least kLeastUsableDisparityPx, the disparity plane d = a x + b y + c that most of them lie on
// (least squares, refitted without those farther than kPlaneOutlierPx or three times the median
// distance, which mismatches and the matcher's edges give), and each corner triangulated at that
// plane's disparity. disparity is the matcher's CV_16S map (16 x px) of window (image px),
// searched from minDisparity. Nothing when fewer than kLeastMarkerPoints disparities are left or
// the plane does not reach a corner in front of the cameras.
constexpr double kPlaneOutlierPx = 0.5;
constexpr int kLeastMarkerPoints = 30;
std::optional<MarkerPose> markerFromDisparity(const MarkerCorners& corners,
                                              const cv::Mat& disparity, const cv::Rect& window,
                                              const cv::Mat& Q, int minDisparity);

// The pose of a quadrilateral from the points of its four corners (in order round it).
MarkerPose poseFromCorners(const std::array<cv::Point3d, 4>& points);

// The difference between a measured side and the true one, in % of the true one: positive when
// the measurement is larger. A calibration whose lengths are k % too large gives about k %.
double sideScaleErrorPercent(double measuredSide, double trueSide);

// Above this difference the scale of the calibration is to be checked (the threshold of
// stereocalib's check).
constexpr double kScaleWarningPercent = 2.0;

}  // namespace stereo
