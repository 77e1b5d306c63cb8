// stereocalib live, end to end: recordings stand in for the two cameras under a virtual display,
// and keys are sent to its windows as a user would press them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereocalib/capture_guide.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr double kStartSeconds = 60.0;
constexpr double kExitSeconds = 120.0;

int countOf(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                        std::sregex_iterator()));
}

const std::regex kPairTaken("Par [0-9]+ tomado\n");
const std::regex kPairRefused(
    "(Tablero no encontrado en las dos camaras|Pose repetida .*); par "
    "no tomado\n");

// A folder laid out like the programs': Data/ for the calibration, rec/ for the recordings and
// work/ to run from, so that the default output ../Data/Calibracion.yml is used.
class LiveCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder.path();
    for (const char* sub : {"/Data", "/rec", "/work"}) {
      fs::create_directories(root + sub);
    }
    output = root + "/Data/Calibracion.yml";
  }

  // Debian's sample poses as the devices deliver them: left images as they are, right images
  // turned upside down. Each pose lasts `repeats` frames (links to one file).
  int recordSamplePoses(int repeats) {
    int frame = 0;
    for (int number = 1; number <= 14; ++number) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%02d.jpg", number);
      const std::string left = std::string(SAMPLE_DATA_DIR) + "/left" + suffix;
      const std::string right = std::string(SAMPLE_DATA_DIR) + "/right" + suffix;
      if (!fs::exists(left) || !fs::exists(right)) {
        continue;
      }
      cv::Mat turned;
      cv::flip(cv::imread(right, cv::IMREAD_COLOR), turned, -1);
      const cv::Mat upright = cv::imread(left, cv::IMREAD_COLOR);
      const std::string leftPose = root + "/rec/pose_left_" + std::to_string(number) + ".png";
      const std::string rightPose = root + "/rec/pose_right_" + std::to_string(number) + ".png";
      cv::imwrite(leftPose, upright);
      cv::imwrite(rightPose, turned);
      const double poseBytes =
          static_cast<double>(fs::file_size(leftPose) + fs::file_size(rightPose));
      strideBytes = std::max(strideBytes, repeats * poseBytes);
      for (int k = 0; k < repeats; ++k, ++frame) {
        fs::create_symlink(leftPose, framePath("left", frame));
        fs::create_symlink(rightPose, framePath("right", frame));
      }
    }
    return frame;
  }

  // Grey frames without any board.
  void recordBlankFrames(int count) {
    const cv::Mat grey(480, 640, CV_8UC3, cv::Scalar::all(128));
    for (int frame = 0; frame < count; ++frame) {
      cv::imwrite(framePath("left", frame), grey);
      cv::imwrite(framePath("right", frame), grey);
    }
  }

  std::string framePath(const std::string& side, int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "/rec/%s_%04d.png", side.c_str(), frame);
    return root + name;
  }

  e2e::Launch launch(bool loop, const std::vector<std::string>& extra = {}) const {
    return launch(loop, display, extra);
  }
  e2e::Launch launch(bool loop, const e2e::VirtualDisplay& on,
                     const std::vector<std::string>& extra = {}) const {
    e2e::Launch l;
    l.program = e2e::binPath("stereocalib");
    l.args = {"--square", "25"};
    l.args.insert(l.args.end(), extra.begin(), extra.end());
    l.workdir = root + "/work";
    l.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
             {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
             {"STEREO_CAMERA_LOOP", loop ? "1" : "0"}};
    l.display = &on;
    return l;
  }

  // Waits for both windows; the left one, which takes the keys.
  std::optional<unsigned long> waitForWindows(e2e::Process& process) {
    return waitForWindows(process, display);
  }
  static std::optional<unsigned long> waitForWindows(e2e::Process& process,
                                                     const e2e::VirtualDisplay& on) {
    EXPECT_TRUE(e2e::waitForWindow(on, "Derecha", kStartSeconds).has_value()) << process.output();
    return e2e::waitForWindow(on, "Izquierda", kStartSeconds);
  }

  // Presses Space until `wanted` pairs were taken or `presses` were made; each press is answered
  // with one line before the next.
  int takePairs(e2e::Process& process, unsigned long window, int wanted, int presses) {
    return takePairs(process, display, window, wanted, presses, strideBytes);
  }
  // Between presses the tool reads at least strideBytes of the recording (a pose's frames), so
  // that the next press meets the next pose: a fixed pause could span the looping recording a
  // whole number of times and meet the same pose again and again.
  static int takePairs(e2e::Process& process, const e2e::VirtualDisplay& on, unsigned long window,
                       int wanted, int presses, double strideBytes = 0) {
    int answered = 0;
    for (int press = 0; press < presses; ++press) {
      e2e::sendKey(on, window, "space");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (countOf(process.output(), kPairTaken) + countOf(process.output(), kPairRefused) ==
                 answered &&
             process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      answered = countOf(process.output(), kPairTaken) + countOf(process.output(), kPairRefused);
      EXPECT_EQ(answered, press + 1) << process.output();
      if (countOf(process.output(), kPairTaken) >= wanted || !process.running()) {
        break;
      }
      if (strideBytes > 0) {
        e2e::waitForBytesRead(process, strideBytes, 20);  // let the pose change
      }
    }
    return countOf(process.output(), kPairTaken);
  }

  // The tool may close its windows on the key's press, before the key's release reaches them;
  // the sender's complaint about the vanished window is expected then.
  static void pressFinishingKey(const e2e::VirtualDisplay& on, unsigned long window,
                                const std::string& key) {
    try {
      e2e::sendKey(on, window, key);
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find("BadWindow"), std::string::npos) << failure.what();
    }
  }

  e2e::TempDir folder;
  e2e::VirtualDisplay display;
  double strideBytes = 0;  // the recording's largest pose, its frames' files together
  std::string root;
  std::string output;
};

TEST_F(LiveCalibration, SpaceTakesPairsAndEscWritesACalibrationTheRigLoads) {
  recordSamplePoses(1);
  e2e::Process tool(launch(true));
  const auto window = waitForWindows(tool);
  ASSERT_TRUE(window.has_value()) << tool.output();
  ASSERT_GE(takePairs(tool, *window, 6, 20), 6) << tool.output();
  pressFinishingKey(display, *window, "Escape");
  ASSERT_EQ(tool.waitExit(kExitSeconds), 0) << tool.output();

  EXPECT_NE(
      tool.output().find("Pares usados: " + std::to_string(countOf(tool.output(), kPairTaken))),
      std::string::npos)
      << tool.output();
  EXPECT_NE(tool.output().find("Calibracion guardada en ../Data/Calibracion.yml"),
            std::string::npos)
      << tool.output();
  EXPECT_EQ(tool.output().find(kCameraError), std::string::npos);
  StereoCalibration calibration;
  ASSERT_TRUE(loadCalibration(calibration, output));
  EXPECT_TRUE(checkDepthMatrix(calibration, output));
  EXPECT_EQ(calibration.map_l1.size(), cv::Size(640, 480));
  EXPECT_EQ(calibration.map_r1.type(), CV_16SC2);
  EXPECT_EQ(cv::imread(root + "/Data/Calibracion_rectificado.png").size(), cv::Size(1280, 480));
}

// --save: every pair taken is written as the cameras deliver it, and the printed command computes
// the same calibration again from those files, without cameras or a display.
TEST_F(LiveCalibration, SavedPairsGiveTheSameCalibrationThroughThePrintedCommand) {
  recordSamplePoses(1);
  e2e::Process tool(launch(true, {"--save", "../pares"}));
  const auto window = waitForWindows(tool);
  ASSERT_TRUE(window.has_value()) << tool.output();
  const int taken = takePairs(tool, *window, 6, 20);
  ASSERT_GE(taken, 6) << tool.output();
  pressFinishingKey(display, *window, "Escape");
  ASSERT_EQ(tool.waitExit(kExitSeconds), 0) << tool.output();

  // Each saved pair is one recorded pose, pixel for pixel: the right image still upside down.
  const std::string saved = root + "/pares";
  EXPECT_EQ(
      static_cast<int>(std::distance(fs::directory_iterator(saved), fs::directory_iterator())),
      2 * taken);
  for (int pair = 0; pair < taken; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    char name[32];
    std::snprintf(name, sizeof name, "_%04d.png", pair);
    const cv::Mat left = cv::imread(saved + "/left" + name, cv::IMREAD_UNCHANGED);
    const cv::Mat right = cv::imread(saved + "/right" + name, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    bool recorded = false;
    for (int frame = 0; fs::exists(framePath("left", frame)) && !recorded; ++frame) {
      const cv::Mat recordedLeft = cv::imread(framePath("left", frame), cv::IMREAD_UNCHANGED);
      const cv::Mat recordedRight = cv::imread(framePath("right", frame), cv::IMREAD_UNCHANGED);
      recorded = cv::norm(left, recordedLeft, cv::NORM_INF) == 0.0 &&
                 cv::norm(right, recordedRight, cv::NORM_INF) == 0.0;
    }
    EXPECT_TRUE(recorded) << "not a recorded pair as delivered";
  }

  std::smatch match;
  const std::string out = tool.output();
  ASSERT_TRUE(std::regex_search(
      out, match,
      std::regex("Pares guardados en \\.\\./pares; para recalcular la calibracion con ellos: "
                 "(.*)\n")))
      << out;
  const std::string command = match[1].str();
  StereoCalibration live;
  ASSERT_TRUE(loadCalibration(live, output));
  fs::remove(output);
  e2e::Launch again;
  again.program = "/bin/sh";
  again.args = {"-c", command};
  again.workdir = root + "/work";
  const e2e::Completed recomputed = e2e::run(again, kExitSeconds);
  ASSERT_EQ(recomputed.status, 0) << command << "\n" << recomputed.out;
  EXPECT_NE(recomputed.out.find("Pares usados: " + std::to_string(taken)), std::string::npos)
      << recomputed.out;
  StereoCalibration fromFiles;
  ASSERT_TRUE(loadCalibration(fromFiles, output));
  EXPECT_LT(cv::norm(fromFiles.Q, live.Q, cv::NORM_INF), 1e-9);
  EXPECT_EQ(cv::norm(fromFiles.map_l1, live.map_l1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromFiles.map_l2, live.map_l2, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromFiles.map_r1, live.map_r1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromFiles.map_r2, live.map_r2, cv::NORM_INF), 0.0);
}

// A camera that stops delivering ends the session, and what was taken is not lost.
TEST_F(LiveCalibration, EndOfTheRecordingCalibratesWithThePairsTaken) {
  recordSamplePoses(8);
  // Poses held for 8 frames would be taken by themselves: only Space takes pairs here.
  e2e::Process tool(launch(false, {"--auto", "off"}));
  const auto window = waitForWindows(tool);
  ASSERT_TRUE(window.has_value()) << tool.output();
  const int taken = takePairs(tool, *window, 3, 12);
  ASSERT_GE(taken, 3) << tool.output();
  ASSERT_EQ(tool.waitExit(kExitSeconds), 0) << tool.output();
  const std::string expected = std::string(kCameraError) + "\nSe calcula con los " +
                               std::to_string(taken) +
                               " pares tomados\nPares usados: " + std::to_string(taken) + "\n";
  EXPECT_NE(tool.output().find(expected), std::string::npos) << tool.output();
  StereoCalibration calibration;
  EXPECT_TRUE(loadCalibration(calibration, output));
}

TEST_F(LiveCalibration, APoseIsTakenOnlyOnce) {
  recordSamplePoses(1);
  // Only the first pose, over and over.
  for (const char* side : {"left", "right"}) {
    for (int frame = 1; fs::exists(framePath(side, frame)); ++frame) {
      fs::remove(framePath(side, frame));
    }
  }
  e2e::Process tool(launch(true, {"--auto", "off"}));
  const auto window = waitForWindows(tool);
  ASSERT_TRUE(window.has_value()) << tool.output();
  EXPECT_EQ(takePairs(tool, *window, 2, 3), 1);
  EXPECT_NE(tool.output().find("Par 1 tomado\nPose repetida (la del par 1); mueva el tablero; par "
                               "no tomado\nPose repetida"),
            std::string::npos)
      << tool.output();
  pressFinishingKey(display, *window, "Escape");
  EXPECT_EQ(tool.waitExit(kExitSeconds), 3) << tool.output();
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(LiveCalibration, FinishingWithoutEnoughPairsWritesNothing) {
  recordBlankFrames(5);
  for (const char* key : {"Escape", "Return"}) {
    SCOPED_TRACE(key);
    // A display of its own: a new program's windows may take the ids of the last one's.
    const e2e::VirtualDisplay own;
    e2e::Process tool(launch(true, own, {}));
    const auto window = waitForWindows(tool, own);
    ASSERT_TRUE(window.has_value()) << tool.output();
    EXPECT_EQ(takePairs(tool, own, *window, 1, 1), 0);
    EXPECT_EQ(countOf(tool.output(), kPairRefused), 1) << tool.output();
    pressFinishingKey(own, *window, key);
    EXPECT_EQ(tool.waitExit(kExitSeconds), 3) << tool.output();
    EXPECT_NE(tool.output().find("Pares usados: 0"), std::string::npos) << tool.output();
    EXPECT_NE(tool.output().find("se necesitan al menos 3"), std::string::npos) << tool.output();
    EXPECT_FALSE(fs::exists(output));
  }
}

// The right window covers none of the coverage bars; c with the coverage incomplete says
// what is missing and goes on, a second c calculates.
TEST_F(LiveCalibration, NoWindowCoversTheBarsAndCBeforeCompleteCoverageAsksForASecondC) {
  recordBlankFrames(5);
  e2e::Process tool(launch(true));
  const auto window = waitForWindows(tool);
  ASSERT_TRUE(window.has_value()) << tool.output();
  e2e::sendKey(display, *window, "c");
  ASSERT_TRUE(tool.waitForOutput("Cobertura incompleta con 0 pares (X 0%, Y 0%, Tam. 0%, Incl. 0%",
                                 kExitSeconds))
      << tool.output();
  EXPECT_NE(tool.output().find("pulse c otra vez para calcular asi"), std::string::npos)
      << tool.output();
  EXPECT_TRUE(tool.running()) << tool.output();
  EXPECT_EQ(tool.output().find("Pares usados"), std::string::npos) << tool.output();
  // Frames have been shown: the right window covers none of the left window's coverage bars
  // (the left image is centred in its window, the bars and their names at its left edge).
  const auto right = e2e::waitForWindow(display, "Derecha", kStartSeconds);
  ASSERT_TRUE(right.has_value());
  const cv::Rect leftPlace = e2e::windowRect(display, *window);
  const cv::Rect rightPlace = e2e::windowRect(display, *right);
  const int imageLeft = leftPlace.x + std::max(0, (leftPlace.width - 640) / 2);
  const cv::Rect bars(imageLeft + kCoverageBarsLeft, leftPlace.y, kCoverageBarWidth + 40, 100);
  EXPECT_TRUE((bars & rightPlace).empty()) << bars << " " << rightPlace;
  pressFinishingKey(display, *window, "c");
  EXPECT_EQ(tool.waitExit(kExitSeconds), 3) << tool.output();
  EXPECT_NE(tool.output().find("Pares usados: 0"), std::string::npos) << tool.output();
}

// Live mode needs windows: without a display it says so in one line instead of aborting.
TEST_F(LiveCalibration, WithoutADisplayItSaysSoAndWritesNothing) {
  recordSamplePoses(1);
  e2e::Launch headless = launch(true);
  headless.display = nullptr;  // DISPLAY unset
  const e2e::Completed run = e2e::run(headless, kExitSeconds);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("ERROR: stereocalib necesita una pantalla", 0), 0u) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace

}  // namespace stereo
