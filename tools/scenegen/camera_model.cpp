/*
 * Builds the synthetic stereo rig and supplies the geometry that the rest of the tool renders and
 * checks with. A model goes through rectification first, since the rectified-frame poses need its
 * left rotation; poses in the raw left frame need only the model. A pose then serves two opposite
 * paths: casting turns raw pixels into scene rays with distortion undone, and projecting turns
 * scene points into raw pixels with distortion applied. Poses map camera to scene, so projection
 * and depth invert them.
 */
#include "scenegen/camera_model.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>

namespace stereo {

StereoCameraModel trueCameraModel() {
  StereoCameraModel model;
  model.imageSize = cv::Size(640, 480);
  model.left.K = cv::Matx33d(470.0, 0.0, 331.7, 0.0, 468.5, 228.4, 0.0, 0.0, 1.0);
  model.left.D = cv::Matx<double, 1, 5>(-0.09, 0.045, 0.0008, -0.0005, 0.0);
  model.right.K = cv::Matx33d(474.5, 0.0, 309.2, 0.0, 473.0, 247.9, 0.0, 0.0, 1.0);
  model.right.D = cv::Matx<double, 1, 5>(-0.075, 0.03, -0.0006, 0.0004, 0.0);
  // A rotation vector in radians: its length, 0.014, is the angle, about 0.8 degrees.
  cv::Rodrigues(cv::Vec3d(0.006, -0.012, 0.004), model.R);
  // The right camera's centre in the left camera's frame: mostly sideways, slightly off the axis.
  const cv::Vec3d rightCentre(66.0, 0.6, -1.5);
  // The right camera's centre must map to zero under R * X + T, which gives T = -R * centre.
  // Rotation keeps lengths, so the baseline is about 66.02 mm.
  model.T = -(model.R * rightCentre);
  return model;
}

StereoCameraModel fisheyeCameraModel() {
  StereoCameraModel model = trueCameraModel();
  model.left.K = cv::Matx33d(300.0, 0.0, 322.5, 0.0, 299.4, 236.8, 0.0, 0.0, 1.0);
  model.left.D = cv::Matx<double, 1, 5>(0.035, -0.012, 0.004, -0.0009, 0.0);
  model.right.K = cv::Matx33d(302.3, 0.0, 316.1, 0.0, 301.6, 242.3, 0.0, 0.0, 1.0);
  model.right.D = cv::Matx<double, 1, 5>(0.028, -0.008, 0.003, -0.0007, 0.0);
  // Set both flags together: rectification picks its lens model from the left one alone, while
  // casting and projecting read each camera's own.
  model.left.fisheye = model.right.fisheye = true;
  return model;
}

namespace {

Rectification rectifyFisheye(const StereoCameraModel& model) {
  Rectification r;
  // cv::fisheye takes exactly four coefficients, so the fifth is dropped.
  const cv::Mat D1 = model.left.fisheyeD();
  const cv::Mat D2 = model.right.fisheyeD();
  cv::fisheye::stereoRectify(model.left.K, D1, model.right.K, D2, model.imageSize, model.R, model.T,
                             r.R1, r.R2, r.P1, r.P2, r.Q, cv::CALIB_ZERO_DISPARITY, model.imageSize,
                             0.0, 1.0);
  r.rig.Q = r.Q;
  // CV_16SC2 splits each map in two: whole pixel positions in the first, interpolation table
  // indices in the second. Remapping needs the pair.
  cv::fisheye::initUndistortRectifyMap(model.left.K, D1, r.R1, r.P1, model.imageSize, CV_16SC2,
                                       r.rig.map_l1, r.rig.map_l2);
  cv::fisheye::initUndistortRectifyMap(model.right.K, D2, r.R2, r.P2, model.imageSize, CV_16SC2,
                                       r.rig.map_r1, r.rig.map_r2);
  return r;
}

}  // namespace

Rectification rectifyModel(const StereoCameraModel& model) {
  if (model.left.fisheye) {
    return rectifyFisheye(model);
  }
  Rectification r;
  const double keepValidPixelsOnly = 0.0;
  cv::stereoRectify(model.left.K, model.left.D, model.right.K, model.right.D, model.imageSize,
                    model.R, model.T, r.R1, r.R2, r.P1, r.P2, r.Q, cv::CALIB_ZERO_DISPARITY,
                    keepValidPixelsOnly, model.imageSize);
  r.rig = rectifiedCalibration({cv::Mat(model.left.K), cv::Mat(model.left.D), r.R1, r.P1},
                               {cv::Mat(model.right.K), cv::Mat(model.right.D), r.R2, r.P2}, r.Q,
                               model.imageSize);
  return r;
}

RigPoses posesInLeftCameraFrame(const StereoCameraModel& model) {
  // A rotation's transpose is its inverse, so X_left = R^T * (X_right - T). For the rigs above the
  // right centre comes back as (66.0, 0.6, -1.5).
  const cv::Matx33d toLeft = model.R.t();
  return {CameraPose{cv::Matx33d::eye(), cv::Vec3d(0, 0, 0)},
          CameraPose{toLeft, -(toLeft * model.T)}};
}

RigPoses posesInRectifiedFrame(const StereoCameraModel& model, const Rectification& rectification) {
  const cv::Matx33d leftToRectified(rectification.R1);
  const RigPoses raw = posesInLeftCameraFrame(model);
  // Rectifying only turns the left camera about its own centre, so that centre stays at the origin
  // and the right one is turned with the frame.
  return {CameraPose{leftToRectified, cv::Vec3d(0, 0, 0)},
          CameraPose{leftToRectified * raw.right.rotation, leftToRectified * raw.right.centre}};
}

RayGrid castRays(const CameraIntrinsics& camera, cv::Size imageSize, const CameraPose& pose,
                 int subsamples) {
  RayGrid grid;
  grid.imageSize = imageSize;
  grid.subsamples = subsamples;
  grid.origin = cv::Vec3f(pose.centre);
  const int n = subsamples;
  // Sized before the parallel loop, so each block writes its own slots and nothing reallocates.
  // 640x480 with 4 subsamples per side makes 4,915,200 rays.
  grid.directions.resize(static_cast<size_t>(imageSize.area()) * n * n);

  // Rows are independent: undistort them a block at a time on every core.
  cv::parallel_for_(cv::Range(0, imageSize.height), [&](const cv::Range& rows) {
    std::vector<cv::Point2f> positions;
    positions.reserve(static_cast<size_t>(rows.size()) * imageSize.width * n * n);
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < imageSize.width; ++x) {
        // With n = 4 the offsets from the pixel centre are -0.375, -0.125, 0.125 and 0.375. This
        // nesting order is the one pixelRays indexes by.
        for (int j = 0; j < n; ++j) {
          for (int i = 0; i < n; ++i) {
            // Pixel centres are at integer positions; a pixel spans half a pixel either side.
            positions.emplace_back(x - 0.5f + (i + 0.5f) / n, y - 0.5f + (j + 0.5f) / n);
          }
        }
      }
    }
    // Stops once the residual is negligible: projecting the rays back with cv::projectPoints
    // lands within float precision of the sample positions.
    std::vector<cv::Point2f> normalized;
    if (camera.fisheye) {
      cv::fisheye::undistortPoints(positions, normalized, camera.K, camera.fisheyeD());
    } else {
      cv::undistortPoints(
          positions, normalized, camera.K, camera.D, cv::noArray(), cv::noArray(),
          cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 1e-6));
    }
    // Skips the rays of earlier rows: a block starting at row 10, 640 wide with n = 4, begins at
    // 102,400.
    cv::Vec3f* out =
        grid.directions.data() + static_cast<size_t>(rows.start) * imageSize.width * n * n;
    // Rays keep z = 1 in the camera frame and are not normalised, so the distance parameter along
    // one equals depth along the optical axis.
    for (const cv::Point2f& p : normalized) {
      *out++ = cv::Vec3f(pose.rotation * cv::Vec3d(p.x, p.y, 1.0));
    }
  });
  return grid;
}

std::vector<cv::Point2d> projectIntoCamera(const std::vector<cv::Point3d>& points,
                                           const CameraIntrinsics& camera, const CameraPose& pose) {
  const cv::Matx33d sceneToCamera = pose.rotation.t();
  cv::Vec3d rvec;
  cv::Rodrigues(sceneToCamera, rvec);
  const cv::Vec3d tvec = -(sceneToCamera * pose.centre);
  std::vector<cv::Point2d> pixels;
  // Neither projection rejects points behind the camera, so callers must check depthInCamera
  // first, as wellInside does.
  if (camera.fisheye) {
    cv::fisheye::projectPoints(points, pixels, rvec, tvec, camera.K, camera.fisheyeD());
  } else {
    cv::projectPoints(points, rvec, tvec, camera.K, camera.D, pixels);
  }
  return pixels;
}

double depthInCamera(const cv::Point3d& point, const CameraPose& pose) {
  const cv::Vec3d inCamera = pose.rotation.t() * (cv::Vec3d(point) - pose.centre);
  return inCamera[2];
}

}  // namespace stereo
