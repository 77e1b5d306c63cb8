// objectdepth's accuracy over scenegen's whole moving-plate recording: the median Z of the plate
// against its true depth at its centre, in both matching modes.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"

namespace stereo {

namespace {

constexpr int kFrames = 100;  // scenegen's default recording

// The plate of one frame as truth.csv gives it: its centre pixel, true depth and disparity, and
// its half side in px from its side probes, which scenegen puts a quarter of the side from the
// centre.
struct PlateTruth {
  cv::Point centre;
  double depthMm = 0;
  double disparityPx = 0;
  int halfSidePx = 0;
};

// truth.csv: frame,point,x,y,depth_mm,disparity_px.
std::map<int, PlateTruth> readPlateTruth(const std::string& path) {
  std::map<int, PlateTruth> plates;
  std::map<int, int> quarterColumn;  // of object_right
  std::istringstream lines(e2e::readFile(path));
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) {
      f.push_back(cell);
    }
    if (f.size() != 6) {
      throw std::runtime_error("truth.csv line not understood: " + line);
    }
    const int frame = std::stoi(f[0]);
    if (f[1] == "object") {
      PlateTruth& plate = plates[frame];
      plate.centre = cv::Point(std::stoi(f[2]), std::stoi(f[3]));
      plate.depthMm = std::stod(f[4]);
      plate.disparityPx = std::stod(f[5]);
    } else if (f[1] == "object_right") {
      quarterColumn[frame] = std::stoi(f[2]);
    }
  }
  for (auto& [frame, plate] : plates) {
    if (quarterColumn.count(frame) == 0) {
      throw std::runtime_error("truth.csv lacks object_right in frame " + std::to_string(frame));
    }
    // A quarter of the side rounded to whole pixels: the half side is at most twice it plus one.
    plate.halfSidePx = 2 * (quarterColumn[frame] - plate.centre.x) + 1;
  }
  return plates;
}

// The plate is wholly in both 640x480 rectified images: the left one around its centre, the
// right one shifted left by its disparity.
bool fullyInView(const PlateTruth& plate) {
  const int h = plate.halfSidePx;
  const int rightShift = static_cast<int>(std::ceil(plate.disparityPx));
  return plate.centre.x - h - rightShift >= 0 && plate.centre.x + h < 640 &&
         plate.centre.y - h >= 0 && plate.centre.y + h < 480;
}

TEST(ObjectdepthAccuracy, MedianZOfThePlateWithinOnePercentWorstThreeOverTheMovingRecording) {
  e2e::TempDir scene;
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", scene.path(), "--frames", std::to_string(kFrames)};
  const e2e::Completed generated = e2e::run(generate, 240);
  ASSERT_EQ(generated.status, 0) << generated.out;
  std::map<int, PlateTruth> plates = readPlateTruth(scene.path() + "/truth.csv");
  ASSERT_EQ(plates.size(), static_cast<std::size_t>(kFrames));

  std::vector<int> inView;
  for (const auto& [frame, plate] : plates) {
    if (fullyInView(plate)) {
      inView.push_back(frame);
    }
  }
  // The plate moves along the line of sight of one pixel: it never leaves the images.
  ASSERT_EQ(inView.size(), static_cast<std::size_t>(kFrames));

  for (const char* mode : {"window", "--full-frame"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--no-window", "--frames", std::to_string(kFrames)};
    if (std::string(mode) == "--full-frame") {
      args.push_back(mode);
    }
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(scene.path() + "/work", args, nullptr, false), 240);
    ASSERT_EQ(done.status, 0) << done.out;
    const objecttest::Output out = objecttest::parseOutput(done.out);
    EXPECT_TRUE(out.others.empty()) << done.out;
    ASSERT_EQ(out.turns.size(), static_cast<std::size_t>(kFrames));

    std::vector<double> errors;  // |Z - truth| / truth, percent
    for (const int frame : inView) {
      const objecttest::TurnLine& line = out.turns[frame];
      ASSERT_EQ(line.frame, frame);
      ASSERT_EQ(line.found, 1) << "frame " << frame;
      ASSERT_TRUE(line.Z.has_value());
      const double truth = plates[frame].depthMm;
      errors.push_back(100.0 * std::abs(*line.Z - truth) / truth);
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    const double worst = errors.back();
    std::cout << mode << ": " << errors.size() << " frames, median error " << median << " %, worst "
              << worst << " %" << std::endl;
    EXPECT_LE(median, 1.0);
    EXPECT_LE(worst, 3.0);
  }
}

}  // namespace

}  // namespace stereo
