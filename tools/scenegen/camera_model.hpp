#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// One raw camera: its pinhole matrix and OpenCV's distortion coefficients (k1, k2, p1, p2, k3),
// or, for a fisheye camera, cv::fisheye's (k1, k2, k3, k4 in the first four, the fifth 0).
struct CameraIntrinsics {
  cv::Matx33d K;
  cv::Matx<double, 1, 5> D;
  bool fisheye = false;
  cv::Mat fisheyeD() const { return cv::Mat(D).colRange(0, 4).clone(); }
};

// The rig as it is built: two raw cameras and the pose of the right one relative to the left one
// in OpenCV's stereo convention, X_right = R * X_left + T, lengths in mm.
struct StereoCameraModel {
  cv::Size imageSize;
  CameraIntrinsics left;
  CameraIntrinsics right;
  cv::Matx33d R;
  cv::Vec3d T;

  double baseline() const { return cv::norm(T); }
};

// The one camera model every output of the tool is made with: webcam-like focal lengths, principal
// points off centre, mild distortion, a 66 mm baseline and a slight twist between the cameras, so
// that the rectification maps do real work.
StereoCameraModel trueCameraModel();

// The same rig with wide-angle lenses of OpenCV's fisheye model (about 120 degrees across 640 px).
StereoCameraModel fisheyeCameraModel();

// What the rig needs to rectify the pair, computed from the model the way a calibration would.
struct Rectification {
  cv::Mat R1, R2, P1, P2, Q;  // CV_64F, as cv::stereoRectify gives them
  StereoCalibration rig;      // what the programs read: Q and the maps
  double focal() const { return P1.at<double>(0, 0); }
  cv::Point2d principalPoint() const { return {P1.at<double>(0, 2), P1.at<double>(1, 2)}; }
};

// Rectifies with zero disparity at infinity and keeps only valid pixels (no black corners), at the
// raw image size.
Rectification rectifyModel(const StereoCameraModel& model);

// Where a camera sits in the frame the scene is described in: a point X of the camera frame is
// rotation * X + centre in the scene frame.
struct CameraPose {
  cv::Matx33d rotation;
  cv::Vec3d centre;
};

struct RigPoses {
  CameraPose left;
  CameraPose right;
};

// The raw cameras in the frame of the raw left camera (where a calibration places a board).
RigPoses posesInLeftCameraFrame(const StereoCameraModel& model);
// The raw cameras in the frame of the rectified left camera (where depths are reported).
RigPoses posesInRectifiedFrame(const StereoCameraModel& model, const Rectification& rectification);

// The viewing rays of every raw pixel, subsamples x subsamples of them per pixel spread evenly
// over its area, in the scene frame. Distortion is undone once here, so that rendering only has
// to intersect rays with the scene.
struct RayGrid {
  cv::Size imageSize;
  int subsamples = 1;  // per side
  cv::Vec3f origin;
  std::vector<cv::Vec3f> directions;  // pixel by pixel in row order, the samples of each together

  int samplesPerPixel() const { return subsamples * subsamples; }
  const cv::Vec3f* pixelRays(int x, int y) const {
    return directions.data() + (static_cast<size_t>(y) * imageSize.width + x) * samplesPerPixel();
  }
};

RayGrid castRays(const CameraIntrinsics& camera, cv::Size imageSize, const CameraPose& pose,
                 int subsamples);

// Where points given in the scene frame appear in the raw image of a camera, distortion included.
std::vector<cv::Point2d> projectIntoCamera(const std::vector<cv::Point3d>& points,
                                           const CameraIntrinsics& camera, const CameraPose& pose);

// Depth of a scene point along the optical axis of a camera; not positive behind it.
double depthInCamera(const cv::Point3d& point, const CameraPose& pose);

}  // namespace stereo
