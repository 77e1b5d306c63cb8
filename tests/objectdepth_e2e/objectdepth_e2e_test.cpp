// objectdepth end to end: the real program on recorded scenes, headless (DISPLAY unset) and
// under its own virtual display.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "depth_scene.hpp"
#include "objectdepth_run.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "synthetic_pair.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using objecttest::objectdepthLaunch;
using objecttest::Output;
using objecttest::parseOutput;
using objecttest::TurnLine;

const std::string kHeader =
    "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,dz_mm,"
    "spread_mm,latency_ms,kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct";

// The region objectdepth should take as the object in the still scene, found here with the core
// on the rectified left image.
ObjectRegion expectedRegion(const depthtest::SceneFolder& scene) {
  const cv::Mat left = scene.shownMaps(0, 0).izquierda;
  ColorFilter filter;
  if (!loadColorFilter(filter, scene.data("ColorDetecta.xml"))) {
    throw std::runtime_error("the scene's colour file does not load");
  }
  cv::Mat mask = thresholdColor(left, filter);
  cleanMask(mask, makeElement());
  const std::optional<ObjectRegion> region = findLargestRegion(mask, 200);
  if (!region) {
    throw std::runtime_error("the scene has no object");
  }
  return *region;
}

// A measured line of the still scene: the object's region and the true depth at its centre.
void expectMeasured(const TurnLine& line, const ObjectRegion& region, double trueDepthMm) {
  EXPECT_EQ(line.found, 1);
  ASSERT_TRUE(line.x && line.y && line.area && line.validPercent && line.X && line.Y && line.Z);
  EXPECT_NEAR(*line.x, region.centroid.x, 0.051);
  EXPECT_NEAR(*line.y, region.centroid.y, 0.051);
  EXPECT_EQ(*line.area, region.area);
  EXPECT_GT(*line.validPercent, 95.0);
  EXPECT_LE(*line.validPercent, 100.0);
  EXPECT_NEAR(*line.Z, trueDepthMm, 0.01 * trueDepthMm);
}

// Matcher parameters that the matcher refuses: numDisparity 0.
void searchNoDisparities(const std::string& data) {
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, data + "/ParametrosStereo.xml"));
  params.numDisparity = 0;
  ASSERT_EQ(writeStereoParams(params, data + "/ParametrosStereo.xml"), "");
}

class ObjectdepthStillScene : public ::testing::Test {
 protected:
  depthtest::SceneFolder scene;  // the plate held at depthtest::kObjectDepthMm
};

TEST_F(ObjectdepthStillScene, HeadlessPrintsTheHeaderAndOneMeasuredLinePerTurn) {
  const ObjectRegion region = expectedRegion(scene);
  const double truth = scene.truth("object").depthMm;
  for (const char* mode : {"window", "--full-frame"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"--no-window", "--frames", "4"};
    if (std::string(mode) == "--full-frame") {
      args.push_back(mode);
    }
    const e2e::Completed done = e2e::run(objectdepthLaunch(scene.work(), args, nullptr), 120);
    ASSERT_EQ(done.status, 0) << done.out;
    const Output out = parseOutput(done.out);
    EXPECT_EQ(done.out.substr(0, kHeader.size() + 1), kHeader + "\n");
    EXPECT_TRUE(out.others.empty()) << done.out;
    ASSERT_EQ(out.turns.size(), 4u) << done.out;
    for (std::size_t k = 0; k < out.turns.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(out.turns[k].frame, static_cast<int>(k));
      EXPECT_GE(out.turns[k].elapsedMs, k == 0 ? 0 : out.turns[k - 1].elapsedMs);
      expectMeasured(out.turns[k], region, truth);
    }
    EXPECT_EQ(done.err, "");
  }
}

TEST_F(ObjectdepthStillScene, WindowShowsTheOutlineCrossAndDistanceAndEscEnds) {
  e2e::VirtualDisplay display;
  const ObjectRegion region = expectedRegion(scene);
  const cv::Mat left = scene.shownMaps(0, 0).izquierda;
  e2e::Process program(objectdepthLaunch(scene.work(), {}, &display));
  const auto window = e2e::waitForWindow(display, "Objeto", 60);
  ASSERT_TRUE(window.has_value()) << program.output();
  // Lines come while the program runs: each is flushed as it is printed.
  ASSERT_TRUE(program.waitForOutput("\n2,", 60)) << program.output();
  EXPECT_TRUE(program.running());

  // The image's bottom-left corner has nothing drawn on it: it places the image in the window.
  const cv::Rect clean(0, 380, 200, 100);
  std::optional<cv::Point> corner;
  cv::Mat shot;
  for (int attempt = 0; attempt < 50 && !corner; ++attempt) {
    shot = e2e::screenshot(display, *window);
    corner = e2e::locateImage(shot, left(clean));
  }
  ASSERT_TRUE(corner.has_value()) << "the rectified left image is not shown at full scale";
  const cv::Point origin = *corner - clean.tl();
  const auto shown = [&](cv::Point p) { return shot.at<cv::Vec3b>(origin + p); };
  const cv::Vec3b green(0, 255, 0);

  std::vector<std::vector<cv::Point>> outline;
  cv::findContours(region.mask, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  ASSERT_EQ(outline.size(), 1u);
  const int drawn = static_cast<int>(std::count_if(outline[0].begin(), outline[0].end(),
                                                   [&](cv::Point p) { return shown(p) == green; }));
  EXPECT_GT(drawn, 0.95 * outline[0].size()) << "of " << outline[0].size() << " outline pixels";
  const cv::Point centre(cvRound(region.centroid.x), cvRound(region.centroid.y));
  for (const cv::Point step : {cv::Point(0, 0), cv::Point(6, 0), cv::Point(0, -6)}) {
    EXPECT_EQ(shown(centre + step), green) << "cross at " << centre + step;
  }
  // The label beside the cross: white text where the plate has no white.
  int white = 0;
  for (int y = centre.y - 12; y <= centre.y + 12; ++y) {
    for (int x = centre.x + 16; x < centre.x + 110; ++x) {
      white += shown({x, y}) == cv::Vec3b(255, 255, 255) ? 1 : 0;
    }
  }
  EXPECT_GT(white, 50) << "no distance drawn to the right of the cross";

  e2e::sendKey(display, *window, "Escape");
  EXPECT_EQ(program.waitExit(30), 0);
  const Output out = parseOutput(program.output());
  EXPECT_EQ(out.header, kHeader);
  EXPECT_TRUE(out.others.empty()) << program.output();
  ASSERT_GE(out.turns.size(), 3u);
  for (const TurnLine& line : out.turns) {
    SCOPED_TRACE(line.frame);
    expectMeasured(line, region, scene.truth("object").depthMm);
  }
}

TEST_F(ObjectdepthStillScene, WithoutADisplayTheWindowedModeAsksForNoWindow) {
  const e2e::Completed done = e2e::run(objectdepthLaunch(scene.work(), {}, nullptr), 60);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out,
            "ERROR: objectdepth necesita una pantalla para sus ventanas y la variable DISPLAY no "
            "esta definida; use --no-window para medir sin ventanas\n");
}

TEST_F(ObjectdepthStillScene, AnEndedRecordingOrAMissingCameraEndsWithTheCameraLine) {
  struct Case {
    const char* name;
    const char* rightRecording;
    std::size_t turns;
    int status;  // 0 after pairs; 1 for a camera that never delivered, named on a second line
    std::vector<std::string> others;
  };
  const Case cases[] = {
      {"the two recorded pairs, then nothing", "../rec/right_%04d.png", 2, 0, {"Error en camaras"}},
      {"no right camera",
       "../rec/missing_%04d.png",
       0,
       1,
       {"Error en camaras",
        "ERROR: la camara derecha (dispositivo 1, grabacion ../rec/missing_%04d.png) no se pudo "
        "abrir: compruebe que la grabacion existe y se puede leer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Launch launch = objectdepthLaunch(scene.work(), {"--no-window"}, nullptr, false);
    launch.env[1].second = c.rightRecording;
    const e2e::Completed done = e2e::run(launch, 60);
    EXPECT_EQ(done.status, c.status);
    const Output out = parseOutput(done.out);
    EXPECT_EQ(out.header, kHeader);
    EXPECT_EQ(out.turns.size(), c.turns) << done.out;
    EXPECT_EQ(out.others, c.others) << done.out;
  }
}

TEST_F(ObjectdepthStillScene, StartUpRefusesWhatItCannotUseBeforeAnyCameraOrWindow) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& data);  // spoils one file of the Data folder
    const char* exactLine;  // or, when null, a line that begins with "ERROR" and names:
    const char* named;
  };
  const Case cases[] = {
      {"no calibration file",
       [](const std::string& data) { fs::remove(data + "/Calibracion.yml"); },
       "ERROR al cargar fichero de calibracion\n", nullptr},
      {"calibration without Q",
       [](const std::string& data) { depthtest::dropDepthMatrix(data + "/Calibracion.yml"); },
       "ERROR en el fichero de calibracion ../Data/Calibracion.yml: falta Q o no es una matriz 4x4 "
       "de coma flotante\n",
       nullptr},
      {"no colour file", [](const std::string& data) { fs::remove(data + "/ColorDetecta.xml"); },
       "ERROR: no existe el fichero de colores ../Data/ColorDetecta.xml; elija el color del "
       "objeto con colorpick\n",
       nullptr},
      {"colour file not readable",
       [](const std::string& data) {
         std::ofstream(data + "/ColorDetecta.xml", std::ios::trunc) << "<hH>12";
       },
       nullptr, "../Data/ColorDetecta.xml"},
      {"matcher parameters not readable",
       [](const std::string& data) {
         std::ofstream(data + "/ParametrosStereo.xml", std::ios::trunc) << "<P1>12";
       },
       nullptr, "../Data/ParametrosStereo.xml"},
      {"no disparities to search", searchNoDisparities, nullptr, "numDisparity"},
  };
  e2e::VirtualDisplay display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the scene with one file spoilt; its recording stays where it is, so that a
    // program that went on would run its turns.
    e2e::TempDir spoilt;
    fs::copy(scene.root() + "/Data", spoilt.path() + "/Data");
    fs::create_directory(spoilt.path() + "/work");
    c.spoil(spoilt.path() + "/Data");
    for (const e2e::VirtualDisplay* shown :
         {static_cast<e2e::VirtualDisplay*>(nullptr), &display}) {
      const std::vector<std::string> args =
          shown == nullptr ? std::vector<std::string>{"--no-window"} : std::vector<std::string>{};
      e2e::Launch launch = objectdepthLaunch(spoilt.path() + "/work", args, shown);
      launch.env[0].second = scene.root() + "/rec/left_%04d.png";
      launch.env[1].second = scene.root() + "/rec/right_%04d.png";
      const e2e::Completed done = e2e::run(launch, 60);
      EXPECT_EQ(done.status, 255);
      if (c.exactLine != nullptr) {
        EXPECT_EQ(done.out, e2e::withFileHints(c.exactLine, spoilt.path() + "/work"));
      } else {
        EXPECT_EQ(done.out.rfind("ERROR", 0), 0u) << done.out;
        EXPECT_NE(done.out.find(c.named), std::string::npos) << done.out;
        // One refusal line, then where the file was looked for.
        const std::string refusal = done.out.substr(0, done.out.find('\n') + 1);
        EXPECT_EQ(done.out, e2e::withFileHints(refusal, spoilt.path() + "/work"));
      }
    }
    EXPECT_TRUE(e2e::findWindows(display, "Objeto").empty());
  }
}

TEST_F(ObjectdepthStillScene, AGivenColourFileThatDoesNotExistIsRefusedByName) {
  const e2e::Completed done = e2e::run(
      objectdepthLaunch(
          scene.work(),
          {"--no-window", "--color", "../Data/ColorDetecta.xml", "--color", "../Data/pelota.xml"},
          nullptr),
      60);
  EXPECT_EQ(done.status, 255);
  EXPECT_EQ(done.out,
            "ERROR: no existe el fichero de colores ../Data/pelota.xml; elija el color del objeto "
            "con colorpick\n");
}

// Standard output is the product: a line that cannot be written ends the run with status 4 and
// one line on standard error, whatever the reason.
TEST_F(ObjectdepthStillScene, AnOutputThatTakesNoMoreLinesEndsWithStatusFourAndSaysSo) {
  struct Case {
    const char* name;
    const char* redirection;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disk", ">/dev/full", "No space left on device"},
      {"standard output closed", ">&-", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* format : {"", "--json"}) {
      SCOPED_TRACE(format);
      e2e::Launch launch = objectdepthLaunch(scene.work(), {}, nullptr);
      launch.program = "/bin/sh";
      launch.args = {"-c", std::string("exec env -u DISPLAY ") + e2e::binPath("objectdepth") +
                               " --no-window --frames 3 " + format + " " + c.redirection};
      const e2e::Completed done = e2e::run(launch, 60);
      EXPECT_EQ(done.status, 4);
      const std::vector<std::string> ours = e2e::foreignErrorLines(done.err);
      ASSERT_EQ(ours.size(), 1u) << done.err;
      EXPECT_EQ(ours[0], std::string("ERROR al escribir en la salida estandar (") + c.reason +
                             "): las lineas no se pueden guardar; objectdepth termina");
    }
  }
}

// The matcher's mode is the parameters file's key "mode", the census matcher when the file has
// none: the lines of a run without the key are those of CENSUS, and HH's and SGBM's differ from
// them.
TEST_F(ObjectdepthStillScene, MatchesInTheModeOfTheParametersFileAndInCensusWithoutIt) {
  const std::string paramsPath = scene.data("ParametrosStereo.xml");
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, paramsPath));
  const auto measuredFields = [&](const std::optional<int>& mode) {
    if (mode) {
      params.mode = *mode;
      EXPECT_EQ(writeStereoParams(params, paramsPath), "");
    } else {
      // The file as the tools wrote it before the key existed.
      std::string text = e2e::readFile(paramsPath);
      const std::size_t key = text.find("<mode>");
      text.erase(key, text.find('\n', key) + 1 - key);
      std::ofstream(paramsPath, std::ios::trunc) << text;
    }
    const e2e::Completed done = e2e::run(
        objectdepthLaunch(scene.work(), {"--no-window", "--frames", "1", "--full-frame"}, nullptr),
        60);
    EXPECT_EQ(done.status, 0) << done.out;
    const Output out = parseOutput(done.out);
    EXPECT_TRUE(out.others.empty()) << done.out;
    if (out.turns.size() != 1 || !out.turns[0].Z) {
      ADD_FAILURE() << done.out;
      return std::vector<double>{};
    }
    const TurnLine& line = out.turns[0];
    EXPECT_NEAR(*line.Z, scene.truth("object").depthMm, 0.01 * scene.truth("object").depthMm);
    return std::vector<double>{*line.validPercent, *line.X,      *line.Y,     *line.Z,
                               *line.width,        *line.height, *line.spread};
  };
  const std::vector<double> hh = measuredFields(cv::StereoSGBM::MODE_HH);
  const std::vector<double> sgbm = measuredFields(cv::StereoSGBM::MODE_SGBM);
  const std::vector<double> threeWay = measuredFields(cv::StereoSGBM::MODE_SGBM_3WAY);
  const std::vector<double> census = measuredFields(kCensusMode);
  const std::vector<double> withoutKey = measuredFields(std::nullopt);
  EXPECT_FALSE(census.empty());
  EXPECT_EQ(withoutKey, census);
  EXPECT_NE(hh, census);
  EXPECT_NE(sgbm, census);
  EXPECT_NE(hh, sgbm);
  EXPECT_FALSE(threeWay.empty());
}

TEST(ObjectdepthCommandLine, HelpNamesOptionsFilesKeysAndStatusesWithoutReadingAnything) {
  e2e::TempDir empty;  // no ../Data here: --help must not need it
  e2e::Launch help = objectdepthLaunch(empty.path(), {"--help"}, nullptr);
  const e2e::Completed done = e2e::run(help, 30);
  EXPECT_EQ(done.status, 0);
  for (const char* text : {"--min-area",
                           "=200",
                           "--frames",
                           "--full-frame",
                           "--no-window",
                           "--color",
                           "--smooth",
                           "--json",
                           "--search-every",
                           "=10",
                           "(N-1)/60 s a 30",
                           "--zone",
                           "--sectors",
                           "--zones-file",
                           "Zonas.yml",
                           "near_mm",
                           "y_max_mm",
                           "z_err_mm",
                           "0.3 px",
                           "skew_ms",
                           "frames.csv",
                           "pocos_validos",
                           "imagenes_identicas",
                           "\"Profundidad\"",
                           "mode",
                           "Calibracion.yml",
                           "ParametrosStereo.xml",
                           "ColorDetecta.xml",
                           "Esc",
                           "\"Objeto\"",
                           kHeader.c_str(),
                           "255"}) {
    EXPECT_NE(done.out.find(text), std::string::npos) << text << "\n" << done.out;
  }

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* named;
  };
  const Case refused[] = {
      {"no region can be smaller than a pixel", {"--min-area", "0"}, "--min-area"},
      {"turns are counted in whole numbers", {"--frames", "2.5"}, "--frames"},
      {"an option it does not have", {"--fast"}, "--fast"},
      {"no smoothing below one measurement", {"--smooth", "0"}, "--smooth"},
      {"two objects of one name", {"--color", "a/bola.xml", "--color", "b/bola.xml"}, "bola"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const e2e::Completed bad = e2e::run(objectdepthLaunch(empty.path(), c.args, nullptr), 30);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out.rfind("ERROR", 0), 0u) << bad.out;
    EXPECT_NE(bad.out.find(c.named), std::string::npos) << bad.out;
  }
}

// --- What the object can be --------------------------------------------------------------------

struct ObjectCase {
  std::string name;
  std::vector<objecttest::Patch> patches;
  bool redFilter;  // a colour that nothing in the scene has
  bool region;     // a region is expected
  bool found;
  cv::Point2d centroid;  // of the expected region
  int area;              // approximate: the cleaning rounds its corners
  double disparity;
  // Not found, yet in mode CENSUS some of its pixels have a disparity: the census matcher keeps
  // those the right camera sees within the first columns, which the semi-global modes leave empty.
  bool someValidInCensus = false;
};

using objecttest::kBaseline;
using objecttest::kFocal;
using objecttest::writeSyntheticRigQ;

// Each case is recorded on a rig rectified by the identity whose Q (writeSyntheticRigQ) turns the
// measured point back into the object's disparity, kFocal x kBaseline / Z, and its pixel, X and Y
// times that disparity / kBaseline. The matcher parameters are the repository's.
TEST(ObjectdepthSyntheticScene, FindsAndMeasuresTheLargestRegionOfTheColour) {
  const std::vector<ObjectCase> cases = {
      {"a colour that matches nothing", {{{250, 180, 160, 120}, 40}}, true, false, false, {}, 0, 0},
      {"touching the top and right borders",
       {{{520, 0, 120, 100}, 40}},
       false,
       true,
       true,
       {579.5, 49.5},
       12000,
       40},
      {"two objects: the larger wins though it comes second",
       {{{100, 60, 80, 80}, 30}, {{350, 200, 150, 120}, 45}},
       false,
       true,
       true,
       {424.5, 259.5},
       18000,
       45},
      // At disparity 40 the right camera sees only its last 10 columns: too few valid pixels to
      // measure; the semi-global modes give the first 64 columns no disparity at all.
      {"inside the first columns, mostly unseen by the right camera",
       {{{0, 150, 50, 100}, 40}},
       false,
       true,
       false,
       {24.5, 199.5},
       5000,
       0,
       true},
      {"smaller than --min-area", {{{300, 200, 12, 12}, 40}}, false, false, false, {}, 0, 0},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::RecordedRig scene;
    writeSyntheticRigQ(scene.path("Data/Calibracion.yml"));
    const ColorFilter filter = c.redFilter ? objecttest::redFilter() : objecttest::greenFilter();
    ASSERT_EQ(writeColorFilter(filter, scene.path("Data/ColorDetecta.xml")), "");
    const objecttest::SyntheticPair pair = objecttest::renderPair(c.patches);
    scene.record(pair.left, pair.right);

    // The sample's CENSUS on the window and the whole frame, and the semi-global modes; 3WAY:
    // OpenCV 4.6's matcher in that mode aborted on a window at the image's border.
    struct ModeRun {
      const char* name;
      int mode;
      bool fullFrame;
    };
    const ModeRun runs[] = {{"CENSUS, window", kCensusMode, false},
                            {"CENSUS, --full-frame", kCensusMode, true},
                            {"SGBM, window", cv::StereoSGBM::MODE_SGBM, false},
                            {"3WAY", cv::StereoSGBM::MODE_SGBM_3WAY, false}};
    for (const ModeRun& run : runs) {
      SCOPED_TRACE(run.name);
      std::vector<std::string> args = {"--no-window", "--frames", "2"};
      if (run.fullFrame) {
        args.push_back("--full-frame");
      }
      StereoParams params;
      ASSERT_TRUE(loadStereoParams(params, e2e::sampleDataFile("ParametrosStereo.xml")));
      params.mode = run.mode;
      ASSERT_EQ(writeStereoParams(params, scene.path("Data/ParametrosStereo.xml")), "");
      const e2e::Completed done =
          e2e::run(objectdepthLaunch(scene.path("work"), args, nullptr), 60);
      ASSERT_EQ(done.status, 0) << done.out;
      const Output out = parseOutput(done.out);
      EXPECT_EQ(out.header, kHeader);
      EXPECT_TRUE(out.others.empty()) << done.out;
      ASSERT_EQ(out.turns.size(), 2u) << done.out;
      for (const TurnLine& line : out.turns) {
        EXPECT_EQ(line.found, c.found ? 1 : 0);
        EXPECT_EQ(line.area.has_value(), c.region);
        EXPECT_EQ(line.Z.has_value(), c.found);
        EXPECT_EQ(line.X.has_value(), c.found);
        EXPECT_EQ(line.Y.has_value(), c.found);
        if (c.region) {
          ASSERT_TRUE(line.x && line.y && line.area && line.validPercent);
          EXPECT_NEAR(*line.x, c.centroid.x, 1.0);
          EXPECT_NEAR(*line.y, c.centroid.y, 1.0);
          EXPECT_NEAR(*line.area, c.area, 0.01 * c.area);
          EXPECT_EQ(*line.validPercent > 0,
                    c.found || (c.someValidInCensus && run.mode == kCensusMode));
        } else {
          EXPECT_FALSE(line.x || line.y || line.validPercent);
        }
        if (c.found) {
          const double disparity = kFocal * kBaseline / *line.Z;
          EXPECT_NEAR(disparity, c.disparity, 0.25);
          EXPECT_NEAR(*line.X * disparity / kBaseline, c.centroid.x, 2.0);
          EXPECT_NEAR(*line.Y * disparity / kBaseline, c.centroid.y, 2.0);
          EXPECT_GT(*line.validPercent, 90.0);
        }
      }
    }
  }
}

}  // namespace

}  // namespace stereo
