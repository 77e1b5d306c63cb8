// ratebench end to end: the real program under its own virtual display, a recording standing in
// for the cameras.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "ratebench/ratebench_turn.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 3;
constexpr int kShift = 9;  // true disparity of the recorded pair, px

// A rig whose rectification is the identity, recording kFrames distinct textured pairs; the
// right camera's frames are stored upside down, as that camera delivers them.
class RatebenchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(e2e::sampleDataFile("ParametrosStereo.xml"),
                  rig.path("Data/ParametrosStereo.xml"));
    cv::RNG random(7);
    for (int k = 0; k < kFrames; ++k) {
      cv::Mat texture(480, 640 + kShift, CV_8UC3);
      random.fill(texture, cv::RNG::UNIFORM, 0, 256);
      cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0);
      // A texture point at column x of the left image is at x - kShift in the right one.
      rig.record(texture(cv::Rect(0, 0, 640, 480)), texture(cv::Rect(kShift, 0, 640, 480)));
    }
  }

  e2e::Launch launch(const std::string& rightRecording = "../rec/right_%04d.png") const {
    return rig.launch("ratebench", display, rightRecording);
  }

  bool snapshotExists(const std::string& name) const {
    return fs::exists(rig.path("work/" + name));
  }

  e2e::RecordedRig rig;
  e2e::VirtualDisplay display;
};

TEST_F(RatebenchRun, RefusesToStartWithoutUsableCalibration) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"not a storage file", "esto no es un fichero de calibracion\n"},
      {"map_r2 missing",
       "%YAML:1.0\nQ: !!opencv-matrix\n  rows: 1\n  cols: 1\n  dt: d\n  data: [ 1. ]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(rig.path("Data/Calibracion.yml"));
    if (c.content != nullptr) {
      std::ofstream(rig.path("Data/Calibracion.yml")) << c.content;
    }
    const e2e::Completed done = e2e::run(launch(), 60);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 255);
    // The message is all: no "Calculando...", which follows the window's creation.
    EXPECT_EQ(done.out,
              e2e::withFileHints("ERROR al cargar fichero de calibracion\n", rig.path("work")));
    EXPECT_TRUE(e2e::findWindows(display, "Mapa disparidad").empty());
  }
}

TEST_F(RatebenchRun, RefusesMatcherParametersTheMatcherCannotUse) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    const char* message;
  };
  const Case cases[] = {
      {"no file", nullptr,
       "ERROR: no existe ../Data/ParametrosStereo.xml; debe tener los parametros del emparejador: "
       "numDisparity (un entero positivo (1 da 16 disparidades, 4 da 64)) y, si hacen falta, "
       "minDisparity, SADWindowSize, P1, P2, disp12MaxDiff, preFilterCap, uniquenessRatio, "
       "speckleWindow y speckleRange\n"},
      {"negative disparity count",
       "<?xml "
       "version=\"1.0\"?>\n<opencv_storage><numDisparity>-1</numDisparity></opencv_storage>\n",
       "ERROR en ../Data/ParametrosStereo.xml: numDisparity vale -1 y debe ser un entero positivo "
       "(1 da 16 disparidades, 4 da 64)\n"},
      {"not a storage file", "<numDisparity>4",
       "ERROR al leer ../Data/ParametrosStereo.xml: no es un fichero XML o YAML de OpenCV con los "
       "parametros del emparejador\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(rig.path("Data/ParametrosStereo.xml"));
    if (c.content != nullptr) {
      std::ofstream(rig.path("Data/ParametrosStereo.xml")) << c.content;
    }
    const e2e::Completed done = e2e::run(launch(), 60);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 255);
    EXPECT_EQ(done.out, e2e::withFileHints(c.message, rig.path("work")));
  }
}

TEST_F(RatebenchRun, MissingRightCameraEndsAtTheFirstTurn) {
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
}

TEST_F(RatebenchRun, EscSavesTheTurnedRightFrameAndItsDisparityMap) {
  e2e::Process ratebench(launch());
  const auto window = e2e::waitForWindow(display, "Mapa disparidad", 60);
  ASSERT_TRUE(window.has_value()) << ratebench.output();
  // Let a few turns go by, so that the snapshot is of a turn in the middle of the run.
  ASSERT_TRUE(ratebench.waitForOutput("Calculando...", 30));
  ASSERT_TRUE(e2e::waitForBytesRead(ratebench, 5 * rig.meanPairBytes(), 60));
  e2e::sendKey(display, *window, "Escape");
  const auto status = ratebench.waitExit(60);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ratebench.output(), "Calculando...\n");  // no report

  const cv::Mat entrada = cv::imread(rig.path("work/Entrada.png"), cv::IMREAD_UNCHANGED);
  const cv::Mat resultado = cv::imread(rig.path("work/Resultado.png"), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(entrada.empty());
  ASSERT_FALSE(resultado.empty());
  ASSERT_EQ(entrada.type(), CV_8UC3);
  ASSERT_EQ(resultado.type(), CV_8UC1);

  // The input snapshot is one of the recorded right frames, turned back upright, and the result
  // is the display map of that very pair.
  const int shown = rig.recordedRightFrame(entrada);
  ASSERT_GE(shown, 0) << "Entrada.png is none of the turned right frames";
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, e2e::sampleDataFile("ParametrosStereo.xml")));
  StereoFrame pair;
  pair.frameIzdaRect = rig.lefts()[shown];
  pair.frameDchaRect = rig.rights()[shown];
  const cv::Mat disp8 = ratebenchTurn(pair, params, showNowhere);
  EXPECT_EQ(cv::norm(resultado, disp8, cv::NORM_INF), 0);
}

TEST_F(RatebenchRun, StatusBarEndsWithTheGreyScaleThatGivesThePlanesDepth) {
  // A focal length of 500 px and a baseline of 100 mm: the plane at 9 px is 50000 / 9 mm away.
  const cv::Mat Q = e2e::depthMatrix(500, 100);
  e2e::replaceDepthMatrix(rig.path("Data/Calibracion.yml"), Q);
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, e2e::sampleDataFile("ParametrosStereo.xml")));
  std::vector<cv::Mat> maps;
  std::vector<std::string> scales;
  for (int k = 0; k < kFrames; ++k) {
    StereoFrame pair;
    pair.frameIzdaRect = rig.lefts()[k];
    pair.frameDchaRect = rig.rights()[k];
    GreyScaling greys;
    maps.push_back(ratebenchTurn(pair, params, showNowhere, &greys));
    scales.push_back(greyScaleText(greys, Q));
  }

  e2e::Process ratebench(launch());
  const auto window = e2e::waitForWindow(display, "Mapa disparidad", 60);
  ASSERT_TRUE(window.has_value()) << ratebench.output();
  const auto origin = e2e::waitForImage(display, *window, maps.front(), 60);
  ASSERT_TRUE(origin.has_value()) << "the map of the first pair is not shown";

  // The rate, then the scale of one of the recorded pairs' maps.
  static const std::regex form(
      R"((?:[0-9]+\.[0-9] frames/s hasta ahora|midiendo\.\.\.); informe en [0-9]+ s; (gris .*))");
  std::string text;
  std::smatch match;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    text = e2e::statusBarText(display, *window, origin->y + maps.front().rows);
  } while (!std::regex_match(text, match, form) && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(match.empty()) << "status bar: " << text;
  const std::string scale = match[1];
  const auto frame = std::find(scales.begin(), scales.end(), scale);
  ASSERT_NE(frame, scales.end()) << "no recorded pair's scale: " << text;

  const cv::Mat& map = maps[static_cast<std::size_t>(frame - scales.begin())];
  const int grey = map.at<uchar>(240, 400);
  const auto depth = e2e::depthOfGrey(scale, grey);
  ASSERT_TRUE(depth.has_value()) << text;
  const double planeMm = 50000.0 / kShift;
  EXPECT_NEAR(*depth, planeMm, 0.03 * planeMm) << "grey " << grey << ", " << text;
  e2e::sendKey(display, *window, "Escape");
  EXPECT_EQ(ratebench.waitExit(60), 0);
}

TEST_F(RatebenchRun, FullRunReportsTheMeanFrameRateOverSixtySeconds) {
  e2e::Process ratebench(launch());
  const e2e::TimedRun run = e2e::waitForTimedRun(ratebench, 120);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 0);
  ASSERT_TRUE(run.rate.has_value()) << ratebench.output();
  std::cout << "ratebench reported " << *run.rate << " frames/s" << std::endl;
  // The run lasts 60 seconds (the report comes with the first frame past 60 s) ...
  EXPECT_GE(run.seconds, 59.5);
  EXPECT_LT(run.seconds, 65.0);
  // ... and every turn waits 30 ms for a key, so the rate stays below 1000 / 30.
  EXPECT_GT(*run.rate, 0.5);
  EXPECT_LT(*run.rate, 1000.0 / 30.0);
  EXPECT_FALSE(snapshotExists("Entrada.png"));

  // Every turn reads one recorded pair, so the bytes read during the run count its frames.
  const double framesRead = static_cast<double>(run.bytesRead) / rig.meanPairBytes();
  EXPECT_NEAR(*run.rate * 60.0, framesRead, 0.03 * framesRead + 3.0)
      << "reported " << *run.rate << " frames/s over " << run.seconds << " s";
}

}  // namespace

}  // namespace stereo
