// tunebench end to end: the real program under its own virtual display, a recording standing in
// for the cameras, its sliders moved with the mouse and the keyboard.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo/matching/disparity.hpp"
#include "tunebench/block_matcher_settings.hpp"
#include "tunebench/tunebench_turn.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 3;
constexpr int kBackgroundShift = 8;   // true disparity of the background, px
constexpr int kForegroundShift = 24;  // true disparity of a box in front of it, px
const cv::Rect kForegroundInLeft(260, 160, 200, 160);

// Slider positions, as the user leaves them.
struct Sliders {
  int numDisp;
  int blockSize;
};

// The map tunebench shows for a rectified pair at these slider positions: its own turn.
cv::Mat expectedMap(const cv::Mat& left, const cv::Mat& right, Sliders sliders) {
  StereoFrame frame;
  frame.frameIzdaRect = left.clone();
  frame.frameDchaRect = right.clone();
  int blockSize = sliders.blockSize;
  return tunebenchTurn(frame, sliders.numDisp, blockSize, showNowhere);
}

// The exact title of a window (window searches by name ignore case).
std::string windowTitle(const e2e::VirtualDisplay& display, unsigned long window) {
  e2e::Launch launch;
  launch.program = "/usr/bin/xdotool";
  launch.args = {"getwindowname", std::to_string(window)};
  launch.display = &display;
  std::string title = e2e::run(launch, 20).out;
  while (!title.empty() && title.back() == '\n') {
    title.pop_back();
  }
  return title;
}

// There is no window manager: both windows open at the top-left corner, one over the other.
void moveWindow(const e2e::VirtualDisplay& display, unsigned long window, int x, int y) {
  e2e::Launch launch;
  launch.program = "/usr/bin/xdotool";
  launch.args = {"windowmove", "--sync", std::to_string(window), std::to_string(x),
                 std::to_string(y)};
  launch.display = &display;
  ASSERT_EQ(e2e::run(launch, 20).status, 0);
}

// Focuses the window and types the keys (X names) in one go.
void sendKeys(const e2e::VirtualDisplay& display, unsigned long window,
              const std::vector<std::string>& keys) {
  e2e::Launch focus;
  focus.program = "/usr/bin/xdotool";
  focus.args = {"windowfocus", "--sync", std::to_string(window)};
  focus.display = &display;
  ASSERT_EQ(e2e::run(focus, 20).status, 0);
  e2e::Launch type = focus;
  type.args = {"key", "--window", std::to_string(window)};
  type.args.insert(type.args.end(), keys.begin(), keys.end());
  ASSERT_EQ(e2e::run(type, 20).status, 0);
}

void expectNothingOfOursOnStandardError(const std::string& errors) {
  EXPECT_EQ(errors.find("deprecated"), std::string::npos) << errors;
  EXPECT_TRUE(e2e::foreignErrorLines(errors).empty()) << errors;
}

// A rig whose rectification is the identity, recording kFrames distinct pairs: a textured
// background with a textured box in front of it. The right camera's frames are stored upside
// down, as that camera delivers them.
class TunebenchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::RNG random(11);
    for (int k = 0; k < kFrames; ++k) {
      const cv::Mat background = texture(random, cv::Size(640 + kBackgroundShift, 480));
      const cv::Mat box = texture(random, kForegroundInLeft.size());
      cv::Mat left = background(cv::Rect(0, 0, 640, 480)).clone();
      cv::Mat right = background(cv::Rect(kBackgroundShift, 0, 640, 480)).clone();
      box.copyTo(left(kForegroundInLeft));
      box.copyTo(right(kForegroundInLeft - cv::Point(kForegroundShift, 0)));
      rig.record(left, right);
    }
  }

  // Random colour blocks of 2x2 pixels: fine enough to match, coarse enough to survive the
  // grey conversion.
  static cv::Mat texture(cv::RNG& random, cv::Size size) {
    cv::Mat coarse((size.height + 1) / 2, (size.width + 1) / 2, CV_8UC3);
    random.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::Mat fine;
    cv::resize(coarse, fine, coarse.size() * 2, 0, 0, cv::INTER_NEAREST);
    return fine(cv::Rect(cv::Point(0, 0), size)).clone();
  }

  e2e::Launch launch(const std::string& rightRecording = "../rec/right_%04d.png") const {
    return rig.launch("tunebench", display, rightRecording);
  }

  bool snapshotExists(const std::string& name) const {
    return fs::exists(rig.path("work/" + name));
  }

  struct Windows {
    unsigned long map = 0;
    unsigned long sliders = 0;
  };

  std::optional<Windows> waitForWindows() const {
    const auto map = e2e::waitForWindow(display, "Mapa Disparidad", 60);
    const auto sliders = e2e::waitForWindow(display, "Parametros", 60);
    if (!map || !sliders) {
      return std::nullopt;
    }
    return Windows{*map, *sliders};
  }

  // The maps tunebench shows for the recorded pairs at these slider positions.
  std::vector<cv::Mat> expectedMaps(Sliders sliders) const {
    std::vector<cv::Mat> maps;
    for (int k = 0; k < kFrames; ++k) {
      maps.push_back(expectedMap(rig.lefts()[k], rig.rights()[k], sliders));
    }
    return maps;
  }

  // Where the map window shows the map, found once the map of one of the recorded pairs at these
  // slider positions shows up; nothing at the deadline.
  std::optional<cv::Point> locateShownMap(unsigned long mapWindow, Sliders sliders,
                                          double seconds) const {
    const std::vector<cv::Mat> expected = expectedMaps(sliders);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const cv::Mat shot = e2e::screenshot(display, mapWindow);
      for (const cv::Mat& map : expected) {
        if (const auto where = e2e::locateImage(shot, map)) {
          return where;
        }
      }
    }
    return std::nullopt;
  }

  // Waits until the map window shows, at the place found before, the map of one of the recorded
  // pairs at these slider positions; false at the deadline.
  bool waitUntilShown(unsigned long mapWindow, cv::Point where, Sliders sliders,
                      double seconds) const {
    const std::vector<cv::Mat> expected = expectedMaps(sliders);
    const cv::Rect place(where, expected.front().size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const cv::Mat shot = e2e::screenshot(display, mapWindow);
      if ((cv::Rect(cv::Point(0, 0), shot.size()) & place) != place) {
        continue;
      }
      cv::Mat shown;
      cv::cvtColor(shot(place), shown, cv::COLOR_BGR2GRAY);
      for (const cv::Mat& map : expected) {
        // The tolerance of locateImage: display rounding only.
        if (e2e::meanSquaredDifference(shown, map) <= 4.0) {
          return true;
        }
      }
    }
    return false;
  }

  // Moves the sliders' window off the map window and finds its two grooves, top to bottom.
  std::vector<cv::Point> uncoverSliders(unsigned long slidersWindow) const {
    moveWindow(display, slidersWindow, 0, 700);
    // The moved window shows its sliders once it has been repainted.
    std::vector<cv::Point> grooves;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (grooves.size() != 2 && std::chrono::steady_clock::now() < deadline) {
      grooves = e2e::sliderGrooves(e2e::screenshot(display, slidersWindow));
    }
    return grooves;
  }

  // One move of a slider: a click into its groove, when given, hands it the keyboard (and moves
  // it by a page); the keys then set an exact position. The positions that result. (A click
  // where the pointer already is stalls: the pointer move it starts with waits for motion.)
  struct SliderStep {
    const char* name;
    std::optional<cv::Point> groove;
    std::vector<std::string> keys;
    Sliders sliders;
  };

  // Makes the steps in order, each time waiting for the map of the new positions.
  void makeSteps(e2e::Process& tunebench, const Windows& windows, cv::Point mapPlace,
                 Sliders current, const std::vector<SliderStep>& steps) const {
    for (const SliderStep& step : steps) {
      SCOPED_TRACE(step.name);
      // The wait below can tell the two maps apart.
      ASSERT_GT(
          e2e::meanSquaredDifference(expectedMap(rig.lefts()[0], rig.rights()[0], current),
                                     expectedMap(rig.lefts()[0], rig.rights()[0], step.sliders)),
          16.0);
      if (step.groove) {
        e2e::click(display, windows.sliders, step.groove->x + 20, step.groove->y);
      }
      sendKeys(display, windows.sliders, step.keys);
      // The run ends by itself after 60 s; the steps must be done by then.
      ASSERT_TRUE(tunebench.running()) << tunebench.output();
      ASSERT_TRUE(waitUntilShown(windows.map, mapPlace, step.sliders, 20));
      current = step.sliders;
    }
  }

  // Esc ends the run with status 0 and no report, leaving the turned right frame of a recorded
  // pair and the map of that pair at these slider positions.
  void expectEscSavesSnapshots(e2e::Process& tunebench, unsigned long mapWindow,
                               Sliders sliders) const {
    e2e::sendKey(display, mapWindow, "Escape");
    const auto status = tunebench.waitExit(60);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(tunebench.output(), "Calculando...\n");
    expectNothingOfOursOnStandardError(tunebench.errors());
    const cv::Mat entrada = cv::imread(rig.path("work/Entrada.png"), cv::IMREAD_UNCHANGED);
    const cv::Mat resultado = cv::imread(rig.path("work/Resultado.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(entrada.empty());
    ASSERT_FALSE(resultado.empty());
    ASSERT_EQ(entrada.type(), CV_8UC3);
    ASSERT_EQ(resultado.type(), CV_8UC1);
    const int shown = rig.recordedRightFrame(entrada);
    ASSERT_GE(shown, 0) << "Entrada.png is none of the turned right frames";
    EXPECT_EQ(cv::norm(resultado, expectedMap(rig.lefts()[shown], rig.rights()[shown], sliders),
                       cv::NORM_INF),
              0);
  }

  e2e::RecordedRig rig;
  e2e::VirtualDisplay display;
};

TEST_F(TunebenchRun, RefusesToStartWithoutCalibration) {
  fs::remove(rig.path("Data/Calibracion.yml"));
  const e2e::Completed done = e2e::run(launch(), 60);
  ASSERT_TRUE(done.status.has_value());
  EXPECT_EQ(*done.status, 255);
  // The message is all: "Calculando..." would follow the windows.
  EXPECT_EQ(done.out,
            e2e::withFileHints("ERROR al cargar fichero de calibracion\n", rig.path("work")));
  EXPECT_TRUE(e2e::findWindows(display, "Mapa Disparidad").empty());
  EXPECT_TRUE(e2e::findWindows(display, "Parametros").empty());
  expectNothingOfOursOnStandardError(done.err);
}

TEST_F(TunebenchRun, MissingRightCameraEndsAtTheFirstTurn) {
  const e2e::Completed done = e2e::run(launch("../rec/missing_%04d.png"), 60);
  ASSERT_TRUE(done.status.has_value());
  // A camera that never delivered is a failure, named with its recording.
  EXPECT_EQ(*done.status, 1);
  EXPECT_EQ(done.out,
            "Calculando...\nError en camaras\n"
            "ERROR: la camara derecha (dispositivo 1, grabacion ../rec/missing_%04d.png) no se "
            "pudo abrir: compruebe que la grabacion existe y se puede leer\n");
  EXPECT_FALSE(snapshotExists("Entrada.png"));
  EXPECT_FALSE(snapshotExists("Resultado.png"));
  expectNothingOfOursOnStandardError(done.err);
}

TEST_F(TunebenchRun, EscSavesTheTurnedRightFrameAndTheMapAtTheStartingSliders) {
  e2e::Process tunebench(launch());
  const auto windows = waitForWindows();
  ASSERT_TRUE(windows.has_value()) << tunebench.output();
  EXPECT_EQ(windowTitle(display, windows->map), "Mapa Disparidad");
  EXPECT_EQ(windowTitle(display, windows->sliders), "Parametros");
  ASSERT_TRUE(tunebench.waitForOutput("Calculando...", 30));
  // Let a few turns go by, so that the snapshot is of a turn in the middle of the run.
  ASSERT_TRUE(e2e::waitForBytesRead(tunebench, 5 * rig.meanPairBytes(), 60));
  expectEscSavesSnapshots(tunebench, windows->map, {kNumDisparityStart, kBlockSizeStart});
}

TEST_F(TunebenchRun, BlockSizeSliderChangesTheMapOfTheNextTurns) {
  e2e::Process tunebench(launch());
  const auto windows = waitForWindows();
  ASSERT_TRUE(windows.has_value()) << tunebench.output();
  const std::vector<cv::Point> grooves = uncoverSliders(windows->sliders);
  ASSERT_EQ(grooves.size(), 2u) << "expected the grooves of numDisp and blockSize";
  const Sliders start{kNumDisparityStart, kBlockSizeStart};
  const auto mapPlace = locateShownMap(windows->map, start, 20);
  ASSERT_TRUE(mapPlace.has_value()) << "the map of the starting sliders is not shown";
  // After the first click the keyboard stays on the slider. It stays on the even position 24 the
  // user chose, so one step down reaches 23; had the program moved it to 25, the step down would
  // land on 24 again and run 25.
  const std::vector<SliderStep> steps = {
      {"0: the matcher gets 5", grooves[1], {"Home"}, {0, 0}},
      {"50: the matcher gets 51", std::nullopt, {"End"}, {0, 50}},
      {"3: the matcher gets 5", std::nullopt, {"Home", "Right", "Right", "Right"}, {0, 3}},
      {"24: the matcher gets 25", std::nullopt, std::vector<std::string>(21, "Right"), {0, 24}},
      {"one step down from 24: the matcher gets 23", std::nullopt, {"Left"}, {0, 23}},
  };
  makeSteps(tunebench, *windows, *mapPlace, start, steps);
  if (HasFatalFailure()) {
    return;
  }
  expectEscSavesSnapshots(tunebench, windows->map, steps.back().sliders);
}

TEST_F(TunebenchRun, NumDispSliderChangesTheMapOfTheNextTurns) {
  e2e::Process tunebench(launch());
  const auto windows = waitForWindows();
  ASSERT_TRUE(windows.has_value()) << tunebench.output();
  const std::vector<cv::Point> grooves = uncoverSliders(windows->sliders);
  ASSERT_EQ(grooves.size(), 2u) << "expected the grooves of numDisp and blockSize";
  const Sliders start{kNumDisparityStart, kBlockSizeStart};
  const auto mapPlace = locateShownMap(windows->map, start, 20);
  ASSERT_TRUE(mapPlace.has_value()) << "the map of the starting sliders is not shown";
  const std::vector<SliderStep> steps = {
      {"1: 16 disparities", grooves[0], {"Home", "Right"}, {1, kBlockSizeStart}},
      {"80: more disparities than the image is wide", std::nullopt, {"End"}, {80, kBlockSizeStart}},
      {"0: the matcher's own 64", std::nullopt, {"Home"}, {0, kBlockSizeStart}},
  };
  makeSteps(tunebench, *windows, *mapPlace, start, steps);
  if (HasFatalFailure()) {
    return;
  }
  expectEscSavesSnapshots(tunebench, windows->map, steps.back().sliders);
}

// What the status bar of the map window says: "<matcher settings>; <rate> frames/s hasta ahora;
// informe en <seconds> s", then "; " and the map's grey scale when the calibration's Q gives
// depths.
struct StatusBar {
  std::string settings;
  double rate = 0;
  int secondsLeft = 0;
  std::string greyScale;  // "gris ...", "" when the calibration's Q gives no depths
};
std::optional<StatusBar> parseStatusBar(const std::string& text) {
  static const std::regex form(
      R"((.*); ([0-9]+\.[0-9]) frames/s hasta ahora; informe en ([0-9]+) s(?:; (gris .*))?)");
  std::smatch match;
  if (!std::regex_match(text, match, form)) {
    return std::nullopt;
  }
  return StatusBar{match[1], std::stod(match[2]), std::stoi(match[3]), match[4]};
}

TEST_F(TunebenchRun, StatusBarGivesWhatTheMatcherGotAndTheRunsProgress) {
  e2e::Process tunebench(launch());
  const auto windows = waitForWindows();
  ASSERT_TRUE(windows.has_value()) << tunebench.output();
  const std::vector<cv::Point> grooves = uncoverSliders(windows->sliders);
  ASSERT_EQ(grooves.size(), 2u) << "expected the grooves of numDisp and blockSize";
  Sliders current{kNumDisparityStart, kBlockSizeStart};
  const auto mapPlace = locateShownMap(windows->map, current, 20);
  ASSERT_TRUE(mapPlace.has_value()) << "the map of the starting sliders is not shown";
  const int statusTop = mapPlace->y + 480;

  const std::vector<std::pair<SliderStep, std::string>> steps = {
      {{"the start", std::nullopt, {}, current}, "StereoBM: 64 disparidades, bloque 25x25 px"},
      {{"blockSize 2", grooves[1], {"Home", "Right", "Right"}, {kNumDisparityStart, 2}},
       "StereoBM: 64 disparidades, bloque 5x5 px"},
      {{"numDisp 1", grooves[0], {"Home", "Right"}, {1, 2}},
       "StereoBM: 16 disparidades, bloque 5x5 px"},
  };
  int secondsLeftBefore = 60;
  for (const auto& [step, settings] : steps) {
    SCOPED_TRACE(step.name);
    if (!step.keys.empty()) {
      makeSteps(tunebench, *windows, *mapPlace, current, {step});
      ASSERT_FALSE(HasFatalFailure());
      current = step.sliders;
    }
    // The map of the new positions is shown; the status bar follows in the same turn.
    std::string text;
    std::optional<StatusBar> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      text = e2e::statusBarText(display, windows->map, statusTop);
      status = parseStatusBar(text);
    } while ((!status || status->settings != settings) &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(status.has_value()) << "status bar: " << text;
    EXPECT_EQ(status->settings, settings) << "status bar: " << text;
    EXPECT_GT(status->rate, 0.0) << "status bar: " << text;
    EXPECT_LE(status->secondsLeft, secondsLeftBefore) << "status bar: " << text;
    EXPECT_GE(status->secondsLeft, 1) << "status bar: " << text;
    // The rig's identity Q gives no depths: no grey scale.
    EXPECT_EQ(status->greyScale, "") << "status bar: " << text;
    secondsLeftBefore = status->secondsLeft;
  }
  e2e::sendKey(display, windows->map, "Escape");
  EXPECT_EQ(tunebench.waitExit(60), 0);
  EXPECT_EQ(tunebench.output(), "Calculando...\n");
}

// A focal length of 500 px and a baseline of 100 mm: a disparity d stands for a depth of
// 50000 / d mm, the box's 50000 / 24, the background's 50000 / 8.
cv::Mat depthMatrix() {
  return e2e::depthMatrix(500, 100);
}

TEST_F(TunebenchRun, StatusBarScaleGivesTheDepthsOfTheBoxAndTheBackground) {
  e2e::replaceDepthMatrix(rig.path("Data/Calibracion.yml"), depthMatrix());
  e2e::Process tunebench(launch());
  const auto windows = waitForWindows();
  ASSERT_TRUE(windows.has_value()) << tunebench.output();
  ASSERT_EQ(uncoverSliders(windows->sliders).size(), 2u);
  const Sliders start{kNumDisparityStart, kBlockSizeStart};
  const auto mapPlace = locateShownMap(windows->map, start, 20);
  ASSERT_TRUE(mapPlace.has_value()) << "the map of the starting sliders is not shown";

  std::string text;
  std::optional<StatusBar> status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    text = e2e::statusBarText(display, windows->map, mapPlace->y + 480);
    status = parseStatusBar(text);
  } while ((!status || status->greyScale.empty()) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(status.has_value()) << "status bar: " << text;
  EXPECT_EQ(status->settings, "StereoBM: 64 disparidades, bloque 25x25 px") << text;
  EXPECT_EQ(status->greyScale.rfind("gris 255 = ", 0), 0u) << text;

  // The scale is the shown frame's: find the recorded pair it belongs to, then read the true
  // depths off that pair's map.
  std::optional<cv::Mat> map;
  for (int k = 0; k < kFrames && !map; ++k) {
    StereoFrame frame;
    frame.frameIzdaRect = rig.lefts()[k].clone();
    frame.frameDchaRect = rig.rights()[k].clone();
    int blockSize = start.blockSize;
    GreyScaling greys;
    const cv::Mat shown = tunebenchTurn(frame, start.numDisp, blockSize, showNowhere, &greys);
    if (greyScaleText(greys, depthMatrix()) == status->greyScale) {
      map = shown;
    }
  }
  ASSERT_TRUE(map.has_value()) << "no recorded pair's scale: " << text;
  const std::vector<std::tuple<std::string, cv::Point, double>> points = {
      {"box", cv::Point(360, 240), 50000.0 / kForegroundShift},
      {"background", cv::Point(560, 420), 50000.0 / kBackgroundShift},
  };
  for (const auto& [name, pixel, depthMm] : points) {
    SCOPED_TRACE(name);
    const int grey = map->at<uchar>(pixel);
    const auto depth = e2e::depthOfGrey(status->greyScale, grey);
    ASSERT_TRUE(depth.has_value()) << text;
    EXPECT_NEAR(*depth, depthMm, 0.03 * depthMm) << "grey " << grey << ", " << text;
  }
  e2e::sendKey(display, windows->map, "Escape");
  EXPECT_EQ(tunebench.waitExit(60), 0);
}

TEST_F(TunebenchRun, FullRunReportsTheMeanFrameRateOverSixtySeconds) {
  e2e::Process tunebench(launch());
  const e2e::TimedRun run = e2e::waitForTimedRun(tunebench, 120);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 0);
  expectNothingOfOursOnStandardError(tunebench.errors());
  ASSERT_TRUE(run.rate.has_value()) << tunebench.output();
  const double rate = *run.rate;
  const double seconds = run.seconds;
  std::cout << "tunebench reported " << rate << " frames/s with the starting sliders" << std::endl;
  // The report comes with the first frame past 60 s ...
  EXPECT_GE(seconds, 59.5);
  EXPECT_LT(seconds, 65.0);
  // ... and every turn waits 30 ms for a key, so the rate stays below 1000 / 30.
  EXPECT_GT(rate, 0.5);
  EXPECT_LT(rate, 1000.0 / 30.0);
  EXPECT_FALSE(snapshotExists("Entrada.png"));
  EXPECT_FALSE(snapshotExists("Resultado.png"));

  // Every turn reads one recorded pair, so the bytes read during the run count its frames.
  const double framesRead = static_cast<double>(run.bytesRead) / rig.meanPairBytes();
  EXPECT_NEAR(rate * 60.0, framesRead, 0.03 * framesRead + 3.0)
      << "reported " << rate << " frames/s over " << seconds << " s";
}

}  // namespace

}  // namespace stereo
