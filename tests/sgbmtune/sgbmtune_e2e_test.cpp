// sgbmtune end to end: the real tool under its own virtual display on the held-plate scene, its
// sliders dragged and keyed, its keys and clicks, then clickdepth on the settings it saved.

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "disparity.hpp"
#include "e2e_support.hpp"
#include "matcher_sliders.hpp"
#include "tuning_scene.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSliderCount = 10;
// Slider rows of "Parametros SGBM", top to bottom.
constexpr int kSadWindowSizeRow = 2;
constexpr int kUniquenessRatioRow = 7;
// Long enough for several turns of the tool (a turn takes well under a second).
// Turns a program is left to run where a line or a change would have come by then: each reads
// one recorded pair.
constexpr int kSeveralTurns = 5;

void xdotool(const e2e::VirtualDisplay& display, const std::vector<std::string>& args) {
  e2e::Launch launch;
  launch.program = "/usr/bin/xdotool";
  launch.args = args;
  launch.display = &display;
  ASSERT_EQ(e2e::run(launch, 20).status, 0);
}

// Focuses the window and types the keys (X names) in one go.
void sendKeys(const e2e::VirtualDisplay& display, unsigned long window,
              const std::vector<std::string>& keys) {
  xdotool(display, {"windowfocus", "--sync", std::to_string(window)});
  std::vector<std::string> args = {"key", "--window", std::to_string(window)};
  args.insert(args.end(), keys.begin(), keys.end());
  xdotool(display, args);
}

std::optional<double> lastDepth(const std::string& output) {
  static const std::regex form(R"(Depth: \[([^,]+), 0, 0, 0\] mm)");
  std::optional<double> depth;
  for (std::sregex_iterator it(output.begin(), output.end(), form), end; it != end; ++it) {
    depth = std::stod((*it)[1]);
  }
  return depth;
}

class SgbmtuneWindows : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new tunetest::TuningScene(1200); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  struct Windows {
    unsigned long map = 0;
    unsigned long sliders = 0;
    cv::Point mapPlace;              // where the map lies in the map window
    std::vector<cv::Point> grooves;  // of the ten sliders, top to bottom
  };

  // Waits for both windows, moves the sliders below the map, finds the map of these settings and
  // the grooves of the sliders.
  void findWindows(e2e::Process& tool, const StereoParams& shown, Windows& windows) {
    const auto map = e2e::waitForWindow(display, "Disparidad", 60);
    const auto sliders = e2e::waitForWindow(display, "Parametros SGBM", 60);
    ASSERT_TRUE(map && sliders) << tool.output();
    windows.map = *map;
    windows.sliders = *sliders;
    xdotool(display, {"windowmove", "--sync", std::to_string(windows.sliders), "0", "640"});
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (windows.grooves.size() != kSliderCount && Clock::now() < deadline) {
      windows.grooves = e2e::sliderGrooves(e2e::screenshot(display, windows.sliders));
    }
    ASSERT_EQ(windows.grooves.size(), static_cast<std::size_t>(kSliderCount));
    const cv::Mat expected = scene.shownMap(shown);
    const auto shownBy = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < shownBy) {
      if (const auto place = e2e::locateImage(e2e::screenshot(display, windows.map), expected)) {
        windows.mapPlace = *place;
        return;
      }
    }
    FAIL() << "the map of the starting settings is not shown: " << tool.output();
  }

  // Whether the map window shows this map at the place found before, within the deadline.
  bool waitUntilShown(const Windows& windows, const cv::Mat& map, double seconds) const {
    const cv::Rect place(windows.mapPlace, map.size());
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      const cv::Mat shot = e2e::screenshot(display, windows.map);
      if ((cv::Rect(cv::Point(0, 0), shot.size()) & place) != place) {
        continue;
      }
      cv::Mat shown;
      cv::cvtColor(shot(place), shown, cv::COLOR_BGR2GRAY);
      if (e2e::meanSquaredDifference(shown, map) <= 4.0) {
        return true;
      }
    }
    return false;
  }

  cv::Mat currentMap(const Windows& windows) const {
    const cv::Mat shot = e2e::screenshot(display, windows.map);
    cv::Mat shown;
    cv::cvtColor(shot(cv::Rect(windows.mapPlace, cv::Size(640, 480))), shown, cv::COLOR_BGR2GRAY);
    return shown;
  }

  void expectNothingOfOursOnStandardError(const std::string& errors) const {
    EXPECT_EQ(errors.find("deprecated"), std::string::npos) << errors;
    EXPECT_TRUE(e2e::foreignErrorLines(errors).empty()) << errors;
  }

  static tunetest::TuningScene* shared_;
  tunetest::TuningScene scene{*shared_};
  e2e::VirtualDisplay display;
};

tunetest::TuningScene* SgbmtuneWindows::shared_ = nullptr;

// A drag of the uniqueness slider and a block size set with the keys change the map; s saves
// exactly the settings the map is made with, and clickdepth then measures with them.
TEST_F(SgbmtuneWindows, DraggedSettingsAreSavedAndClickdepthMeasuresWithThem) {
  const StereoParams start = scene.params();
  e2e::Process tool(scene.launch("sgbmtune", &display));
  Windows windows;
  findWindows(tool, start, windows);
  if (HasFatalFailure()) {
    return;
  }
  const cv::Mat startMap = scene.shownMap(start);

  // Drag the uniqueness handle (just left of the white groove) far to the right.
  const cv::Point groove = windows.grooves[kUniquenessRatioRow];
  e2e::drag(display, windows.sliders, groove - cv::Point(8, 0), groove + cv::Point(300, 0));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (e2e::meanSquaredDifference(currentMap(windows), startMap) <= 16.0 &&
         Clock::now() < deadline) {
  }
  ASSERT_GT(e2e::meanSquaredDifference(currentMap(windows), startMap), 16.0)
      << "the drag did not change the map";

  // Block size: a click in the groove hands the slider the keyboard; Home is size 1, three steps
  // right size 7.
  e2e::click(display, windows.sliders, windows.grooves[kSadWindowSizeRow].x + 20,
             windows.grooves[kSadWindowSizeRow].y);
  sendKeys(display, windows.sliders, {"Home", "Right", "Right", "Right"});
  ASSERT_TRUE(e2e::waitForBytesRead(tool, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
  e2e::sendKey(display, windows.map, "s");
  ASSERT_TRUE(tool.waitForOutput("Guardado ../Data/ParametrosStereo.xml: ", 30)) << tool.output();

  StereoParams saved;
  ASSERT_TRUE(loadStereoParams(saved, scene.data("ParametrosStereo.xml")));
  EXPECT_EQ(saved.SADWindowSize, 7);
  EXPECT_GT(saved.uniquenessRatio, start.uniquenessRatio);
  StereoParams othersKept = saved;
  othersKept.SADWindowSize = start.SADWindowSize;
  othersKept.uniquenessRatio = start.uniquenessRatio;
  EXPECT_EQ(describeParams(othersKept), describeParams(start));
  // The console line names the saved values, and the map shown is the one they give.
  EXPECT_NE(tool.output().find("Guardado ../Data/ParametrosStereo.xml: " + describeParams(saved)),
            std::string::npos)
      << tool.output();
  const cv::Mat savedMap = scene.shownMap(saved);
  ASSERT_GT(e2e::meanSquaredDifference(savedMap, startMap), 16.0);
  EXPECT_TRUE(waitUntilShown(windows, savedMap, 20)) << "the map shown is not the saved settings'";

  e2e::sendKey(display, windows.map, "Escape");
  ASSERT_EQ(tool.waitExit(30), 0);
  EXPECT_NE(tool.output().find("\nFin: no hay cambios sin guardar\n"), std::string::npos)
      << tool.output();
  expectNothingOfOursOnStandardError(tool.errors());

  // clickdepth reads the saved file: its map is the saved settings' map, and it measures.
  e2e::Process clickdepth(scene.launch("clickdepth", &display));
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  std::optional<cv::Point> place;
  const auto shownBy = Clock::now() + std::chrono::seconds(60);
  while (!place && Clock::now() < shownBy) {
    place = e2e::locateImage(e2e::screenshot(display, *final), savedMap);
  }
  ASSERT_TRUE(place.has_value()) << "clickdepth does not show the saved settings' map";
  const std::vector<e2e::ScenePoint> truth = e2e::readSceneTruth(scene.root() + "/truth.csv", 0);
  const cv::Point centre = truth.front().pixel;
  e2e::click(display, *final, place->x + centre.x, place->y + centre.y);
  ASSERT_TRUE(clickdepth.waitForOutput("Depth: ", 30)) << clickdepth.output();
  const auto depth = lastDepth(clickdepth.output());
  ASSERT_TRUE(depth.has_value()) << clickdepth.output();
  EXPECT_NEAR(*depth, truth.front().depthMm, 0.01 * truth.front().depthMm);
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
}

// The block slider's last position is a size that must not reach the matcher: the tool says so,
// keeps running on the last accepted settings, saves those, and Esc names what is unsaved.
TEST_F(SgbmtuneWindows, RefusedBlockSizeNeverReachesTheMatcher) {
  const StereoParams start = scene.params();
  e2e::Process tool(scene.launch("sgbmtune", &display));
  Windows windows;
  findWindows(tool, start, windows);
  if (HasFatalFailure()) {
    return;
  }
  StereoParams accepted = start;
  accepted.SADWindowSize = 1;
  const cv::Mat acceptedMap = scene.shownMap(accepted);
  ASSERT_GT(e2e::meanSquaredDifference(acceptedMap, scene.shownMap(start)), 16.0);

  e2e::click(display, windows.sliders, windows.grooves[kSadWindowSizeRow].x + 20,
             windows.grooves[kSadWindowSizeRow].y);
  sendKeys(display, windows.sliders, {"Home"});
  ASSERT_TRUE(waitUntilShown(windows, acceptedMap, 30)) << tool.output();
  sendKeys(display, windows.sliders, {"End"});
  ASSERT_TRUE(tool.waitForOutput(
      "RECHAZADO: SADWindowSize vale 481 y el bloque no cabe en la imagen de 640x480; se acepta "
      "un tamano impar de 1 a 479; siguen en uso los ultimos ajustes aceptados\n",
      30))
      << tool.output();
  ASSERT_TRUE(e2e::waitForBytesRead(tool, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
  ASSERT_TRUE(tool.running()) << tool.output();
  EXPECT_TRUE(waitUntilShown(windows, acceptedMap, 5)) << "the map is no longer the last good one";

  e2e::sendKey(display, windows.map, "s");
  ASSERT_TRUE(tool.waitForOutput("Guardado ", 30)) << tool.output();
  StereoParams saved;
  ASSERT_TRUE(loadStereoParams(saved, scene.data("ParametrosStereo.xml")));
  EXPECT_EQ(describeParams(saved), describeParams(accepted));

  // One more accepted change, left unsaved.
  sendKeys(display, windows.sliders, {"Home", "Right"});
  StereoParams unsaved = accepted;
  unsaved.SADWindowSize = 3;
  ASSERT_TRUE(waitUntilShown(windows, scene.shownMap(unsaved), 30)) << tool.output();
  e2e::sendKey(display, windows.map, "Escape");
  ASSERT_EQ(tool.waitExit(30), 0);
  const std::string output = tool.output();
  EXPECT_EQ(output.substr(output.rfind("Fin")),
            "Fin: quedan cambios sin guardar en ../Data/ParametrosStereo.xml: SADWindowSize 1 -> "
            "3\n");
  expectNothingOfOursOnStandardError(tool.errors());
}

// A left click measures the plate as clickdepth does; p exports the frame shown, numbered on.
TEST_F(SgbmtuneWindows, ClickMeasuresAndPExportsTheFrameShown) {
  const StereoParams start = scene.params();
  e2e::Process tool(scene.launch("sgbmtune", &display, {"--out", "otros.xml"}));
  Windows windows;
  findWindows(tool, start, windows);
  if (HasFatalFailure()) {
    return;
  }
  const std::vector<e2e::ScenePoint> truth = e2e::readSceneTruth(scene.root() + "/truth.csv", 0);
  for (const e2e::ScenePoint& point : truth) {
    SCOPED_TRACE(point.name);
    const std::size_t before = tool.output().size();
    e2e::click(display, windows.map, windows.mapPlace.x + point.pixel.x,
               windows.mapPlace.y + point.pixel.y);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!lastDepth(tool.output().substr(before)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto depth = lastDepth(tool.output().substr(before));
    ASSERT_TRUE(depth.has_value()) << tool.output();
    EXPECT_NEAR(*depth, point.depthMm, 0.02 * point.depthMm);
  }

  for (const char* number : {"0000", "0001"}) {
    SCOPED_TRACE(number);
    e2e::sendKey(display, windows.map, "p");
    const std::string line = std::string("Exportado: nube_") + number + ".ply (";
    ASSERT_TRUE(tool.waitForOutput(line, 30)) << tool.output();
    EXPECT_NE(tool.output().find(std::string("profundidad_") + number + ".png, izquierda_" +
                                 number + ".png\n"),
              std::string::npos);
    const cv::Mat depth =
        cv::imread(scene.work() + "/profundidad_" + number + ".png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(depth.type(), CV_16UC1);
    EXPECT_NEAR(depth.at<std::uint16_t>(truth.front().pixel), truth.front().depthMm,
                0.01 * truth.front().depthMm);
  }
  e2e::sendKey(display, windows.map, "Escape");
  ASSERT_EQ(tool.waitExit(30), 0);
  EXPECT_NE(tool.output().find("\nFin: no hay cambios sin guardar\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(scene.work() + "/otros.xml"));
  expectNothingOfOursOnStandardError(tool.errors());
}

}  // namespace
