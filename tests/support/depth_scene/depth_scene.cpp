/*
 * Gives depth tests a rendered scene whose true depths are known, and the means to hold a
 * program's console and status bar against it. Building the folder renders the scene and keeps its
 * truth points; from the same images, the expected maps are computed inside the test process,
 * while a launch describes running the real program on them. Environment variables tie the left
 * and right images to device numbers in both cases. The parsers turn the two printed forms of a
 * depth into numbers, so that each click can be checked in both places.
 */
#include "depth_scene.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "maskdepth/maskdepth_turn.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "stereo/measure/grey_scale.hpp"

namespace stereo {

namespace depthtest {
namespace {

namespace fs = std::filesystem;

// Keyed by point name: if a name came twice, the later row would replace the earlier one.
std::map<std::string, ProbePoint> readTruth(const std::string& path) {
  std::map<std::string, ProbePoint> points;
  for (const e2e::ScenePoint& point : e2e::readSceneTruth(path, 0)) {
    points[point.name] = ProbePoint{point.pixel, point.depthMm};
  }
  return points;
}

}  // namespace

SceneFolder::SceneFolder() {
  e2e::renderScene(root(), {"--frames", "2", "--depth", std::to_string(kObjectDepthMm)}, 120);
  points_ = readTruth(root() + "/truth.csv");
  // Checked here so that a scene without its main point fails at construction, not later in a
  // lookup.
  if (points_.count("object") == 0) {
    throw std::runtime_error("truth.csv has no object point");
  }
}

// Throws std::out_of_range for a name that truth.csv does not have.
ProbePoint SceneFolder::truth(const std::string& point) const {
  return points_.at(point);
}

// recordedLeft is the device that replays the left images, rigLeft the one the rig opens as its
// left camera. Both must be 0 or 1, as the other device is 1 minus it. With 1 and 0, the rig's
// left camera delivers the right images.
ShownMaps SceneFolder::shownMaps(int recordedLeft, int rigLeft) const {
  // The last argument overwrites what an earlier call set; both variables stay set in the test
  // process after the return.
  setenv(cameraVariableName(recordedLeft).c_str(), (root() + "/rec/left_%04d.png").c_str(), 1);
  setenv(cameraVariableName(1 - recordedLeft).c_str(), (root() + "/rec/right_%04d.png").c_str(), 1);
  StereoCalibration calibration;
  StereoParams params;
  ColorFilter filter;
  if (!loadCalibration(calibration, data("Calibracion.yml")) ||
      !loadStereoParams(params, data("ParametrosStereo.xml")) ||
      !loadColorFilter(filter, data("ColorDetecta.xml"))) {
    throw std::runtime_error("the scene's configuration does not load");
  }
  StereoRig rig;
  StereoFrame frame;
  if (!rig.open(rigLeft, 1 - rigLeft) || !rig.acquire(calibration, frame)) {
    throw std::runtime_error("the scene's recording does not replay");
  }
  ShownMaps maps;
  const MaskdepthView view =
      maskdepthTurn(frame, filter, params, makeElement(), calibration.Q, showNowhere);
  maps.izquierda = frame.frameIzdaRect;
  maps.disp8 = view.disp8;
  maps.mapaDispFil = view.mapaDispFil;
  maps.greyScale = greyScaleText(view.greys, calibration.Q);
  return maps;
}

// The image paths are relative to the working directory set here. The result keeps a pointer to
// the display, which must outlive it.
e2e::Launch SceneFolder::launch(const std::string& program, int leftDevice,
                                const e2e::VirtualDisplay& display) const {
  e2e::Launch l;
  l.program = e2e::binPath(program);
  l.workdir = work();
  l.env = {{cameraVariableName(leftDevice), "../rec/left_%04d.png"},
           {cameraVariableName(1 - leftDevice), "../rec/right_%04d.png"},
           {"STEREO_CAMERA_LOOP", "1"}};
  l.display = &display;
  return l;
}

// Succeeds once there are more than `before` depth lines: with 2 before, it waits for the third.
// The output is looked at before the deadline, so a line already there counts even with zero
// seconds.
bool waitForDepthLineAfter(e2e::Process& program, std::size_t before, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (depthLines(program.output()).size() <= before) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::optional<StatusReading> parseDepthStatus(const std::string& text) {
  // "Profundidad en (320, 240): 850.5 mm; gris x" gives pixel (320, 240), depth 850.5 and grey
  // text "gris x". The whole text must match, so a bar that still shows the hint gives nullopt;
  // "sin datos" matches but leaves the depth empty.
  static const std::regex form(
      R"(Profundidad en \((\d+), (\d+)\): (?:([0-9]+\.[0-9]) mm|(sin datos))(?:; (gris .*))?)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) {
    return std::nullopt;
  }
  StatusReading reading;
  reading.pixel = cv::Point(std::stoi(match[1]), std::stoi(match[2]));
  if (match[3].matched) {
    reading.depthMm = std::stod(match[3]);
  }
  // Without a grey part the group is unmatched and converts to an empty string.
  reading.greyScale = match[5];
  return reading;
}

namespace {

// Reads the status bar until it speaks of the pixel (the turn after a click may not have painted
// it yet); the last text read when the deadline passes first.
std::string waitForStatusAt(const e2e::VirtualDisplay& display, unsigned long window, int statusTop,
                            cv::Point pixel, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    const std::string text = e2e::statusBarText(display, window, statusTop);
    const auto reading = parseDepthStatus(text);
    if ((reading && reading->pixel == pixel) || std::chrono::steady_clock::now() > deadline) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

// Call it before anything is clicked, since the bar must still show the hint. A failed ASSERT
// returns from this function only, skipping the remaining clicks while the calling test goes on.
void expectStatusBarFollowsTheConsole(e2e::Process& program, const e2e::VirtualDisplay& display,
                                      unsigned long window, cv::Point origin, int statusTop,
                                      const std::string& hint, const std::string& greyScale,
                                      const std::vector<StatusCase>& clicks) {
  EXPECT_EQ(e2e::statusBarText(display, window, statusTop), hint + "; " + greyScale);
  for (const StatusCase& c : clicks) {
    SCOPED_TRACE(c.name);
    // Counted before the click, or a quick answer would be included and the wait would look for
    // one line too many. It is also the index of the new line.
    const std::size_t before = depthLines(program.output()).size();
    e2e::click(display, window, origin.x + c.pixel.x, origin.y + c.pixel.y);
    ASSERT_TRUE(waitForDepthLineAfter(program, before, 30)) << program.output();
    const auto console = parseDepthLine(depthLines(program.output())[before]);
    ASSERT_TRUE(console.has_value()) << program.output();

    const std::string text = waitForStatusAt(display, window, statusTop, c.pixel, 20);
    const auto status = parseDepthStatus(text);
    ASSERT_TRUE(status.has_value()) << "status bar: " << text;
    EXPECT_EQ(status->pixel, c.pixel) << "status bar: " << text;
    EXPECT_EQ(status->greyScale, greyScale) << "status bar: " << text;
    if (c.measured) {
      ASSERT_TRUE(status->depthMm.has_value()) << "status bar: " << text;
      // Each rounds the same mean: the status bar to one decimal (0.05), the console to six
      // significant digits (0.005 for the scene's depths of four digits before the point).
      EXPECT_NEAR(*status->depthMm, *console, 0.0551) << "status bar: " << text;
    } else {
      EXPECT_EQ(*console, kMissingDepth);
      EXPECT_FALSE(status->depthMm.has_value()) << "status bar: " << text;
    }
  }
}

// Rewrites the calibration with its four rectification maps only, so Q is gone. Loading must come
// first because opening for writing empties the file; the storage's destructor finishes it on
// return.
void dropDepthMatrix(const std::string& calibrationPath) {
  StereoCalibration calibration;
  if (!loadCalibration(calibration, calibrationPath)) {
    throw std::runtime_error("calibration does not load: " + calibrationPath);
  }
  cv::FileStorage storage(calibrationPath, cv::FileStorage::WRITE);
  storage << "map_l1" << calibration.map_l1 << "map_l2" << calibration.map_l2 << "map_r1"
          << calibration.map_r1 << "map_r2" << calibration.map_r2;
}

// "Depth: [850.5, 0, 0, 0] mm" gives 850.5. Any other shape of line gives nullopt, but text before
// the comma that is not a number makes stod throw.
std::optional<double> parseDepthLine(const std::string& line) {
  static const std::regex form("Depth: \\[([^,]+), 0, 0, 0\\] mm");
  std::smatch match;
  if (!std::regex_match(line, match, form)) {
    return std::nullopt;
  }
  return std::stod(match[1]);
}

// Keeps the printed order and skips all other output, so an index here counts depth lines alone.
std::vector<std::string> depthLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Depth: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace depthtest

}  // namespace stereo
