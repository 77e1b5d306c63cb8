// Wide-angle lenses: scenegen's fisheye views calibrate back to the true cameras with
// stereocalib --fisheye, and objectdepth measures scenegen's fisheye plate through that
// calibration.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using stereocalib_test::runTool;

e2e::Completed scenegen(const std::vector<std::string>& args) {
  e2e::Launch launch;
  launch.program = e2e::binPath("scenegen");
  launch.args = args;
  return e2e::run(launch, 240.0);
}

// The depth_mm column of objectdepth's first turn line ("frame,t_ms,found,...,Z_mm,..."), or -1.
double firstDepth(const std::string& out) {
  // Splits each line at commas, remembers the last header seen and looks up Z_mm by its position
  // there, so extra columns do not shift the result. Lines before the header match nothing because
  // header is still empty.
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> header;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    // Empty cells in the middle of a line are kept as empty strings, so the fields stay aligned
    // with the header.
    while (std::getline(cells, cell, ',')) {
      fields.push_back(cell);
    }
    if (!fields.empty() && fields[0] == "frame") {
      header = fields;
      continue;
    }
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
      // Z_mm comes after found, the third column, so the bound on i also covers fields[2]. Rows
      // with found other than 1 are passed over.
      if (header[i] == "Z_mm" && fields[2] == "1") {
        return std::stod(fields[i]);
      }
    }
  }
  // Far outside the 1200 ± 12 mm accepted below, so a run that never finds the plate fails the
  // test.
  return -1.0;
}

TEST(Fisheye, ViewsCalibrateToTheTrueCamerasAndObjectdepthMeasuresThePlate) {
  e2e::TempDir folder;
  const std::string views = folder.path() + "/vistas";
  const e2e::Completed rendered =
      scenegen({"--chessboard", "--fisheye", "--out", views, "--board", "9x6", "--square", "25"});
  ASSERT_EQ(rendered.status, 0) << rendered.out;
  const std::string calibration = folder.path() + "/ojo_de_pez.yml";
  // The square must repeat the 25 given to scenegen: it sets the scale of T, and 50 here would
  // double the baseline.
  const e2e::Completed run =
      runTool({"--fisheye", "--square", "25", "--pairs", views + "/rec", "--out", calibration}, {});
  ASSERT_EQ(run.status, 0) << run.out;

  const cv::FileStorage truth(views + "/camera_truth.yml", cv::FileStorage::READ);
  const cv::FileStorage made(calibration, cv::FileStorage::READ);
  ASSERT_TRUE(truth.isOpened() && made.isOpened());
  EXPECT_EQ(made["distortion_model"].string(), "equidistant");
  cv::Mat K1;
  cv::Mat T;
  made["K1"] >> K1;
  made["T"] >> T;
  const double trueFocal = static_cast<double>(truth["fx_left"]);
  const double trueBaseline = static_cast<double>(truth["baseline_mm"]);
  EXPECT_NEAR(K1.at<double>(0, 0), trueFocal, 0.01 * trueFocal) << run.out;
  // The norm compares the length of the baseline whatever the sign or direction of T.
  EXPECT_NEAR(cv::norm(T), trueBaseline, 0.005 * trueBaseline) << run.out;

  // The plate 1200 mm away, seen by the same fisheye cameras, measured through our calibration
  // in place of scenegen's true one.
  const std::string scene = folder.path() + "/placa";
  const e2e::Completed plate =
      scenegen({"--fisheye", "--frames", "2", "--depth", "1200", "--out", scene});
  ASSERT_EQ(plate.status, 0) << plate.out;
  // Without overwrite_existing, copy_file throws when the target already exists.
  fs::copy_file(calibration, scene + "/Data/Calibracion.yml", fs::copy_options::overwrite_existing);
  e2e::Launch objectdepth;
  objectdepth.program = "/usr/bin/env";
  objectdepth.args = {"-u", "DISPLAY", e2e::binPath("objectdepth"), "--no-window", "--frames", "2"};
  // The ../rec patterns below are relative to this directory and lead to the scene's own images.
  objectdepth.workdir = scene + "/work";
  objectdepth.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                     {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                     {"STEREO_CAMERA_LOOP", "0"}};
  const e2e::Completed measured = e2e::run(objectdepth, 240.0);
  ASSERT_EQ(measured.status, 0) << measured.out;
  // 12 mm is 1% of 1200. Depth is focal length times baseline over disparity, so a focal length 1%
  // off would alone use up this tolerance.
  EXPECT_NEAR(firstDepth(measured.out), 1200.0, 12.0) << measured.out;
}

}  // namespace

}  // namespace stereo
