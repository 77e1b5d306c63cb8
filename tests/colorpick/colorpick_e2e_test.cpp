// colorpick with its windows, end to end: the real program on the still sample scene under its
// own display, a rectangle dragged over the plate, s and Esc pressed, the windows looked at.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "colorpick/color_bounds.hpp"
#include "plate_scene.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using colorpicktest::Coverage;
using colorpicktest::coverageOf;
using colorpicktest::PlateScene;

constexpr double kStartSeconds = 60;
constexpr double kReplySeconds = 30;

std::string rectangleArgument(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// The bounds colorpick writes without windows for the same region of the same image.
ColorFilter headlessBounds(const PlateScene& scene, const cv::Rect& region) {
  const std::string image = scene.root() + "/left_rectified.png";
  const std::string out = scene.root() + "/headless.xml";
  cv::imwrite(image, scene.left());
  e2e::Launch launch;
  launch.program = e2e::binPath("colorpick");
  launch.args = {"--image", image, "--rect", rectangleArgument(region), "--out", out};
  const e2e::Completed done = e2e::run(launch, 60);
  EXPECT_EQ(done.status, 0) << done.out;
  ColorFilter filter;
  EXPECT_TRUE(loadColorFilter(filter, out));
  return filter;
}

struct Windows {
  unsigned long color = 0;
  unsigned long limits = 0;
  unsigned long leftMask = 0;
  unsigned long rightMask = 0;
};

// Waits for the four windows; false when one has not come by the deadline.
bool waitForWindows(const e2e::VirtualDisplay& display, Windows& windows) {
  const std::pair<const char*, unsigned long*> titles[] = {{"Color", &windows.color},
                                                           {"Limites", &windows.limits},
                                                           {"MascaraIzq", &windows.leftMask},
                                                           {"MascaraDcha", &windows.rightMask}};
  for (const auto& [title, id] : titles) {
    const auto found = e2e::waitForWindow(display, title, kStartSeconds);
    if (!found) {
      ADD_FAILURE() << "no window " << title;
      return false;
    }
    *id = *found;
  }
  return true;
}

struct DragCase {
  const char* name;
  std::vector<std::string> scenegenArgs;
  bool hueWraps;
};

void PrintTo(const DragCase& c, std::ostream* out) {
  *out << c.name;
}

class DragOverThePlate : public ::testing::TestWithParam<DragCase> {};

// Without a colour file nothing is tinted (the bounds are all 0), so the left image is shown as
// it is and can be found in the window; the drag's bounds are then checked three ways: against
// the headless result for the same rectangle, against the plate's true region, and in the mask
// windows.
TEST_P(DragOverThePlate, ThenSWritesBoundsThatCoverThePlateInBothCameras) {
  const DragCase& c = GetParam();
  PlateScene scene(c.scenegenArgs);
  fs::remove(scene.data("ColorDetecta.xml"));
  e2e::VirtualDisplay display;
  e2e::Process colorpick(scene.launch(display));
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();
  const auto origin = e2e::waitForImage(display, windows.color, scene.left(), kStartSeconds);
  ASSERT_TRUE(origin.has_value()) << "the left image is not shown at full scale in Color";

  const cv::Rect region = scene.onPlate(0.5);
  e2e::drag(display, windows.color, *origin + region.tl(), *origin + region.br() - cv::Point(1, 1));
  const std::string picked = "Rectangulo " + rectangleArgument(region) + ": ";
  ASSERT_TRUE(colorpick.waitForOutput(picked, kReplySeconds)) << colorpick.output();
  EXPECT_EQ(colorpick.output().find(kHueWrapsNotice) != std::string::npos, c.hueWraps)
      << colorpick.output();

  e2e::sendKey(display, windows.color, "s");
  ASSERT_TRUE(
      colorpick.waitForOutput("Limites guardados en ../Data/ColorDetecta.xml (", kReplySeconds))
      << colorpick.output();
  ColorFilter saved;
  ASSERT_TRUE(loadColorFilter(saved, scene.data("ColorDetecta.xml")));
  EXPECT_TRUE(saved.modeHSV);
  EXPECT_EQ(saved.secondHue, c.hueWraps);
  EXPECT_TRUE(sameBounds(saved, headlessBounds(scene, region)))
      << describeBounds(saved) << " by drag";

  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left" : "right");
    const cv::Mat mask = cleanedMask(left ? scene.left() : scene.right(), saved);
    const Coverage coverage = coverageOf(mask, left ? scene.leftPlate() : scene.rightPlate());
    EXPECT_GE(coverage.plate, 0.95);
    EXPECT_LE(coverage.rest, 0.01);
    std::cout << c.name << ", by drag " << rectangleArgument(region) << ", "
              << describeBounds(saved) << ", " << (left ? "left" : "right") << ": "
              << describe(coverage) << std::endl;
    // The mask window shows exactly what the programs compute with the saved bounds.
    EXPECT_TRUE(
        e2e::waitForImage(display, left ? windows.leftMask : windows.rightMask, mask, kReplySeconds)
            .has_value());
  }

  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
  EXPECT_EQ(colorpick.output().find("no se guardaron"), std::string::npos) << colorpick.output();
  EXPECT_EQ(colorpick.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Colorpick, DragOverThePlate,
    ::testing::Values(DragCase{"red plate", {}, false},
                      DragCase{"red plate across 0/180", {"--plate-hue", "0"}, true}),
    [](const ::testing::TestParamInfo<DragCase>& info) {
      return info.param.hueWraps ? std::string("HuesAcrossRedGiveTwoHueRanges")
                                 : std::string("RedPlateGivesHsvBounds");
    });

// The 'S max' slider, the fourth of six, in the slider window: its groove's middle. The window has
// no toolbar: an empty image strip on top, then one row per slider.
cv::Point saturationMaxSlider(const cv::Mat& shot) {
  // Row pitch and first row measured on Qt's default style: rows 25 px apart, the last ending at
  // the window's bottom.
  const int pitch = 25;
  const int lastRowCentre = shot.rows - 13;
  return cv::Point(shot.cols * 3 / 4, lastRowCentre - 2 * pitch);
}

// A drag well inside a plate that fills 30 % of the image (600 x 450 mm at 800 mm) leaves most of
// the plate outside the rectangle: that is the object, not background, so the drag brings no
// warning and the first s saves.
TEST(Colorpick, ADragWellInsideALargePlateSavesAtOnce) {
  e2e::TempDir folder;
  e2e::renderScene(folder.path(), {"--frames", "1", "--plate", "5,600,450,800,320,240"}, 240);
  fs::remove(folder.path() + "/Data/ColorDetecta.xml");
  const std::string runtime = folder.path() + "/runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  StereoCalibration calibration;
  ASSERT_TRUE(loadCalibration(calibration, folder.path() + "/Data/Calibracion.yml"));
  cv::Mat left;
  cv::remap(cv::imread(folder.path() + "/rec/left_0000.png", cv::IMREAD_COLOR), left,
            calibration.map_l1, calibration.map_l2, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
  // The central third of the plate's width, square.
  const int third = static_cast<int>(calibration.Q.at<double>(2, 3) * 600 / 800 / 3);
  const cv::Rect region(320 - third / 2, 240 - third / 2, third, third);

  e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("colorpick");
  launch.workdir = folder.path() + "/work";
  launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"},
                {"XDG_RUNTIME_DIR", runtime}};
  launch.display = &display;
  e2e::Process colorpick(launch);
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();
  const auto origin = e2e::waitForImage(display, windows.color, left, kStartSeconds);
  ASSERT_TRUE(origin.has_value()) << "the left image is not shown at full scale in Color";
  e2e::drag(display, windows.color, *origin + region.tl(), *origin + region.br() - cv::Point(1, 1));
  ASSERT_TRUE(
      colorpick.waitForOutput("Rectangulo " + rectangleArgument(region) + ": ", kReplySeconds))
      << colorpick.output();
  e2e::sendKey(display, windows.color, "s");
  ASSERT_TRUE(
      colorpick.waitForOutput("Limites guardados en ../Data/ColorDetecta.xml (", kReplySeconds))
      << colorpick.output();
  EXPECT_EQ(colorpick.output().find("estos limites cubren tambien el "), std::string::npos)
      << colorpick.output();
  EXPECT_TRUE(fs::exists(folder.path() + "/Data/ColorDetecta.xml"));
  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
  EXPECT_EQ(colorpick.errors(), "");
}

// Bounds dragged from the wall cover much of the wall outside the rectangle: the warning comes
// with the drag, the first s only repeats it, and the second saves.
TEST(Colorpick, BoundsFromTheWallWarnAndNeedASecondS) {
  PlateScene scene;
  fs::remove(scene.data("ColorDetecta.xml"));
  e2e::VirtualDisplay display;
  e2e::Process colorpick(scene.launch(display));
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();
  const auto origin = e2e::waitForImage(display, windows.color, scene.left(), kStartSeconds);
  ASSERT_TRUE(origin.has_value()) << "the left image is not shown at full scale in Color";

  const cv::Rect wall(20, 20, 80, 80);
  ASSERT_EQ(cv::countNonZero(scene.leftPlate()(wall)), 0);
  e2e::drag(display, windows.color, *origin + wall.tl(), *origin + wall.br() - cv::Point(1, 1));
  ASSERT_TRUE(colorpick.waitForOutput("estos limites cubren tambien el ", kReplySeconds))
      << colorpick.output();
  EXPECT_NE(colorpick.output().find("Rectangulo " + rectangleArgument(wall) + ": "),
            std::string::npos)
      << colorpick.output();

  e2e::sendKey(display, windows.color, "s");
  ASSERT_TRUE(colorpick.waitForOutput(
      " % del fondo: arrastre solo sobre el objeto; pulse s otra vez para guardarlos",
      kReplySeconds))
      << colorpick.output();
  EXPECT_FALSE(fs::exists(scene.data("ColorDetecta.xml")));

  e2e::sendKey(display, windows.color, "s");
  ASSERT_TRUE(
      colorpick.waitForOutput("Limites guardados en ../Data/ColorDetecta.xml (", kReplySeconds))
      << colorpick.output();
  EXPECT_TRUE(fs::exists(scene.data("ColorDetecta.xml")));

  // Space stops the live image and starts it again.
  e2e::sendKey(display, windows.color, "space");
  EXPECT_TRUE(colorpick.waitForOutput("Imagen detenida: Espacio la reanuda", kReplySeconds))
      << colorpick.output();
  e2e::sendKey(display, windows.color, "space");
  EXPECT_TRUE(colorpick.waitForOutput("Imagen en vivo de nuevo", kReplySeconds))
      << colorpick.output();

  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
  EXPECT_EQ(colorpick.errors(), "");
}

TEST(Colorpick, StartsFromTheFileLetsSlidersRefineAndWarnsOfChangesNotSaved) {
  PlateScene scene;
  ColorFilter sceneBounds;
  ASSERT_TRUE(loadColorFilter(sceneBounds, scene.data("ColorDetecta.xml")));
  const std::string original = e2e::readFile(scene.data("ColorDetecta.xml"));
  e2e::VirtualDisplay display;
  e2e::Process colorpick(scene.launch(display));
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();

  // The masks are those of the bounds already in the file.
  const cv::Mat startMask = cleanedMask(scene.left(), sceneBounds);
  ASSERT_GT(cv::countNonZero(startMask), 10000);
  EXPECT_TRUE(e2e::waitForImage(display, windows.leftMask, startMask, kStartSeconds).has_value());

  // 'S max' taken to its least value by hand: no pixel of the red plate passes any more.
  const cv::Point slider = saturationMaxSlider(e2e::screenshot(display, windows.limits));
  e2e::click(display, windows.limits, slider.x, slider.y);
  e2e::sendKey(display, windows.limits, "Home");
  ColorFilter refined = sceneBounds;
  refined.hS = 0;
  const cv::Mat refinedMask = cleanedMask(scene.left(), refined);
  ASSERT_EQ(cv::countNonZero(refinedMask), 0);
  EXPECT_TRUE(e2e::waitForImage(display, windows.leftMask, refinedMask, kReplySeconds).has_value())
      << "the mask does not follow the slider";

  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
  EXPECT_EQ(colorpick.output(),
            "Los limites cambiaron y no se guardaron: no se ha escrito ../Data/ColorDetecta.xml\n");
  EXPECT_EQ(e2e::readFile(scene.data("ColorDetecta.xml")), original);
  EXPECT_EQ(colorpick.errors(), "");
}

// The window the user drags in opens where none of the other three covers it, on the screen
// the windows are laid out for.
TEST(Colorpick, OpensTheColorWindowUncoveredBesideTheOthers) {
  PlateScene scene;
  e2e::VirtualDisplay display;
  e2e::Process colorpick(scene.launch(display));
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();

  // The windows open, then move to their places: wait until they are apart.
  const auto overlapping = [&] {
    std::vector<std::string> names;
    const cv::Rect color = e2e::windowRect(display, windows.color);
    const std::pair<const char*, unsigned long> others[] = {{"Limites", windows.limits},
                                                            {"MascaraIzq", windows.leftMask},
                                                            {"MascaraDcha", windows.rightMask}};
    for (const auto& [title, id] : others) {
      if (!(color & e2e::windowRect(display, id)).empty()) {
        names.push_back(title);
      }
    }
    return names;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> covering = overlapping();
  while (!covering.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    covering = overlapping();
  }
  EXPECT_TRUE(covering.empty()) << "\"Color\" is under " << covering.front();
  const cv::Rect color = e2e::windowRect(display, windows.color);
  EXPECT_EQ(color.tl(), cv::Point(0, 0));
  EXPECT_GE(color.width, scene.left().cols);

  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
}

struct StartRefusal {
  const char* name;
  void (*spoil)(const PlateScene&, e2e::Launch&);
  const char* line;
  // A recording that does not open is reported on standard error by the video library under the
  // core's camera source, which colorpick cannot keep quiet.
  bool libraryReports;
};

TEST(Colorpick, RefusesToStartOnACalibrationColourFileOrCamerasItCannotUse) {
  const StartRefusal cases[] = {
      {"no calibration",
       [](const PlateScene& s, e2e::Launch&) { fs::remove(s.data("Calibracion.yml")); },
       "ERROR al cargar fichero de calibracion\n", false},
      {"colour file that is not a storage file",
       [](const PlateScene& s, e2e::Launch&) {
         std::ofstream(s.data("ColorDetecta.xml"), std::ios::trunc) << "<hH>12";
       },
       "ERROR al leer ../Data/ColorDetecta.xml: no es un fichero XML de OpenCV con los limites de "
       "color\n",
       false},
      {"no right camera",
       [](const PlateScene&, e2e::Launch& l) { l.env[1].second = "../rec/missing_%04d.png"; },
       "Error en camaras\n"
       "ERROR: la camara derecha (dispositivo 1, grabacion ../rec/missing_%04d.png) no se pudo "
       "abrir: compruebe que la grabacion existe y se puede leer\n",
       true},
  };
  e2e::VirtualDisplay display;
  for (const StartRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    PlateScene scene;
    e2e::Launch launch = scene.launch(display);
    c.spoil(scene, launch);
    const std::string colourFile = e2e::readFile(scene.data("ColorDetecta.xml"));
    const e2e::Completed done = e2e::run(launch, kStartSeconds);
    EXPECT_EQ(done.status, 3);
    EXPECT_EQ(done.out, e2e::withFileHints(c.line, scene.work()));
    if (!c.libraryReports) {
      EXPECT_EQ(done.err, "");
    }
    EXPECT_TRUE(e2e::findWindows(display, "Color").empty());
    EXPECT_EQ(e2e::readFile(scene.data("ColorDetecta.xml")), colourFile);
  }
}

TEST(Colorpick, ASaveThatFailsSaysWhyAndKeepsRunning) {
  PlateScene scene;
  e2e::VirtualDisplay display;
  e2e::Process colorpick(scene.launch(display, {"--out", "../none/ColorDetecta.xml"}));
  Windows windows;
  ASSERT_TRUE(waitForWindows(display, windows)) << colorpick.output();
  e2e::sendKey(display, windows.color, "s");
  ASSERT_TRUE(colorpick.waitForOutput("\n", kReplySeconds));
  EXPECT_EQ(colorpick.output(),
            "ERROR al escribir ../none/ColorDetecta.xml: la carpeta no existe; el fichero anterior "
            "sigue como estaba\n");
  EXPECT_TRUE(colorpick.running());
  EXPECT_FALSE(fs::exists(scene.root() + "/none"));
  e2e::sendKey(display, windows.color, "Escape");
  EXPECT_EQ(colorpick.waitExit(kReplySeconds), 0);
  EXPECT_EQ(colorpick.errors(), "");
}

}  // namespace

}  // namespace stereo
