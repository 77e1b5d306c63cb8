#pragma once

// The synthetic scene colorpick is tested on: scenegen's red plate held still in front of the
// wall, with the plate's true region in both rectified images worked out from the scene model
// (not from any colour), so that a mask can be scored against it.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace colorpicktest {

constexpr int kPlateDepthMm = 1200;

// How much of the plate and of the rest of the image a mask covers, as shares 0..1.
struct Coverage {
  double plate = 0.0;
  double rest = 0.0;
};
Coverage coverageOf(const cv::Mat& mask, const cv::Mat& plateRegion);
std::string describe(const Coverage& coverage);  // "plate 99.1 %, rest 0.02 %"

// A folder written by scenegen (Data/, rec/, work/) with the plate at kPlateDepthMm.
class PlateScene {
 public:
  // scenegenArgs are added to scenegen's own (e.g. a plate hue).
  explicit PlateScene(const std::vector<std::string>& scenegenArgs = {});

  const std::string& root() const { return folder_.path(); }
  std::string work() const { return root() + "/work"; }
  std::string data(const std::string& file) const { return root() + "/Data/" + file; }
  std::string runtime() const { return root() + "/runtime"; }  // Qt's, private to the user

  // The rectified pair as the rig gives it from the recording.
  const cv::Mat& left() const { return left_; }
  const cv::Mat& right() const { return right_; }
  // 255 on the pixels whose centre lies on the plate, 0 elsewhere.
  const cv::Mat& leftPlate() const { return leftPlate_; }
  const cv::Mat& rightPlate() const { return rightPlate_; }
  // The plate's square in the rectified left image: centre and half side, px.
  cv::Point2d plateCentre() const { return centre_; }
  double plateHalfSide() const { return halfSide_; }
  // A rectangle on the plate in the left image: `share` of its side, centred on the plate's
  // centre moved by `offset` sides.
  cv::Rect onPlate(double share, cv::Point2d offset = cv::Point2d(0, 0)) const;
  // How far a pixel of the left or right image lies from the plate's outline there, px.
  double distanceFromOutline(cv::Point pixel, bool leftImage) const;

  // colorpick with windows, run from work/ on the looping recording (cameras 0 left, 1 right).
  e2e::Launch launch(const e2e::VirtualDisplay& display,
                     const std::vector<std::string>& args = {}) const;

 private:
  e2e::TempDir folder_;
  cv::Mat left_;
  cv::Mat right_;
  cv::Mat leftPlate_;
  cv::Mat rightPlate_;
  cv::Point2d centre_;
  double halfSide_ = 0.0;
  double disparity_ = 0.0;  // the plate's, px
};

}  // namespace colorpicktest

}  // namespace stereo
