// objectdepth --track on plates rendered by scenegen before its textured wall: a box 40 % larger
// than a plate gives the plate's depth, not the wall's, and a plate that slides across the image
// is followed in every frame.

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"
#include "stereo/calib/calibration.hpp"

namespace stereo {

namespace {

using Fields = objecttest::Row;

// The box round a plate of width x height mm at depth centred on pixel, grown so that its area
// is `area` times the plate's; f is the rectified focal length (px).
std::string boxAround(cv::Point pixel, double width, double height, double depth, double f,
                      double area) {
  const double grow = std::sqrt(area);
  const int w = static_cast<int>(std::lround(width * f / depth * grow));
  const int h = static_cast<int>(std::lround(height * f / depth * grow));
  return std::to_string(pixel.x - w / 2) + "," + std::to_string(pixel.y - h / 2) + "," +
         std::to_string(w) + "," + std::to_string(h);
}

double focalOf(const std::string& folder) {
  cv::FileStorage storage(folder + "/Data/Calibracion.yml", cv::FileStorage::READ);
  cv::Mat Q;
  storage["Q"] >> Q;
  return Q.at<double>(2, 3);
}

e2e::Completed render(const std::string& folder, std::vector<std::string> args) {
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", folder};
  generate.args.insert(generate.args.end(), args.begin(), args.end());
  return e2e::run(generate, 240);
}

struct BoxCase {
  const char* name;
  const char* plate;  // --plate: hue,width,height,depth,column,row
  cv::Point centre;
  double width, height, depth;
};

// The wall is at about 2150 mm behind each.
const BoxCase kBoxes[] = {
    {"plate at 1.2 m", "100,200,150,1200,320,240", {320, 240}, 200, 150, 1200},
    {"plate at 0.8 m, off centre", "40,160,200,800,220,300", {220, 300}, 160, 200, 800},
    {"small plate at 1.6 m", "150,150,150,1600,420,180", {420, 180}, 150, 150, 1600},
};

TEST(ObjectdepthTrack, BoxLargerThanThePlateGivesThePlatesDepthNotTheWalls) {
  for (const BoxCase& c : kBoxes) {
    SCOPED_TRACE(c.name);
    e2e::TempDir folder;
    ASSERT_EQ(render(folder.path(), {"--frames", "2", "--plate", c.plate}).status, 0);
    const std::string box =
        boxAround(c.centre, c.width, c.height, c.depth, focalOf(folder.path()), 1.4);
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work",
                                               {"--no-window", "--frames", "2", "--track", box},
                                               nullptr, false),
                 120);
    ASSERT_EQ(done.status, 0) << done.out;
    const std::vector<Fields> lines = objecttest::rowsOfKind(done.out, "box");
    ASSERT_EQ(lines.size(), 2u) << done.out;
    for (const Fields& line : lines) {
      SCOPED_TRACE(box + ": " + done.out);
      ASSERT_EQ(line.at("found"), "1");
      EXPECT_EQ(line.at("object"), "box1");
      EXPECT_EQ(line.at("reason"), "");
      const double z = std::stod(line.at("Z_mm"));
      const double width = std::stod(line.at("width_mm"));
      const double height = std::stod(line.at("height_mm"));
      std::cout << c.name << ": Z " << z << " mm against " << c.depth << ", " << width << " x "
                << height << " mm against " << c.width << " x " << c.height << std::endl;
      EXPECT_NEAR(z, c.depth, 0.01 * c.depth);
      // The size is that of the points at the plate's depth, edge to edge with each edge at its
      // own depth, without what the matcher carries onto the wall beside the plate (measureBox):
      // 164.1 x 204 mm for the 160 x 200 mm plate at 0.8 m, 144.1 x 156.5 mm for the 150 mm
      // plate at 1.6 m (45 px wide); 166.4 mm wide before the matcher's spill was taken off.
      EXPECT_NEAR(width, c.width, 0.12 * c.width);
      EXPECT_NEAR(height, c.height, 0.12 * c.height);
    }
  }
}

// 20 frames, the plate's centre moving 240 px to the right: the box follows it in every frame.
TEST(ObjectdepthTrack, SlidingPlateFollowedInEveryFrame) {
  constexpr int kFrames = 20;
  e2e::TempDir folder;
  ASSERT_EQ(render(folder.path(), {"--frames", std::to_string(kFrames), "--plate",
                                   "100,200,150,1200,200,240", "--plate-slide", "240"})
                .status,
            0);
  std::vector<int> truthColumns;
  {
    std::istringstream truth(e2e::readFile(folder.path() + "/track_truth.csv"));
    std::string line;
    std::getline(truth, line);
    ASSERT_EQ(line, "frame,plate,x,y,width_mm,height_mm,depth_mm");
    while (std::getline(truth, line)) {
      truthColumns.push_back(std::stoi(objecttest::csvFields(line).at(2)));
    }
  }
  ASSERT_EQ(truthColumns.size(), static_cast<std::size_t>(kFrames));
  const std::string box = boxAround({200, 240}, 200, 150, 1200, focalOf(folder.path()), 1.4);
  const e2e::Completed done = e2e::run(
      objecttest::objectdepthLaunch(
          folder.path() + "/work",
          {"--no-window", "--frames", std::to_string(kFrames), "--track", box}, nullptr, false),
      120);
  ASSERT_EQ(done.status, 0) << done.out;
  const std::vector<Fields> lines = objecttest::rowsOfKind(done.out, "box");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kFrames)) << done.out;
  double worstColumn = 0, worstDepth = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    const Fields& line = lines[frame];
    SCOPED_TRACE("frame " + std::to_string(frame) + ": " + done.out);
    EXPECT_EQ(line.at("frame"), std::to_string(frame));
    ASSERT_EQ(line.at("found"), "1");
    const double column = std::stod(line.at("x_px"));
    const double z = std::stod(line.at("Z_mm"));
    worstColumn = std::max(worstColumn, std::abs(column - truthColumns[frame]));
    worstDepth = std::max(worstDepth, std::abs(z - 1200.0) / 12.0);
    EXPECT_NEAR(column, truthColumns[frame], 6.0);
    EXPECT_NEAR(z, 1200.0, 12.0);
  }
  std::cout << "sliding plate: worst centre " << worstColumn << " px, worst Z " << worstDepth
            << " %" << std::endl;
}

TEST(ObjectdepthTrack, BoxOutsideTheImageOrMalformedIsRefused) {
  e2e::TempDir folder;
  ASSERT_EQ(render(folder.path(), {"--frames", "1", "--plate", "100,200,150,1200,320,240"}).status,
            0);
  const struct {
    const char* box;
    const char* line;
  } cases[] = {
      {"600,400,100,100",
       "ERROR en la opcion --track: el recuadro 600,400,100,100 se sale de la imagen de 640x480 "
       "px; se acepta uno dentro de ella\n"},
      {"10,10,4,40", nullptr},
      {"10,10,40", nullptr},
      {"-1,10,40,40", nullptr},
  };
  for (const auto& c : cases) {
    const e2e::Completed done =
        e2e::run(objecttest::objectdepthLaunch(folder.path() + "/work",
                                               {"--no-window", "--frames", "1", "--track", c.box},
                                               nullptr, false),
                 60);
    EXPECT_EQ(done.status, 2) << c.box << ": " << done.out;
    if (c.line != nullptr) {
      EXPECT_EQ(done.out, c.line);
    } else {
      EXPECT_NE(done.out.find("de al menos 8 de lado"), std::string::npos) << done.out;
    }
  }
}

}  // namespace

}  // namespace stereo

namespace stereo {

namespace {

// A rectangle dragged in "Objeto" round a plate: the box is followed and its lines give the
// plate's depth, as --track does.
TEST(ObjectdepthTrack, BoxDraggedInTheWindowIsMeasured) {
  e2e::TempDir folder;
  ASSERT_EQ(render(folder.path(), {"--frames", "4", "--plate", "100,200,150,1200,320,240"}).status,
            0);
  StereoCalibration calibration;
  ASSERT_TRUE(loadCalibration(calibration, folder.path() + "/Data/Calibracion.yml"));
  const cv::Mat raw = cv::imread(folder.path() + "/rec/left_0000.png");
  cv::Mat rectified;
  cv::remap(raw, rectified, calibration.map_l1, calibration.map_l2, cv::INTER_LINEAR);
  e2e::VirtualDisplay display;
  // --markers puts the finders' columns in the header; the scene has no marker.
  e2e::Process program(
      objecttest::objectdepthLaunch(folder.path() + "/work", {"--markers", "4X4_50"}, &display));
  const auto window = e2e::waitForWindow(display, "Objeto", 60);
  ASSERT_TRUE(window.has_value()) << program.output();
  const auto origin = e2e::waitForImage(display, *window, rectified, 60);
  ASSERT_TRUE(origin.has_value()) << "the rectified left image is not shown in Objeto";
  const double f = calibration.Q.at<double>(2, 3);
  const std::vector<std::string> box =
      objecttest::csvFields(boxAround({320, 240}, 200, 150, 1200, f, 1.4));
  const cv::Point from(std::stoi(box[0]), std::stoi(box[1]));
  const cv::Point to = from + cv::Point(std::stoi(box[2]), std::stoi(box[3]));
  e2e::drag(display, *window, *origin + from, *origin + to);
  ASSERT_TRUE(program.waitForOutput(",box1,", 60)) << program.output();
  // Two turns more, so that the box is followed, not only started: with no colour object and no
  // marker in the scene, every line after the header is the box's.
  const std::string output = program.output();
  const std::size_t lineStart = output.rfind('\n', output.find(",box1,")) + 1;
  const int firstTurn = std::stoi(output.substr(lineStart));
  ASSERT_TRUE(program.waitForOutput("\n" + std::to_string(firstTurn + 2) + ",", 60))
      << program.output();
  e2e::sendKey(display, *window, "Escape");
  EXPECT_EQ(program.waitExit(30), 0);
  const std::vector<Fields> lines = objecttest::rowsOfKind(program.output(), "box");
  ASSERT_GE(lines.size(), 2u) << program.output();
  for (const Fields& line : lines) {
    ASSERT_EQ(line.at("found"), "1") << program.output();
    EXPECT_NEAR(std::stod(line.at("Z_mm")), 1200.0, 12.0) << program.output();
  }
}

}  // namespace

}  // namespace stereo
