#include "plate_scene.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "scenegen/scene.hpp"
#include "stereo/capture/camera_source.hpp"
#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

namespace colorpicktest {
namespace {

// The square |x - cx| <= h, |y - cy| <= h on pixel centres.
cv::Mat squareRegion(cv::Size size, cv::Point2d centre, double halfSide) {
  cv::Mat region = cv::Mat::zeros(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      if (std::abs(x - centre.x) <= halfSide && std::abs(y - centre.y) <= halfSide) {
        region.at<uchar>(y, x) = 255;
      }
    }
  }
  return region;
}

double objectDepth(const std::string& truthPath) {
  for (const e2e::ScenePoint& point : e2e::readSceneTruth(truthPath, 0)) {
    if (point.name == "object") {
      return point.depthMm;
    }
  }
  throw std::runtime_error("truth.csv has no object point: " + truthPath);
}

}  // namespace

Coverage coverageOf(const cv::Mat& mask, const cv::Mat& plateRegion) {
  CV_Assert(mask.size() == plateRegion.size() && mask.type() == CV_8UC1);
  cv::Mat outside;
  cv::bitwise_not(plateRegion, outside);
  cv::Mat onPlate;
  cv::Mat offPlate;
  cv::bitwise_and(mask, plateRegion, onPlate);
  cv::bitwise_and(mask, outside, offPlate);
  return {static_cast<double>(cv::countNonZero(onPlate)) / cv::countNonZero(plateRegion),
          static_cast<double>(cv::countNonZero(offPlate)) / cv::countNonZero(outside)};
}

std::string describe(const Coverage& coverage) {
  char text[64];
  std::snprintf(text, sizeof(text), "plate %.2f %%, rest %.3f %%", 100.0 * coverage.plate,
                100.0 * coverage.rest);
  return text;
}

PlateScene::PlateScene(const std::vector<std::string>& scenegenArgs) {
  std::vector<std::string> args = {"--frames", "2", "--depth", std::to_string(kPlateDepthMm)};
  args.insert(args.end(), scenegenArgs.begin(), scenegenArgs.end());
  e2e::renderScene(root(), args, 120);

  // Qt complains on standard error about a runtime folder that is missing or open to others.
  if (::mkdir(runtime().c_str(), 0700) != 0) {
    throw std::runtime_error("cannot create " + runtime());
  }

  StereoCalibration calibration;
  if (!loadCalibration(calibration, data("Calibracion.yml"))) {
    throw std::runtime_error("the scene's calibration does not load");
  }
  setenv(cameraVariableName(0).c_str(), (root() + "/rec/left_%04d.png").c_str(), 1);
  setenv(cameraVariableName(1).c_str(), (root() + "/rec/right_%04d.png").c_str(), 1);
  StereoRig rig;
  StereoFrame frame;
  if (!rig.open(0, 1) || !rig.acquire(calibration, frame)) {
    throw std::runtime_error("the scene's recording does not replay");
  }
  rig.release();
  left_ = frame.frameIzdaRect;
  right_ = frame.frameDchaRect;

  // The plate faces the rectified cameras, centred on the layout's pixel: in the left image it is
  // the square of half side f * (side / 2) / depth round that pixel, and every point of it has
  // the same disparity, so in the right image it is the same square moved left by it. Q holds
  // the focal length, f = Q(2,3), and the disparity of depth Z is (f / Z - Q(3,3)) / Q(3,2).
  const SceneLayout layout;
  const double depth = objectDepth(root() + "/truth.csv");
  cv::Mat Q;
  calibration.Q.convertTo(Q, CV_64F);
  const double focal = Q.at<double>(2, 3);
  disparity_ = (focal / depth - Q.at<double>(3, 3)) / Q.at<double>(3, 2);
  centre_ = cv::Point2d(layout.plateCentrePixel);
  halfSide_ = focal * layout.plateSide / 2.0 / depth;
  leftPlate_ = squareRegion(left_.size(), centre_, halfSide_);
  rightPlate_ = squareRegion(right_.size(), centre_ - cv::Point2d(disparity_, 0.0), halfSide_);
}

cv::Rect PlateScene::onPlate(double share, cv::Point2d offset) const {
  const double side = 2.0 * halfSide_;
  const cv::Point2d centre = centre_ + offset * side;
  const double half = share * halfSide_;
  const cv::Point corner(static_cast<int>(std::ceil(centre.x - half)),
                         static_cast<int>(std::ceil(centre.y - half)));
  const int width = static_cast<int>(std::floor(2.0 * half));
  return cv::Rect(corner, cv::Size(width, width));
}

double PlateScene::distanceFromOutline(cv::Point pixel, bool leftImage) const {
  const double centreX = leftImage ? centre_.x : centre_.x - disparity_;
  const double dx = std::abs(pixel.x - centreX) - halfSide_;
  const double dy = std::abs(pixel.y - centre_.y) - halfSide_;
  if (dx <= 0.0 && dy <= 0.0) {
    return std::min(-dx, -dy);
  }
  return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

e2e::Launch PlateScene::launch(const e2e::VirtualDisplay& display,
                               const std::vector<std::string>& args) const {
  e2e::Launch l;
  l.program = e2e::binPath("colorpick");
  l.args = args;
  l.workdir = work();
  l.env = {{cameraVariableName(0), "../rec/left_%04d.png"},
           {cameraVariableName(1), "../rec/right_%04d.png"},
           {"STEREO_CAMERA_LOOP", "1"},
           {"XDG_RUNTIME_DIR", runtime()}};
  l.display = &display;
  return l;
}

}  // namespace colorpicktest

}  // namespace stereo
