#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

#include "scenegen/camera_model.hpp"

namespace stereo {

// Where a ray meets a plane n . X = offset, as the distance along the ray (in units of the ray's
// direction); negative or infinite when the plane is behind or parallel.
inline float rayPlaneDistance(const cv::Vec3f& origin, const cv::Vec3f& direction,
                              const cv::Vec3f& normal, float offset) {
  return (offset - normal.dot(origin)) / normal.dot(direction);
}

// Renders the pixels of a region as the mean colour (BGR, 0..255) that `shade` gives to the rays
// of each pixel: a box filter over the pixel's area, so edges and fine texture are anti-aliased.
// Colours are rounded and kept at 1 or above: pure black is left to the rectification border.
template <typename Shade>
void renderRegion(const RayGrid& rays, const cv::Rect& region, Shade&& shade, cv::Mat3b& image) {
  const cv::Rect inside = region & cv::Rect(cv::Point(0, 0), rays.imageSize);
  const int samples = rays.samplesPerPixel();
  const float weight = 1.0f / samples;
  for (int y = inside.y; y < inside.y + inside.height; ++y) {
    cv::Vec3b* row = image.ptr<cv::Vec3b>(y);
    for (int x = inside.x; x < inside.x + inside.width; ++x) {
      const cv::Vec3f* directions = rays.pixelRays(x, y);
      cv::Vec3f sum(0, 0, 0);
      for (int s = 0; s < samples; ++s) {
        sum += shade(rays.origin, directions[s]);
      }
      for (int c = 0; c < 3; ++c) {
        row[x][c] = cv::saturate_cast<uchar>(std::max(sum[c] * weight, 1.0f));
      }
    }
  }
}

// Renders both cameras' whole images of a still scene, each ray shaded by `shade`, with
// subsamples x subsamples rays per pixel.
template <typename Shade>
void renderBothViews(const StereoCameraModel& model, const RigPoses& poses, int subsamples,
                     const Shade& shade, cv::Mat3b& left, cv::Mat3b& right) {
  const struct {
    const CameraIntrinsics& camera;
    const CameraPose& pose;
    cv::Mat3b& image;
  } views[] = {{model.left, poses.left, left}, {model.right, poses.right, right}};
  for (const auto& view : views) {
    const RayGrid rays = castRays(view.camera, model.imageSize, view.pose, subsamples);
    view.image.create(model.imageSize);
    renderRegion(rays, cv::Rect(cv::Point(0, 0), model.imageSize), shade, view.image);
  }
}

}  // namespace stereo
