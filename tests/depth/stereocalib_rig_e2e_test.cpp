// clickdepth on a calibration made by stereocalib from chessboard views of the simulated rig:
// the whole chain a user goes through, from the board to a measured distance.

#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "depth_scene.hpp"
#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

cv::Mat readMatrix(const std::string& path, const char* key) {
  cv::FileStorage storage(path, cv::FileStorage::READ);
  cv::Mat value;
  storage[key] >> value;
  return value;
}

// A rectified left pixel and depth of one calibration, seen through another calibration of the
// same cameras: back to the raw left camera with the first rotation, then into the second.
depthtest::ProbePoint reRectify(const depthtest::ProbePoint& point, const std::string& from,
                                const std::string& to) {
  const cv::Mat R1from = readMatrix(from, "R1"), P1from = readMatrix(from, "P1");
  const cv::Mat R1to = readMatrix(to, "R1"), P1to = readMatrix(to, "P1");
  const double fx = P1from.at<double>(0, 0), fy = P1from.at<double>(1, 1);
  const double cx = P1from.at<double>(0, 2), cy = P1from.at<double>(1, 2);
  const double z = point.depthMm;
  const cv::Mat rectified =
      (cv::Mat_<double>(3, 1) << z * (point.pixel.x - cx) / fx, z * (point.pixel.y - cy) / fy, z);
  const cv::Mat seen = R1to * R1from.t() * rectified;
  const cv::Mat projected = P1to.colRange(0, 3) * seen;
  depthtest::ProbePoint result;
  result.depthMm = seen.at<double>(2);
  result.pixel = cv::Point(cvRound(projected.at<double>(0) / projected.at<double>(2)),
                           cvRound(projected.at<double>(1) / projected.at<double>(2)));
  return result;
}

TEST(StereocalibToClickdepth, MeasuresTheSceneWithinThreePercent) {
  // Chessboard views of the simulated rig, as its devices deliver them, and the calibration.
  e2e::TempDir boards;
  e2e::renderScene(boards.path(), {"--chessboard", "--board", "9x6", "--square", "25"}, 240);
  e2e::Launch calibrate;
  calibrate.program = e2e::binPath("stereocalib");
  const std::string calibration = boards.path() + "/Calibracion.yml";
  calibrate.args = {"--board", "9x6", "--square", "25", "--out", calibration};
  for (int view = 0; fs::exists(boards.path() + cv::format("/rec/left_%04d.png", view)); ++view) {
    calibrate.args.push_back(boards.path() + cv::format("/rec/left_%04d.png", view));
    calibrate.args.push_back(boards.path() + cv::format("/rec/right_%04d.png", view));
  }
  const e2e::Completed calibrated = e2e::run(calibrate, 240);
  ASSERT_EQ(calibrated.status, 0) << calibrated.out;

  // The still scene with its own calibration replaced by stereocalib's.
  depthtest::SceneFolder scene;
  const std::string renderedCalibration = scene.root() + "/scene_calibration.yml";
  fs::rename(scene.data("Calibracion.yml"), renderedCalibration);
  fs::copy_file(calibration, scene.data("Calibracion.yml"));

  e2e::VirtualDisplay display;
  e2e::Process clickdepth(scene.launch("clickdepth", 0, display));
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  const auto origin = e2e::waitForImage(display, *final, scene.shownMaps(0, 0).disp8, 60);
  ASSERT_TRUE(origin.has_value());
  std::size_t reported = 0;
  for (const char* name : {"object", "background_1", "background_4"}) {
    SCOPED_TRACE(name);
    const depthtest::ProbePoint truth =
        reRectify(scene.truth(name), renderedCalibration, scene.data("Calibracion.yml"));
    e2e::click(display, *final, origin->x + truth.pixel.x, origin->y + truth.pixel.y);
    depthtest::waitForDepthLineAfter(clickdepth, reported, 30);
    const auto lines = depthtest::depthLines(clickdepth.output());
    ASSERT_EQ(lines.size(), reported + 1) << clickdepth.output();
    reported = lines.size();
    const auto depth = depthtest::parseDepthLine(lines.back());
    ASSERT_TRUE(depth.has_value()) << lines.back();
    std::cout << name << " at " << truth.pixel << ": " << lines.back() << ", true " << truth.depthMm
              << " mm" << std::endl;
    EXPECT_NEAR(*depth, truth.depthMm, 0.03 * truth.depthMm)
        << lines.back() << " at " << truth.pixel;
  }
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
}

}  // namespace

}  // namespace stereo
