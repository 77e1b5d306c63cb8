// sgbmtune end to end: the real tool under its own virtual display on the held-plate scene, its
// sliders dragged and keyed, its keys and clicks, then clickdepth on the settings it saved.

#include <algorithm>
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

#include "e2e_support.hpp"
#include "sgbmtune/matcher_sliders.hpp"
#include "sgbmtune/penalty_follow.hpp"
#include "sgbmtune/settings_fit.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/measure/colour_view.hpp"
#include "tuning_scene.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSliderCount = 10;
// Slider rows of "Parametros SGBM", top to bottom.
constexpr int kNumDisparityRow = 1;
constexpr int kSadWindowSizeRow = 2;
constexpr int kP1Row = 3;
constexpr int kUniquenessRatioRow = 7;
// Long enough for several turns of the tool (a turn takes well under a second).
// Turns a program is left to run where a line or a change would have come by then: each reads
// one recorded pair.
constexpr int kSeveralTurns = 5;
// How long a view must stay the same to count as held: several turns of the live tool.
constexpr auto kHeldFor = std::chrono::milliseconds(2000);
// The end of what a first Esc on unsaved changes says.
const char* const kEscapeAsks = "; pulse Esc otra vez para salir sin guardarlos (s los guarda)\n";
constexpr int kPenaltyUnbounded = 1 << 30;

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

// The bad-pixel rate at 2 px in sgbmtune's status bar as OCR reads it ("mal >2 px 3.9 %").
std::optional<double> badAtTwoPixels(const std::string& status) {
  static const std::regex form(R"(mal .{1,2}2 px ([0-9]+[.,][0-9]) ?%)");
  std::smatch match;
  if (!std::regex_search(status, match, form)) {
    return std::nullopt;
  }
  std::string number = match[1];
  std::replace(number.begin(), number.end(), ',', '.');
  return std::stod(number);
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

  // The window of this title, waited for while the tool runs (up to 60 s): a tool that refused
  // its settings and ended shows none, and the test need not wait for it.
  std::optional<unsigned long> windowOf(e2e::Process& tool, const std::string& title) const {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (tool.running() && Clock::now() < deadline) {
      if (const auto window = e2e::waitForWindow(display, title, 1)) {
        return window;
      }
    }
    return e2e::waitForWindow(display, title, 0);
  }

  // Waits for both windows, moves the sliders below the map, finds the map of these settings and
  // the grooves of the sliders.
  void findWindows(e2e::Process& tool, const StereoParams& shown, Windows& windows) {
    const auto map = windowOf(tool, "Disparidad");
    const auto sliders = windowOf(tool, "Parametros SGBM");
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
      if (e2e::meanSquaredDifference(shot(place), map) <= 4.0) {
        return true;
      }
    }
    return false;
  }

  cv::Mat currentMap(const Windows& windows) const {
    const cv::Mat shot = e2e::screenshot(display, windows.map);
    return shot(cv::Rect(windows.mapPlace, cv::Size(640, 480 + kLegendHeight))).clone();
  }

  // Esc with unsaved changes asks once more; the second Esc leaves.
  void leaveWithUnsavedChanges(e2e::Process& tool, const Windows& windows) {
    e2e::sendKey(display, windows.map, "Escape");
    ASSERT_TRUE(tool.waitForOutput(kEscapeAsks, 30)) << tool.output();
    ASSERT_TRUE(tool.running());
    e2e::sendKey(display, windows.map, "Escape");
    ASSERT_EQ(tool.waitExit(30), 0);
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
// exactly the settings the map is made with, and clickdepth then measures with them. In mode
// CENSUS, the sample's: sgbmtune matches in it, and clickdepth, which reads the same file, in HH.
TEST_F(SgbmtuneWindows, DraggedSettingsAreSavedAndClickdepthMeasuresWithThem) {
  StereoParams start = scene.params();
  start.mode = kCensusMode;
  ASSERT_EQ(writeStereoParams(start, scene.data("ParametrosStereo.xml")), "");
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
  // The confirmation takes the key hints' place in the status bar.
  std::string status;
  const auto confirmedBy = Clock::now() + std::chrono::seconds(20);
  do {
    status = e2e::statusBarText(display, windows.map, windows.mapPlace.y + 480 + kLegendHeight);
  } while (status.find("Guardado") == std::string::npos && Clock::now() < confirmedBy);
  EXPECT_NE(status.find("Guardado"), std::string::npos) << "status bar: " << status;
  EXPECT_EQ(status.find("Teclas:"), std::string::npos) << "status bar: " << status;

  StereoParams saved;
  ASSERT_TRUE(loadStereoParams(saved, scene.data("ParametrosStereo.xml")));
  EXPECT_EQ(saved.SADWindowSize, 7);
  EXPECT_EQ(saved.mode, kCensusMode);
  EXPECT_GT(saved.uniquenessRatio, start.uniquenessRatio);
  // P1 and P2 followed the block's area, from 5 to 7.
  EXPECT_EQ(saved.P1, scaledPenalty(start.P1, 5, 7, kPenaltyUnbounded));
  EXPECT_EQ(saved.P2, scaledPenalty(start.P2, 5, 7, kPenaltyUnbounded));
  StereoParams othersKept = saved;
  othersKept.SADWindowSize = start.SADWindowSize;
  othersKept.uniquenessRatio = start.uniquenessRatio;
  othersKept.P1 = start.P1;
  othersKept.P2 = start.P2;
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
  const cv::Mat savedGreyMap = scene.greyMap(saved);
  e2e::Process clickdepth(scene.launch("clickdepth", &display));
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  std::optional<cv::Point> place;
  const auto shownBy = Clock::now() + std::chrono::seconds(60);
  while (!place && Clock::now() < shownBy) {
    place = e2e::locateImage(e2e::screenshot(display, *final), savedGreyMap);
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
// keeps running on the last accepted settings, saves those, and Esc names what is unsaved. In
// mode HH, whose blocks go from 1 to the image's size (the census matcher's sizes, 3 to 9, are
// refused before the matcher by the tuning refusal's own rule).
TEST_F(SgbmtuneWindows, RefusedBlockSizeNeverReachesTheMatcher) {
  StereoParams start = scene.params();
  start.mode = cv::StereoSGBM::MODE_HH;
  ASSERT_EQ(writeStereoParams(start, scene.data("ParametrosStereo.xml")), "");
  e2e::Process tool(scene.launch("sgbmtune", &display));
  Windows windows;
  findWindows(tool, start, windows);
  if (HasFatalFailure()) {
    return;
  }
  StereoParams accepted = start;
  accepted.SADWindowSize = 1;
  accepted.P1 = scaledPenalty(start.P1, 5, 1, kPenaltyUnbounded);  // following the block
  accepted.P2 = scaledPenalty(start.P2, 5, 1, kPenaltyUnbounded);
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
  unsaved.P1 = scaledPenalty(start.P1, 5, 3, kPenaltyUnbounded);
  unsaved.P2 = scaledPenalty(start.P2, 5, 3, kPenaltyUnbounded);
  ASSERT_TRUE(waitUntilShown(windows, scene.shownMap(unsaved), 30)) << tool.output();
  leaveWithUnsavedChanges(tool, windows);
  const std::string output = tool.output();
  EXPECT_EQ(output.substr(output.rfind("Fin")),
            "Fin: quedan cambios sin guardar en ../Data/ParametrosStereo.xml: SADWindowSize 1 -> "
            "3, P1 2 -> 18, P2 64 -> 576\n");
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

// The keys of the map window, pressed in the real window, one table row a sequence of steps.
// Each step sends keys (to the map, or to a slider after a click in its groove), then waits for
// a console line; the map shown is checked against the settings the tool saved where a row says
// so, and every row ends with the tool leaving with status 0.
struct KeyStep {
  int sliderRow;  // -1: the keys go to the map window
  std::vector<std::string> keys;
  std::string waitFor;        // a regular expression the console must then show ("" for none)
  bool savedIsShown = false;  // after it: the map shown is the saved settings'
};

struct KeyCase {
  const char* name;
  int fileBlock;   // the settings file's SADWindowSize (the scene's is 5)
  int fileMode;    // the settings file's mode (the scene's is CENSUS)
  bool withTruth;  // --truth
  std::vector<KeyStep> steps;
  const char* lastLine;  // what the tool says last
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

const char* const kSaved = R"(Guardado \.\./Data/ParametrosStereo\.xml: )";
const char* const kAsks = R"(; pulse Esc otra vez para salir sin guardarlos \(s los guarda\)\n)";

const KeyCase kKeyCases[] = {
    {"EscWithNothingUnsavedLeavesAtOnce",
     5,
     kCensusMode,
     false,
     {{-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
    // The uniqueness slider moved to 0 from the scene's 10.
    {"EscWithUnsavedChangesAsksOnceMore",
     5,
     kCensusMode,
     false,
     {{kUniquenessRatioRow, {"Home"}, ""},
      {-1,
       {"Escape"},
       std::string(R"(Quedan cambios sin guardar en \.\./Data/ParametrosStereo\.xml: )"
                   R"(uniquenessRatio 10 -> 0)") +
           kAsks},
      {-1, {"Escape"}, ""}},
     "Fin: quedan cambios sin guardar en ../Data/ParametrosStereo.xml: uniquenessRatio 10 -> 0\n"},
    {"SavingAfterTheQuestionLetsEscLeave",
     5,
     kCensusMode,
     false,
     {{kUniquenessRatioRow, {"Home"}, ""},
      {-1, {"Escape"}, kAsks},
      {-1, {"s"}, kSaved, true},
      {-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
    // The block from 5 to 7 (through whatever sizes the keys pass): P1 and P2 follow its area;
    // P1 moved by hand to 0 then stays there while P2 follows the block to 9.
    {"PenaltiesFollowTheBlockUnlessMovedByHand",
     5,
     kCensusMode,
     false,
     {{kSadWindowSizeRow,
       {"Home", "Right", "Right", "Right"},
       R"(-> 7: P1 \d+ -> 98, P2 \d+ -> 3136 \(P1 y P2 siguen el area del bloque\)\n)"},
      {kP1Row, {"Home"}, ""},
      {kSadWindowSizeRow,
       {"Home", "Right", "Right", "Right", "Right"},
       R"(-> 9: P1 se queda en 0 \(movido a mano\), P2 \d+ -> 5184 \(P1 y P2 siguen el area )"
       R"(del bloque\)\n)"},
      {-1,
       {"s"},
       std::string(kSaved) + R"(minDisparity 0, numDisparity 4 \(64 disparidades\), )" +
           R"(SADWindowSize 9, P1 0, P2 5184, )",
       true},
      {-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
    // The user's block of 25 in mode HH (the census matcher compares blocks up to 9): the fit
    // with the truth puts its settings on the sliders, unsaved until s.
    {"FitWithTruthIsShownAndUnsavedUntilS",
     25,
     cv::StereoSGBM::MODE_HH,
     true,
     {{-1, {"a"}, R"(Ajustando a la escena \(con la verdad: los menos pixeles malos a 2 px\))"},
      {-1, {}, "Ajuste terminado tras "},
      {-1, {"Escape"}, kAsks},
      {-1, {"s"}, kSaved, true},
      {-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
    {"FitWithoutTruthEndsOnSettingsInUse",
     25,
     cv::StereoSGBM::MODE_HH,
     false,
     {{-1, {"a"}, R"(Ajustando a la escena \(sin verdad: )"},
      {-1, {}, "Ajuste terminado tras "},
      {-1, {"s"}, kSaved, true},
      {-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
    // Esc during the fit stops it on the best so far; the tool goes on.
    {"EscStopsTheFit",
     25,
     cv::StereoSGBM::MODE_HH,
     true,
     {{-1, {"a"}, R"(Ajustando a la escena \(con la verdad)"},
      {-1, {"Escape"}, "Ajuste parado con Esc tras "},
      {-1, {"s"}, kSaved, true},
      {-1, {"Escape"}, ""}},
     "Fin: no hay cambios sin guardar\n"},
};

class SgbmtuneKeys : public SgbmtuneWindows, public testing::WithParamInterface<KeyCase> {
 protected:
  // After a fit: its last line names the changes from the start to the settings saved, and with
  // the truth they are the fit's own on the scene's pair.
  void expectTheFitWasSaved(const std::string& output, const StereoParams& start,
                            const StereoParams& saved, bool withTruth) const {
    const std::size_t end = output.find(" emparejamientos: ");
    if (end == std::string::npos) {
      return;  // no fit in this row
    }
    const std::string changes = describeChanges(start, saved);
    const std::string said = output.substr(end, output.find('\n', end) - end);
    EXPECT_EQ(said.find(changes.empty() ? std::string(" emparejamientos: ninguno mejoro")
                                        : " emparejamientos: " + changes + "; "),
              0u)
        << said;
    if (withTruth && output.find("Ajuste terminado") != std::string::npos) {
      const TruthMap truth = readTruthDisparity(scene.truth());
      const StereoFrame pair = scene.rectifiedPair();
      SettingsFit fit(pair.frameIzdaRect, pair.frameDchaRect, truth.disparity, start, 8000, 32000);
      while (!fit.done()) {
        fit.step();
      }
      EXPECT_EQ(describeParams(saved), describeParams(fit.best()));
    }
  }
};

TEST_P(SgbmtuneKeys, KeysOfTheMapWindow) {
  const KeyCase& c = GetParam();
  StereoParams start = scene.params();
  start.SADWindowSize = c.fileBlock;
  start.mode = c.fileMode;
  ASSERT_EQ(writeStereoParams(start, scene.data("ParametrosStereo.xml")), "");
  std::vector<std::string> args;
  if (c.withTruth) {
    args = {"--truth", scene.truth()};
  }
  e2e::Process tool(scene.launch("sgbmtune", &display, args));
  Windows windows;
  findWindows(tool, start, windows);
  if (HasFatalFailure()) {
    return;
  }
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    const KeyStep& step = c.steps[k];
    SCOPED_TRACE("step " + std::to_string(k));
    const std::size_t before = tool.output().size();
    if (step.sliderRow >= 0) {
      e2e::click(display, windows.sliders, windows.grooves[step.sliderRow].x + 20,
                 windows.grooves[step.sliderRow].y);
      sendKeys(display, windows.sliders, step.keys);
    } else if (!step.keys.empty()) {
      sendKeys(display, windows.map, step.keys);
    }
    if (!step.waitFor.empty()) {
      const std::regex expected(step.waitFor);
      const auto seen = [&] {
        const std::string output = tool.output();
        return std::regex_search(output.begin() + static_cast<std::ptrdiff_t>(before), output.end(),
                                 expected);
      };
      const auto deadline = Clock::now() + std::chrono::seconds(90);
      while (!seen() && Clock::now() < deadline && tool.running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_TRUE(seen()) << step.waitFor << " not in:\n" << tool.output().substr(before);
    } else if (step.sliderRow >= 0) {
      ASSERT_TRUE(e2e::waitForBytesRead(tool, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
    }
    if (step.savedIsShown) {
      StereoParams saved;
      ASSERT_TRUE(loadStereoParams(saved, scene.data("ParametrosStereo.xml")));
      expectTheFitWasSaved(tool.output(), start, saved, c.withTruth);
      EXPECT_NE(
          tool.output().find("Guardado ../Data/ParametrosStereo.xml: " + describeParams(saved)),
          std::string::npos);
      EXPECT_TRUE(waitUntilShown(windows, scene.shownMap(saved), 20))
          << "the map shown is not the saved settings': " << describeParams(saved);
    }
    if (k + 1 < c.steps.size()) {
      ASSERT_TRUE(tool.running()) << tool.output();
    }
  }
  ASSERT_EQ(tool.waitExit(30), 0) << tool.output();
  const std::string output = tool.output();
  EXPECT_EQ(output.substr(output.rfind("Fin")), c.lastLine);
  expectNothingOfOursOnStandardError(tool.errors());
}

INSTANTIATE_TEST_SUITE_P(Sgbmtune, SgbmtuneKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// --truth through the window: the key hints at start, then a range too short for the plate
// (0..15 px, the plate at 26.7 px) widened with the keys to the scene's 64 disparities, and the
// bad pixels at 2 px in the status bar fall with it. The plate's centre, clicked before, stays
// marked and is measured again: its depth in the status bar becomes the plate's.
TEST_F(SgbmtuneWindows, TruthScoresInTheStatusBarFallAsTheRangeWidens) {
  StereoParams shortRange = scene.params();
  const int sceneRange = shortRange.numDisparity;
  shortRange.numDisparity = 1;
  ASSERT_EQ(writeStereoParams(shortRange, scene.data("ParametrosStereo.xml")), "");
  e2e::Process tool(scene.launch("sgbmtune", &display, {"--truth", scene.truth()}));
  Windows windows;
  findWindows(tool, shortRange, windows);
  if (HasFatalFailure()) {
    return;
  }
  const int statusTop = windows.mapPlace.y + 480 + kLegendHeight;
  const auto readBad = [&](std::string& text) {
    text = e2e::statusBarText(display, windows.map, statusTop);
    return badAtTwoPixels(text);
  };
  std::string text;
  const std::optional<double> before = readBad(text);
  ASSERT_TRUE(before.has_value()) << "status bar: " << text;
  EXPECT_NE(text.find("Teclas: s guarda, p exporta, Espacio pausa"), std::string::npos) << text;
  EXPECT_GT(*before, 2.0) << "status bar: " << text;
  const std::vector<e2e::ScenePoint> truth = e2e::readSceneTruth(scene.root() + "/truth.csv", 0);
  const e2e::ScenePoint& centre = truth.front();
  e2e::click(display, windows.map, windows.mapPlace.x + centre.pixel.x,
             windows.mapPlace.y + centre.pixel.y);
  ASSERT_TRUE(tool.waitForOutput("Depth: ", 30)) << tool.output();

  e2e::click(display, windows.sliders, windows.grooves[kNumDisparityRow].x + 20,
             windows.grooves[kNumDisparityRow].y);
  std::vector<std::string> keys{"Home"};
  keys.insert(keys.end(), sceneRange - 1, "Right");
  sendKeys(display, windows.sliders, keys);
  StereoParams widened = shortRange;
  widened.numDisparity = sceneRange;
  ASSERT_TRUE(waitUntilShown(windows, scene.shownMap(widened, centre.pixel), 30)) << tool.output();
  std::optional<double> after;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    after = readBad(text);
  } while ((!after || *after >= *before) && Clock::now() < deadline);
  ASSERT_TRUE(after.has_value()) << "status bar: " << text;
  EXPECT_LT(*after, *before / 5.0) << "status bar: " << text;
  static const std::regex depthForm(R"(Profundidad en \((\d+), (\d+)\): ([0-9]+[.,][0-9]) mm)");
  std::smatch depth;
  ASSERT_TRUE(std::regex_search(text, depth, depthForm)) << "status bar: " << text;
  EXPECT_EQ(cv::Point(std::stoi(depth[1]), std::stoi(depth[2])), centre.pixel) << text;
  std::string mm = depth[3];
  std::replace(mm.begin(), mm.end(), ',', '.');
  EXPECT_NEAR(std::stod(mm), centre.depthMm, 0.01 * centre.depthMm) << "status bar: " << text;

  leaveWithUnsavedChanges(tool, windows);
  expectNothingOfOursOnStandardError(tool.errors());
}

// Space on a moving recording: the view stops on one frame, that frame is matched again when a
// setting changes, and a second Space brings the live frames back.
TEST(SgbmtunePause, SpaceHoldsTheFrameAndMatchesItAgain) {
  const tunetest::TuningScene moving{tunetest::TuningScene::MovingPlate{}};
  e2e::VirtualDisplay display;
  e2e::Process tool(moving.launch("sgbmtune", &display));
  const auto map = e2e::waitForWindow(display, "Disparidad", 60);
  const auto sliders = e2e::waitForWindow(display, "Parametros SGBM", 60);
  ASSERT_TRUE(map && sliders) << tool.output();
  xdotool(display, {"windowmove", "--sync", std::to_string(*sliders), "0", "640"});
  const StereoParams start = moving.params();
  const auto place = e2e::waitForImage(display, *map, moving.shownMap(start), 60);
  ASSERT_TRUE(place.has_value()) << "frame 0 is not shown: " << tool.output();
  const cv::Rect viewPlace(*place, cv::Size(640, 480 + kLegendHeight));
  const auto view = [&] { return e2e::screenshot(display, *map)(viewPlace).clone(); };

  // Live: views other than frame 0's come and go. Seen within the deadline.
  const auto changes = [&](const cv::Mat& from, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      if (e2e::meanSquaredDifference(view(), from) > 16.0) {
        return true;
      }
    }
    return false;
  };
  // A view that stays the same for several turns (live, the two frames take turns every turn).
  const auto steadyView = [&](double seconds) -> std::optional<cv::Mat> {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    cv::Mat candidate = view();
    auto since = Clock::now();
    while (Clock::now() < deadline) {
      const cv::Mat now = view();
      if (e2e::meanSquaredDifference(now, candidate) > 16.0) {
        candidate = now;
        since = Clock::now();
      } else if (Clock::now() - since > kHeldFor) {
        return candidate;
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(changes(moving.shownMap(start), 20)) << "the recording does not move";
  // Live, the view keeps changing. (Not "never steady for kHeldFor": a screenshot takes about two
  // turns, so the samples can fall on the same frame for seconds.)
  const auto changesSeen = [&](double seconds) {
    int seen = 0;
    cv::Mat last = view();
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline && seen < 3) {
      cv::Mat now = view();
      if (e2e::meanSquaredDifference(now, last) > 16.0) {
        ++seen;
        last = now;
      }
    }
    return seen;
  };
  ASSERT_GE(changesSeen(20.0), 3) << "the live view stands still";

  e2e::sendKey(display, *map, "space");
  ASSERT_TRUE(tool.waitForOutput("Imagen en pausa (Espacio sigue)\n", 20)) << tool.output();
  const std::optional<cv::Mat> held = steadyView(20.0);
  ASSERT_TRUE(held.has_value()) << "the paused view still moves";

  // A wider uniqueness margin on the still frame: a new view, again held.
  const auto grooves = e2e::sliderGrooves(e2e::screenshot(display, *sliders));
  ASSERT_EQ(grooves.size(), static_cast<std::size_t>(kSliderCount));
  e2e::drag(display, *sliders, grooves[kUniquenessRatioRow] - cv::Point(8, 0),
            grooves[kUniquenessRatioRow] + cv::Point(300, 0));
  ASSERT_TRUE(changes(*held, 20)) << "the still frame was not matched again";
  const std::optional<cv::Mat> retuned = steadyView(20.0);
  ASSERT_TRUE(retuned.has_value()) << "the paused view moves after a slider change";
  EXPECT_GT(e2e::meanSquaredDifference(*retuned, *held), 16.0);

  e2e::sendKey(display, *map, "space");
  ASSERT_TRUE(tool.waitForOutput("Imagen en vivo\n", 20)) << tool.output();
  EXPECT_TRUE(changes(*retuned, 20)) << "a second Space does not bring the live frames back";
  EXPECT_GE(changesSeen(20.0), 3) << "the live view stands still after a second Space";
  e2e::sendKey(display, *map, "Escape");  // the uniqueness change is unsaved: asked once more
  ASSERT_TRUE(tool.waitForOutput(kEscapeAsks, 20)) << tool.output();
  e2e::sendKey(display, *map, "Escape");
  EXPECT_EQ(tool.waitExit(30), 0);
}

}  // namespace

}  // namespace stereo
