// clickdepth end to end: the real program on the still synthetic scene, under its own display.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "depth_scene.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using depthtest::depthLines;
using depthtest::parseDepthLine;

// Long enough for several turns of the program (a turn takes well under a second).
// Turns a program is left to run where a line or a change would have come by then: each reads
// one recorded pair.
constexpr int kSeveralTurns = 5;

// GoogleTest builds a new fixture for each test, so a test may alter or delete files of its scene
// without touching the others. The program under test and the helpers that click, type and look
// for windows share the one display.
class ClickdepthRun : public ::testing::Test {
 protected:
  e2e::Launch launch() const { return scene.launch("clickdepth", 0, display); }

  depthtest::SceneFolder scene;
  e2e::VirtualDisplay display;
};

TEST_F(ClickdepthRun, ShowsItsThreeWindowsAndEndsOnEsc) {
  e2e::Process clickdepth(launch());
  for (const char* title : {"Final", "MascaraInicio", "Mascara"}) {
    SCOPED_TRACE(title);
    EXPECT_TRUE(e2e::waitForWindow(display, title, 60).has_value()) << clickdepth.output();
  }
  // The window has already been seen in the loop, so a short limit is enough to get its handle
  // again.
  const auto final = e2e::waitForWindow(display, "Final", 5);
  ASSERT_TRUE(final.has_value());
  e2e::sendKey(display, *final, "Escape");
  // The output is read after the exit, so text printed while closing would be noticed too.
  EXPECT_EQ(clickdepth.waitExit(30), 0);
  EXPECT_EQ(clickdepth.output(), "");
}

// Clicks two points of known depth and expects one line for each, within 3 percent: a true depth
// of 1000 mm accepts 970 to 1030.
TEST_F(ClickdepthRun, LeftClickInFinalPrintsTheTrueDepthOnce) {
  e2e::Process clickdepth(launch());
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  // The map need not start at the window's corner, so its position is found by looking for the
  // expected picture. With an origin of (0, 40), map pixel (100, 200) would be clicked at (100,
  // 240). Finding it also proves that the window shows the map without scaling, which the sum
  // relies on.
  const auto origin = e2e::waitForImage(display, *final, scene.shownMaps(0, 0).disp8, 60);
  ASSERT_TRUE(origin.has_value()) << "the disparity map is not shown at full scale in Final";

  // Counts the lines already accounted for, so that the wait and the count below concern the
  // latest click.
  std::size_t reported = 0;
  for (const char* point : {"object", "background_1"}) {
    SCOPED_TRACE(point);
    const depthtest::ProbePoint truth = scene.truth(point);
    e2e::click(display, *final, origin->x + truth.pixel.x, origin->y + truth.pixel.y);
    // The result is not examined here because a line that never came shows up in the count further
    // down.
    depthtest::waitForDepthLineAfter(clickdepth, reported, 30);
    // A second line would have come by now.
    ASSERT_TRUE(
        e2e::waitForBytesRead(clickdepth, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
    const auto lines = depthLines(clickdepth.output());
    ASSERT_EQ(lines.size(), reported + 1) << clickdepth.output();
    const auto depth = parseDepthLine(lines.back());
    ASSERT_TRUE(depth.has_value()) << lines.back();
    EXPECT_NEAR(*depth, truth.depthMm, 0.03 * truth.depthMm) << lines.back();
    reported = lines.size();
  }
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
  // Counted again after the exit, in case a line came late, between the last check and the end.
  EXPECT_EQ(depthLines(clickdepth.output()).size(), reported);
}

// A point of the band at the left of the map where the matcher finds nothing: every point of its
// square is missing.
const cv::Point kPointWithoutData(20, 250);

TEST_F(ClickdepthRun, StatusBarShowsTheDepthThatTheConsolePrints) {
  const depthtest::ShownMaps maps = scene.shownMaps(0, 0);
  const cv::Mat shown = maps.disp8;
  // A precondition of the scene, checked before the program starts: the square covers columns 18
  // to 21 and rows 248 to 251 and must be zero throughout. If the scene changed, the case without
  // a match would otherwise test something else.
  ASSERT_EQ(cv::countNonZero(shown(cv::Rect(kPointWithoutData - cv::Point(2, 2), cv::Size(4, 4)))),
            0);
  e2e::Process clickdepth(launch());
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  const auto origin = e2e::waitForImage(display, *final, shown, 60);
  ASSERT_TRUE(origin.has_value());

  // The scale the bar shows reads the scene's true depths off the grey levels of the map.
  const std::string bar = e2e::statusBarText(display, *final, origin->y + shown.rows);
  for (const auto& [name, truth] : scene.points()) {
    SCOPED_TRACE(name);
    // at() with a cv::Point takes x as the column and y as the row, so the pixel can be passed as
    // it is.
    const int grey = shown.at<uchar>(truth.pixel);
    // Grey levels are coarser than the map they come from, so this checks that the scale in the
    // bar still gives depths within 3 percent at the known points.
    const auto depth = e2e::depthOfGrey(bar, grey);
    ASSERT_TRUE(depth.has_value()) << "status bar: " << bar;
    EXPECT_NEAR(*depth, truth.depthMm, 0.03 * truth.depthMm) << "grey " << grey << ", " << bar;
  }

  // The last value of an entry says whether that click has a depth to give. The point without data
  // is there to cover a click that yields none. The text is what the bar is expected to say by way
  // of instruction, and greyScale ties the levels to the same maps used above.
  depthtest::expectStatusBarFollowsTheConsole(
      clickdepth, display, *final, *origin, origin->y + shown.rows,
      "Haga clic en \"Final\" para medir la distancia", maps.greyScale,
      {{"object", scene.truth("object").pixel, true},
       {"background", scene.truth("background_1").pixel, true},
       {"no match in the square", kPointWithoutData, false}});
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
}

TEST_F(ClickdepthRun, OnlyALeftPressInFinalAsksForADepth) {
  e2e::Process clickdepth(launch());
  const auto final = e2e::waitForWindow(display, "Final", 60);
  const auto mascara = e2e::waitForWindow(display, "Mascara", 60);
  // Both handles are dereferenced below, so the test stops here if either window is absent.
  ASSERT_TRUE(final && mascara) << clickdepth.output();
  const cv::Point object = scene.truth("object").pixel;
  // Turns without any click.
  ASSERT_TRUE(e2e::waitForBytesRead(clickdepth, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
  // Neither click may measure, so the place does not have to be exact and the map's origin is left
  // out. One has the wrong button in the right window, the next the right button in the wrong
  // window.
  e2e::click(display, *final, object.x, object.y + 40, 3);  // right button
  e2e::click(display, *mascara, object.x, object.y + 40, 1);
  // An empty output proves something only after the program has had time to react, so five more
  // recorded pairs must be read first.
  ASSERT_TRUE(e2e::waitForBytesRead(clickdepth, kSeveralTurns * e2e::pairBytes(scene.root()), 60));
  EXPECT_EQ(clickdepth.output(), "");
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
  EXPECT_EQ(clickdepth.output(), "");
}

TEST_F(ClickdepthRun, StartUpRefusesACalibrationItCannotUse) {
  // spoil is a plain function pointer, so the lambdas below cannot capture and receive the folder
  // as an argument. A null message means that the full text is not fixed and just the file's name
  // is looked for.
  struct Case {
    const char* name;
    void (*spoil)(const depthtest::SceneFolder&);
    const char* message;
  };
  const Case cases[] = {
      {"no calibration file",
       [](const depthtest::SceneFolder& s) { fs::remove(s.data("Calibracion.yml")); },
       "ERROR al cargar fichero de calibracion\n"},
      {"calibration without Q",
       [](const depthtest::SceneFolder& s) {
         depthtest::dropDepthMatrix(s.data("Calibracion.yml"));
       },
       "ERROR en el fichero de calibracion ../Data/Calibracion.yml: falta Q o no es una matriz 4x4 "
       "de coma flotante\n"},
      {"colour file not readable",
       [](const depthtest::SceneFolder& s) {
         // Replaces the content with broken XML. The temporary stream is closed at the end of the
         // statement, so the text is in the file before the program starts.
         std::ofstream(s.data("ColorDetecta.xml"), std::ios::trunc) << "<hH>12";
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a folder of its own, so the faults do not add up and the message belongs
    // to one cause.
    depthtest::SceneFolder spoilt;
    c.spoil(spoilt);
    const e2e::Completed done = e2e::run(spoilt.launch("clickdepth", 0, display), 60);
    ASSERT_TRUE(done.status.has_value());
    // The system keeps the low eight bits of an exit status, so a program that returns -1 is also
    // seen as 255.
    EXPECT_EQ(*done.status, 255);
    if (c.message != nullptr) {
      EXPECT_EQ(done.out, e2e::withFileHints(c.message, spoilt.work()));
    } else {
      EXPECT_NE(done.out.find("../Data/ColorDetecta.xml"), std::string::npos) << done.out;
    }
    EXPECT_TRUE(e2e::findWindows(display, "Final").empty());
  }
}

TEST_F(ClickdepthRun, RunsWithoutAColourFile) {
  // A colour file that is absent is accepted, whereas one that exists but cannot be read stops the
  // program in the test above. The removal has to come before the launch.
  fs::remove(scene.data("ColorDetecta.xml"));
  e2e::Process clickdepth(launch());
  const auto mascara = e2e::waitForWindow(display, "Mascara", 60);
  ASSERT_TRUE(mascara.has_value()) << clickdepth.output();
  e2e::sendKey(display, *mascara, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
  EXPECT_EQ(clickdepth.output(), "");
}

// The same pairs joined side by side in one 1280x480 frame, as a side-by-side device delivers them
// (the right camera's image upside down, as the rig delivers it), measure what the pair measures,
// to the printed digit.
TEST_F(ClickdepthRun, ASideBySideRecordingMeasuresWhatThePairMeasures) {
  int frames = 0;
  // Counts upwards until a left frame is missing, so the joined sequence has the same numbers and
  // length as the pair. With left_0000.png and left_0001.png present it ends with frames at 2.
  for (;; ++frames) {
    char left[64];
    char right[64];
    char joined[64];
    std::snprintf(left, sizeof left, "/rec/left_%04d.png", frames);
    std::snprintf(right, sizeof right, "/rec/right_%04d.png", frames);
    std::snprintf(joined, sizeof joined, "/rec/sbs_%04d.png", frames);
    if (!fs::exists(scene.root() + left)) {
      break;
    }
    cv::Mat frame;
    // The left image goes first and fills columns 0 to 639, the right one fills 640 to 1279.
    // hconcat needs equal heights and types.
    cv::hconcat(cv::imread(scene.root() + left), cv::imread(scene.root() + right), frame);
    ASSERT_EQ(frame.size(), cv::Size(1280, 480));
    ASSERT_TRUE(cv::imwrite(scene.root() + joined, frame));
  }
  ASSERT_GT(frames, 0);
  std::vector<std::string> measured[2];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "pair" : "side by side");
    e2e::Launch l = launch();
    if (run == 1) {
      // Assigning the whole list drops the per-device entries that launch() had set, so the second
      // run has the joined recording as its one source. The loop variable has to be given again
      // for the same reason.
      l.env = {{"STEREO_CAMERA_SBS", "../rec/sbs_%04d.png"}, {"STEREO_CAMERA_LOOP", "1"}};
    }
    e2e::Process clickdepth(l);
    const auto final = e2e::waitForWindow(display, "Final", 60);
    ASSERT_TRUE(final.has_value()) << clickdepth.output();
    const auto origin = e2e::waitForImage(display, *final, scene.shownMaps(0, 0).disp8, 60);
    ASSERT_TRUE(origin.has_value()) << "the disparity map is not shown at full scale in Final";
    for (const char* point : {"object", "background_1"}) {
      const cv::Point pixel = scene.truth(point).pixel;
      // Taken before the click, so that the wait can tell the new line from those already printed.
      const std::size_t before = depthLines(clickdepth.output()).size();
      e2e::click(display, *final, origin->x + pixel.x, origin->y + pixel.y);
      // Waiting for the line before the next click keeps the two measurements apart and in the
      // same order in both runs.
      ASSERT_TRUE(depthtest::waitForDepthLineAfter(clickdepth, before, 30));
    }
    e2e::sendKey(display, *final, "Escape");
    EXPECT_EQ(clickdepth.waitExit(30), 0);
    measured[run] = depthLines(clickdepth.output());
  }
  // One line per point is required first, since two empty lists would also compare equal below.
  ASSERT_EQ(measured[0].size(), 2u);
  // The lines are compared as text, so even a difference in the last printed digit fails.
  EXPECT_EQ(measured[1], measured[0]);
}

TEST_F(ClickdepthRun, MissingRightCameraEndsAtTheFirstTurn) {
  e2e::Launch l = launch();
  // Relies on the order in which launch() fills the list, with the second entry belonging to
  // device 1. The left recording stays usable, so the message has to name the right camera.
  l.env[1].second = "../rec/missing_%04d.png";  // device 1
  const e2e::Completed done = e2e::run(l, 60);
  ASSERT_TRUE(done.status.has_value());
  // A camera that never delivered is a failure, named with its recording.
  EXPECT_EQ(*done.status, 1);
  // The whole output is compared, so the general line must come first and the explanation once
  // after it, with the pattern printed as it was given.
  EXPECT_EQ(done.out,
            "Error en camaras\n"
            "ERROR: la camara derecha (dispositivo 1, grabacion ../rec/missing_%04d.png) no se "
            "pudo abrir: compruebe que la grabacion existe y se puede leer\n");
}

}  // namespace

}  // namespace stereo
