// maskdepth end to end: the real program on the still synthetic scene, under its own display.
// Its left camera is device 1.

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "depth_scene.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using depthtest::depthLines;
using depthtest::parseDepthLine;

// Turns a program is left to run where a line or a change would have come by then: each reads
// one recorded pair.
constexpr int kSeveralTurns = 5;
constexpr const char* kProbeWindow = "Mapa disparidad, postfiltrado";

class MaskdepthRun : public ::testing::Test {
 protected:
  // leftDevice 1 is the rig as built; 0 swaps the two recordings.
  e2e::Launch launch(int leftDevice = 1) const {
    return scene.launch("maskdepth", leftDevice, display);
  }

  // Clicks a point of the scene in the probe window and returns the depth line that follows.
  std::optional<double> clickAndRead(e2e::Process& maskdepth, unsigned long window,
                                     cv::Point origin, cv::Point pixel) {
    const std::size_t before = depthLines(maskdepth.output()).size();
    e2e::click(display, window, origin.x + pixel.x, origin.y + pixel.y);
    depthtest::waitForDepthLineAfter(maskdepth, before, 30);
    // A second line would have come by now.
    EXPECT_TRUE(e2e::waitForBytesRead(maskdepth, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
    const auto lines = depthLines(maskdepth.output());
    EXPECT_EQ(lines.size(), before + 1) << maskdepth.output();
    if (lines.size() <= before) {
      return std::nullopt;
    }
    return parseDepthLine(lines[before]);
  }

  depthtest::SceneFolder scene;
  e2e::VirtualDisplay display;
};

TEST_F(MaskdepthRun, ShowsItsSixWindowsAndEndsOnEsc) {
  e2e::Process maskdepth(launch());
  for (const char* title : {"Mapa disparidad, prefiltrado", "Mapa disparidad, postfiltrado",
                            "Izquierda", "Derecha", "FiltroIzqSinApertura", "FiltroIzq"}) {
    SCOPED_TRACE(title);
    EXPECT_TRUE(e2e::waitForWindow(display, title, 60).has_value()) << maskdepth.output();
  }
  const auto probe = e2e::waitForWindow(display, kProbeWindow, 5);
  ASSERT_TRUE(probe.has_value());
  e2e::sendKey(display, *probe, "Escape");
  EXPECT_EQ(maskdepth.waitExit(30), 0);
  EXPECT_EQ(maskdepth.output(), "");
}

TEST_F(MaskdepthRun, MaskedMapCarriesTheDisparityOnlyOnTheObject) {
  const depthtest::ShownMaps maps = scene.shownMaps(1, 1);
  // The map is black off the object and equals the full map on it.
  const cv::Point object = scene.truth("object").pixel;
  const cv::Point background = scene.truth("background_1").pixel;
  ASSERT_GT(maps.mapaDispFil.at<uchar>(object), 0);
  EXPECT_EQ(maps.mapaDispFil.at<uchar>(object), maps.disp8.at<uchar>(object));
  EXPECT_EQ(maps.mapaDispFil.at<uchar>(background), 0);
  EXPECT_GT(maps.disp8.at<uchar>(background), 0);

  e2e::Process maskdepth(launch());
  const auto probe = e2e::waitForWindow(display, kProbeWindow, 60);
  const auto full = e2e::waitForWindow(display, "Mapa disparidad, prefiltrado", 60);
  ASSERT_TRUE(probe && full) << maskdepth.output();
  EXPECT_TRUE(e2e::waitForImage(display, *probe, maps.mapaDispFil, 60).has_value())
      << "the probe window does not show the masked map";
  EXPECT_TRUE(e2e::waitForImage(display, *full, maps.disp8, 60).has_value())
      << "the first window does not show the full map";
  e2e::sendKey(display, *probe, "Escape");
  EXPECT_EQ(maskdepth.waitExit(30), 0);
}

TEST_F(MaskdepthRun, ClicksOnTheObjectAndOnBlackBackgroundPrintTheirTrueDepths) {
  e2e::Process maskdepth(launch());
  const auto probe = e2e::waitForWindow(display, kProbeWindow, 60);
  ASSERT_TRUE(probe.has_value()) << maskdepth.output();
  const auto origin = e2e::waitForImage(display, *probe, scene.shownMaps(1, 1).mapaDispFil, 60);
  ASSERT_TRUE(origin.has_value());
  for (const char* point : {"object", "background_1"}) {
    SCOPED_TRACE(point);
    const depthtest::ProbePoint truth = scene.truth(point);
    const auto depth = clickAndRead(maskdepth, *probe, *origin, truth.pixel);
    ASSERT_TRUE(depth.has_value());
    EXPECT_NEAR(*depth, truth.depthMm, 0.03 * truth.depthMm);
  }
  e2e::sendKey(display, *probe, "Escape");
  EXPECT_EQ(maskdepth.waitExit(30), 0);
}

TEST_F(MaskdepthRun, StatusBarShowsTheDepthThatTheConsolePrints) {
  const depthtest::ShownMaps maps = scene.shownMaps(1, 1);
  // A point of the band at the left where the matcher finds nothing, in the whole scene's map.
  const cv::Point withoutData(20, 250);
  ASSERT_EQ(cv::countNonZero(maps.disp8(cv::Rect(withoutData - cv::Point(5, 5), cv::Size(10, 10)))),
            0);
  e2e::Process maskdepth(launch());
  const auto probe = e2e::waitForWindow(display, kProbeWindow, 60);
  ASSERT_TRUE(probe.has_value()) << maskdepth.output();
  const auto origin = e2e::waitForImage(display, *probe, maps.mapaDispFil, 60);
  ASSERT_TRUE(origin.has_value());

  depthtest::expectStatusBarFollowsTheConsole(
      maskdepth, display, *probe, *origin, origin->y + maps.mapaDispFil.rows,
      "Haga clic en \"Mapa disparidad, postfiltrado\" para medir la distancia", maps.greyScale,
      {{"object", scene.truth("object").pixel, true},
       {"background, black in the masked map", scene.truth("background_1").pixel, true},
       {"no match in the square", withoutData, false}});
  e2e::sendKey(display, *probe, "Escape");
  EXPECT_EQ(maskdepth.waitExit(30), 0);
}

TEST_F(MaskdepthRun, TheLeftCameraIsDeviceOne) {
  const depthtest::ShownMaps asBuilt = scene.shownMaps(1, 1);
  const depthtest::ShownMaps swapped = scene.shownMaps(0, 1);
  ASSERT_GT(cv::norm(asBuilt.izquierda, swapped.izquierda, cv::NORM_INF), 0);
  {
    e2e::Process maskdepth(launch(1));
    const auto izquierda = e2e::waitForWindow(display, "Izquierda", 60);
    ASSERT_TRUE(izquierda.has_value()) << maskdepth.output();
    EXPECT_TRUE(e2e::waitForImage(display, *izquierda, asBuilt.izquierda, 60).has_value())
        << "device 1 does not give the left rectified image";
    e2e::sendKey(display, *izquierda, "Escape");
    EXPECT_EQ(maskdepth.waitExit(30), 0);
  }
  // The recordings on the devices clickdepth uses: the pair reaches the rig swapped, both images
  // upside down, and the depth of a point off the centre is that of another part of the scene.
  e2e::Process maskdepth(launch(0));
  const auto izquierda = e2e::waitForWindow(display, "Izquierda", 60);
  const auto probe = e2e::waitForWindow(display, kProbeWindow, 60);
  ASSERT_TRUE(izquierda && probe) << maskdepth.output();
  EXPECT_TRUE(e2e::waitForImage(display, *izquierda, swapped.izquierda, 60).has_value());
  const auto origin = e2e::waitForImage(display, *probe, swapped.mapaDispFil, 60);
  ASSERT_TRUE(origin.has_value());
  const depthtest::ProbePoint truth = scene.truth("background_1");
  const auto depth = clickAndRead(maskdepth, *probe, *origin, truth.pixel);
  ASSERT_TRUE(depth.has_value());
  EXPECT_GT(std::abs(*depth - truth.depthMm), 0.03 * truth.depthMm) << *depth;
  e2e::sendKey(display, *probe, "Escape");
  EXPECT_EQ(maskdepth.waitExit(30), 0);
}

TEST_F(MaskdepthRun, MissingRightCameraEndsAtTheFirstTurn) {
  e2e::Launch l = launch();
  for (auto& variable : l.env) {
    if (variable.first == "STEREO_CAMERA_0") {
      variable.second = "../rec/missing_%04d.png";
    }
  }
  const e2e::Completed done = e2e::run(l, 60);
  ASSERT_TRUE(done.status.has_value());
  // A camera that never delivered is a failure, named with its recording: device 0 is the right
  // camera here.
  EXPECT_EQ(*done.status, 1);
  EXPECT_EQ(done.out,
            "Error en camaras\n"
            "ERROR: la camara derecha (dispositivo 0, grabacion ../rec/missing_%04d.png) no se "
            "pudo abrir: compruebe que la grabacion existe y se puede leer\n");
}

TEST_F(MaskdepthRun, StartUpRefusesACalibrationWithoutQ) {
  depthtest::dropDepthMatrix(scene.data("Calibracion.yml"));
  const e2e::Completed done = e2e::run(launch(), 60);
  ASSERT_TRUE(done.status.has_value());
  EXPECT_EQ(*done.status, 255);
  EXPECT_EQ(done.out, e2e::withFileHints("ERROR en el fichero de calibracion "
                                         "../Data/Calibracion.yml: falta Q o no es una "
                                         "matriz 4x4 de coma flotante\n",
                                         scene.work()));
}

}  // namespace

}  // namespace stereo
