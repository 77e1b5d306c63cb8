// objectdepth against scenegen's truth: the nearest obstacle of each sector and of zones with
// limits, the size of flat, tilted and round things, the refusals of pairs that cannot be
// measured, the expected error with the cameras out of step, and streams that a CSV or JSON
// reader takes to their end.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "objectdepth_run.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/colour_view.hpp"
#include "synthetic_pair.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using objecttest::readRows;
using objecttest::Row;

double number(const Row& row, const std::string& key) {
  const auto it = row.find(key);
  if (it == row.end() || it->second.empty()) {
    throw std::runtime_error("no value for " + key);
  }
  return std::stod(it->second);
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? NAN : values[values.size() / 2];
}

// A scene rendered by scenegen into a folder of its own.
struct Scene {
  e2e::TempDir folder;
  // Copied from the run's rendered scene when it is one of the scene fixtures.
  explicit Scene(const std::vector<std::string>& args) {
    e2e::renderScene(folder.path(), args, 240);
  }
  std::string path(const std::string& name) const { return folder.path() + "/" + name; }
  e2e::Completed objectdepth(const std::vector<std::string>& args, bool loop = false) const {
    return e2e::run(objecttest::objectdepthLaunch(path("work"), args, nullptr, loop), 120);
  }
  std::vector<Row> truth(const std::string& name = "truth.csv") const {
    return readRows(e2e::readFile(path(name)));
  }
};

constexpr int kFrames = 3;

// The two matchers the measuring is held to: OpenCV's MODE_HH and the census matcher.
constexpr MatcherModeName kMeasuredModes[] = {{"HH", cv::StereoSGBM::MODE_HH},
                                              {"CENSUS", kCensusMode}};

// The scene's settings file written again in this mode, the rest as scenegen wrote it.
void matchSceneIn(const Scene& scene, int mode) {
  ASSERT_EQ(objecttest::writeSceneMatcherMode(scene.path(""), mode), "");
}

TEST(ObjectdepthZones, EachSectorFindsItsNearestThingEveryTurnWithin1Percent) {
  // Four sectors of 160 px: a box in each, at its own depth, on the wall's texture.
  const Scene scene({"--frames", std::to_string(kFrames), "--sectors", "4", "--box",
                     "60,150,150,1500,80,240", "--box", "100,120,200,900,240,200", "--box",
                     "30,100,100,1200,400,300", "--ball", "150,200,1700,560,240"});
  const std::vector<Row> zones = scene.truth("truth_zones.csv");
  ASSERT_EQ(zones.size(), 4u);
  const e2e::Completed done = scene.objectdepth({"--no-window", "--frames", std::to_string(kFrames),
                                                 "--sectors", "4", "--color", "../Data/caja1.xml"});
  ASSERT_EQ(done.status, 0) << done.out;
  const std::vector<Row> rows = readRows(done.out);
  std::map<std::string, std::vector<double>> depths;
  for (const Row& row : rows) {
    if (row.at("kind") != "zone") {
      continue;
    }
    SCOPED_TRACE(row.at("object") + " in turn " + row.at("frame"));
    EXPECT_EQ(row.at("found"), "1") << row.at("reason");
    EXPECT_EQ(row.at("width_mm"), "");
    depths[row.at("object")].push_back(number(row, "Z_mm"));
    EXPECT_GT(number(row, "zone_valid_pct"), 50.0);
  }
  for (const Row& zone : zones) {
    const std::string name = zone.at("zone");
    SCOPED_TRACE(name);
    ASSERT_EQ(depths[name].size(), static_cast<std::size_t>(kFrames));
    const double truth = number(zone, "nearest_thing_mm");
    EXPECT_NEAR(medianOf(depths[name]), truth, 0.01 * truth);
    std::cout << name << ": median Z " << medianOf(depths[name]) << " mm, truth " << truth << " mm"
              << std::endl;
  }
}

// About 30 pixels of false matches at a tenth of an obstacle's depth, painted into a recorded
// pair: a 6x5 patch of texture in the left image and the same patch ten times the box's
// disparity to the left in the right one. In HH they are matched (with --min-area 10 they are the
// nearest obstacle) and, with the default 200, the box behind them is, in every turn. The census
// matcher does not match them at all (contrib's map keeps the wall's disparity over a patch this
// small, its costs summed over 9x9 pixels; leaveOutSmallRegions would leave out an island of
// 30 px too): the box is the nearest obstacle at either --min-area.
TEST(ObjectdepthZones, StrayMatchesAtATenthOfTheDepthDoNotMakeAnObstacle) {
  const int box = 30, stray = 300;  // disparities, px; 320 searched
  objecttest::SyntheticPair pair = objecttest::renderPair({{{420, 150, 120, 100}, box}});
  cv::Mat patch(5, 6, CV_8UC3);
  cv::RNG(11).fill(patch, cv::RNG::UNIFORM, 0, 256);
  patch.copyTo(pair.left(cv::Rect(580, 300, 6, 5)));
  patch.copyTo(pair.right(cv::Rect(580 - stray, 300, 6, 5)));
  e2e::RecordedRig rig;
  rig.record(pair.left, pair.right);
  rig.record(pair.left, pair.right);
  objecttest::writeSyntheticRigQ(rig.path("Data/Calibracion.yml"));
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, e2e::sampleDataFile("ParametrosStereo.xml")));
  params.numDisparity = 20;
  params.speckleWindow = 0;     // the matcher's own filter would take out a blob this small
  params.uniquenessRatio = 10;  // a stricter check drops the patch's blurred edges
  ASSERT_EQ(writeColorFilter(objecttest::greenFilter(), rig.path("Data/ColorDetecta.xml")), "");
  for (const auto& [modeName, mode] : kMeasuredModes) {
    params.mode = mode;
    const bool straysMatched = mode != kCensusMode;
    ASSERT_EQ(writeStereoParams(params, rig.path("Data/ParametrosStereo.xml")), "");
    for (const int minArea : {10, 200}) {
      SCOPED_TRACE(std::string(modeName) + ", --min-area " + std::to_string(minArea));
      const e2e::Completed done =
          e2e::run(objecttest::objectdepthLaunch(
                       rig.path("work"),
                       {"--no-window", "--frames", "4", "--zone", "delante:340,100,300,300",
                        "--min-area", std::to_string(minArea)},
                       nullptr),
                   120);
      ASSERT_EQ(done.status, 0) << done.out;
      int turns = 0;
      for (const Row& row : readRows(done.out)) {
        if (row.at("kind") != "zone") {
          continue;
        }
        ++turns;
        ASSERT_EQ(row.at("found"), "1") << row.at("reason");
        const double boxDepth = objecttest::kFocal * objecttest::kBaseline / box;
        if (minArea == 10 && straysMatched) {
          // The strays, matched at about a tenth of the box's depth (the patch's edges blur it).
          EXPECT_LT(number(row, "Z_mm"), 0.12 * boxDepth);
          EXPECT_LT(number(row, "area_px"), 200);
          if (turns == 1) {
            std::cout << "strays: " << row.at("area_px") << " px at " << row.at("Z_mm")
                      << " mm, the box at " << boxDepth << " mm" << std::endl;
          }
        } else {
          EXPECT_NEAR(number(row, "Z_mm"), boxDepth, 0.01 * boxDepth);
          EXPECT_NEAR(number(row, "area_px"), 120 * 100, 0.05 * 120 * 100);
        }
      }
      EXPECT_EQ(turns, 4);
    }
  }
}

// Zones of a zones file over a floor seen by a rig pitched down by 5 degrees: the floor is the
// nearest thing below the boxes until y_max_mm leaves it out; a zone whose depth limits hold
// nothing says so every turn.
TEST(ObjectdepthZones, LimitsLeaveTheFloorOutAndAnEmptyZoneSaysSo) {
  const Scene scene({"--frames", std::to_string(kFrames), "--floor", "700,5", "--box",
                     "60,200,150,1600,200,200", "--box", "100,200,150,1100,460,200"});
  const std::vector<Row> things = scene.truth();
  std::ofstream(scene.path("Data/Zonas.yml"))
      << "%YAML:1.0\n---\nzones:\n"
      << "  - { name: izquierda, x: 80, y: 60, width: 240, height: 420 }\n"
      << "  - { name: izquierda_sin_suelo, x: 80, y: 60, width: 240, height: 420, y_max_mm: 300 }\n"
      << "  - { name: derecha_sin_suelo, x: 360, y: 60, width: 240, height: 420, y_max_mm: 300 }\n"
      << "  - { name: nada, x: 360, y: 60, width: 240, height: 300, near_mm: 2500, far_mm: 2600 "
         "}\n";
  const e2e::Completed done =
      scene.objectdepth({"--no-window", "--frames", std::to_string(kFrames), "--zones-file",
                         "../Data/Zonas.yml", "--color", "../Data/caja1.xml"});
  ASSERT_EQ(done.status, 0) << done.out;
  const std::map<std::string, double> expected = {
      {"izquierda_sin_suelo", number(things[0], "depth_mm")},
      {"derecha_sin_suelo", number(things[1], "depth_mm")}};
  int turns = 0;
  for (const Row& row : readRows(done.out)) {
    if (row.at("kind") != "zone") {
      continue;
    }
    const std::string name = row.at("object");
    SCOPED_TRACE(name + " in turn " + row.at("frame"));
    if (name == "nada") {
      ++turns;
      EXPECT_EQ(row.at("found"), "0");
      EXPECT_EQ(row.at("reason"), "nada_en_limites");
      EXPECT_EQ(row.at("Z_mm"), "");
    } else if (name == "izquierda") {
      // The floor, nearer than the box above it.
      ASSERT_EQ(row.at("found"), "1");
      EXPECT_LT(number(row, "Z_mm"), 0.95 * expected.at("izquierda_sin_suelo"));
      EXPECT_GT(number(row, "Y_mm"), 300.0);
    } else {
      ASSERT_EQ(row.at("found"), "1") << row.at("reason");
      EXPECT_NEAR(number(row, "Z_mm"), expected.at(name), 0.01 * expected.at(name));
    }
  }
  EXPECT_EQ(turns, kFrames);
}

TEST(ObjectdepthSizes, FlatTiltedAndRoundThingsAndTheBluePlateWithin3Percent) {
  struct Case {
    const char* name;
    std::vector<std::string> scene;
    std::string colour;
  };
  const Case cases[] = {
      {"a plate face-on", {"--plate", "5,200,150,1000,320,240"}, "placa1"},
      {"the blue plate below the centre, with wall of its colour",
       {"--plate", "120,100,100,700,330,380"},
       "placa1"},
      {"a plate tilted by 30 degrees", {"--tilted", "160,150,120,900,320,240,30"}, "inclinada1"},
      {"a ball", {"--ball", "5,100,700,330,250"}, "bola1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--frames", std::to_string(kFrames)};
    args.insert(args.end(), c.scene.begin(), c.scene.end());
    if (c.scene[0] == "--plate") {
      args.insert(args.end(), {"--floor", "1500,0"});  // a thing scene, the floor out of view
    }
    const Scene scene(args);
    const Row truth = scene.truth().at(0);
    StereoCalibration calibration;
    ASSERT_TRUE(loadCalibration(calibration, scene.path("Data/Calibracion.yml")));
    const double f = std::abs(calibration.Q.at<double>(2, 3));
    const double inverseBaseline = std::abs(calibration.Q.at<double>(3, 2));
    for (const auto& [modeName, mode] : kMeasuredModes) {
      SCOPED_TRACE(modeName);
      ASSERT_NO_FATAL_FAILURE(matchSceneIn(scene, mode));
      const e2e::Completed done =
          scene.objectdepth({"--no-window", "--frames", std::to_string(kFrames), "--color",
                             "../Data/" + c.colour + ".xml"});
      ASSERT_EQ(done.status, 0) << done.out;
      std::vector<double> widths, heights;
      for (const Row& row : readRows(done.out)) {
        ASSERT_EQ(row.at("found"), "1") << row.at("reason");
        widths.push_back(number(row, "width_mm"));
        heights.push_back(number(row, "height_mm"));
        // A replay without frames.csv: the matcher's measured 0.3 px alone, Z^2 / (f B) x 0.3.
        const double z = number(row, "Z_mm");
        EXPECT_NEAR(number(row, "z_err_mm"), z * z * inverseBaseline / f * 0.3, 0.051);
        EXPECT_EQ(row.at("skew_ms"), "");
      }
      const double w = number(truth, "width_mm"), h = number(truth, "height_mm");
      std::cout << c.name << " in " << modeName << ": width " << medianOf(widths) << " of " << w
                << " mm, height " << medianOf(heights) << " of " << h << " mm" << std::endl;
      EXPECT_NEAR(medianOf(widths), w, 0.03 * w);
      EXPECT_NEAR(medianOf(heights), h, 0.03 * h);
    }
  }
}

// A plate half out of view keeps its Z and gives no size; pairs that are no stereo give no Z.
TEST(ObjectdepthRefusals, APlateCutByTheBorderAndPairsThatAreNoStereo) {
  const Scene scene({"--frames", std::to_string(kFrames), "--plate", "5,300,200,1300,620,240"});
  const double depth = number(scene.truth().at(0), "depth_mm");
  const e2e::Completed cut = scene.objectdepth({"--no-window"});
  ASSERT_EQ(cut.status, 0) << cut.out;
  for (const Row& row : readRows(cut.out)) {
    ASSERT_EQ(row.at("found"), "1") << row.at("reason");
    EXPECT_NEAR(number(row, "Z_mm"), depth, 0.01 * depth);
    EXPECT_EQ(row.at("width_mm"), "");
    EXPECT_EQ(row.at("height_mm"), "");
    EXPECT_EQ(row.at("reason"), "borde");
  }

  // The left recording as both cameras (the right one turned as its device is), and the left
  // images turned so that after the turn both cameras see the same pixels.
  const std::string rec = scene.path("rec");
  fs::create_directories(scene.path("same"));
  for (int frame = 0; frame < kFrames; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "/left_%04d.png", frame);
    cv::Mat left = cv::imread(rec + name), turned;
    cv::flip(left, turned, -1);
    std::snprintf(name, sizeof name, "/right_%04d.png", frame);
    ASSERT_TRUE(cv::imwrite(scene.path("same") + name, turned));
  }
  struct Case {
    const char* name;
    const char* right;
    std::string reason;
  };
  const Case cases[] = {{"the same recording twice", "../rec/left_%04d.png", "pocos_validos"},
                        {"identical images", "../same/right_%04d.png", "imagenes_identicas"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Launch launch = objecttest::objectdepthLaunch(
        scene.path("work"), {"--no-window", "--sectors", "2"}, nullptr, false);
    launch.env[1].second = c.right;
    const e2e::Completed done = e2e::run(launch, 60);
    ASSERT_EQ(done.status, 0) << done.out;
    const std::vector<Row> rows = readRows(done.out);
    ASSERT_EQ(rows.size(), 3u * kFrames) << done.out;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.at("object"));
      EXPECT_EQ(row.at("found"), "0");
      EXPECT_EQ(row.at("Z_mm"), "");
      if (row.at("kind") == "color" || c.reason == "imagenes_identicas") {
        EXPECT_EQ(row.at("reason"), c.reason);
      } else {
        EXPECT_NE(row.at("reason"), "");
      }
    }
  }
}

// The moving plate with the right camera one frame late, as frames.csv tells: the true error of Z
// lies within z_err_mm in at least 80 % of the turns, and skew_ms is the recording's.
TEST(ObjectdepthExpectedError, HoldsTheTrueErrorWithTheRightCameraOneFrameLate) {
  constexpr int kMoving = 100;
  constexpr double kPeriodMs = 1000.0 / 30;
  const Scene scene({"--frames", std::to_string(kMoving)});
  std::map<int, double> truth;
  for (const Row& row : scene.truth()) {
    if (row.at("point") == "object") {
      truth[static_cast<int>(number(row, "frame"))] = number(row, "depth_mm");
    }
  }
  // Frame k of the right camera shows the scene of frame k - 1.
  const std::string late = scene.path("late");
  fs::create_directories(late);
  std::string frames = "index,t_left_ms,t_right_ms,skew_ms\n";
  for (int k = 0; k < kMoving; ++k) {
    char from[64], to[64];
    std::snprintf(from, sizeof from, "/rec/right_%04d.png", std::max(0, k - 1));
    std::snprintf(to, sizeof to, "/right_%04d.png", k);
    fs::copy_file(scene.path("") + from, late + to);
    std::snprintf(to, sizeof to, "/left_%04d.png", k);
    std::snprintf(from, sizeof from, "/rec/left_%04d.png", k);
    fs::copy_file(scene.path("") + from, late + to);
    char row[128];
    std::snprintf(row, sizeof row, "%d,%.3f,%.3f,%.3f\n", k, k * kPeriodMs,
                  k * kPeriodMs - kPeriodMs, -kPeriodMs);
    frames += row;
  }
  std::ofstream(late + "/frames.csv") << frames;
  e2e::Launch launch =
      objecttest::objectdepthLaunch(scene.path("work"), {"--no-window"}, nullptr, false);
  launch.env[0].second = "../late/left_%04d.png";
  launch.env[1].second = "../late/right_%04d.png";
  const e2e::Completed done = e2e::run(launch, 120);
  ASSERT_EQ(done.status, 0) << done.out;
  const std::vector<Row> rows = readRows(done.out);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMoving));
  int within = 0, measured = 0;
  std::vector<double> errors;
  for (const Row& row : rows) {
    const int frame = static_cast<int>(number(row, "frame"));
    EXPECT_NEAR(number(row, "skew_ms"), -kPeriodMs, 0.05);
    if (frame == 0 || row.at("found") != "1") {
      continue;  // the first pair has no motion to go by
    }
    ++measured;
    const double error = std::abs(number(row, "Z_mm") - truth.at(frame));
    errors.push_back(100.0 * error / truth.at(frame));
    within += error <= number(row, "z_err_mm") ? 1 : 0;
  }
  std::cout << "right camera one frame late: median error " << medianOf(errors) << " %, " << within
            << " of " << measured << " turns within z_err_mm" << std::endl;
  EXPECT_GE(measured, kMoving - 5);
  EXPECT_GE(within, 0.8 * measured);
}

// A replay to its end: with --json every line is a JSON object for Python's parser, the last one
// the end of the cameras; in CSV every line that is not a row is a comment for Python's reader.
TEST(ObjectdepthStreams, JsonAndCsvReadersTakeTheStreamToItsEnd) {
  const Scene scene({"--frames", "2", "--plate", "5,200,150,1000,320,240"});
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "csv");
    std::vector<std::string> args = {"--no-window", "--sectors", "2"};
    if (json) {
      args.push_back("--json");
    }
    const e2e::Completed done = scene.objectdepth(args);
    ASSERT_EQ(done.status, 0) << done.out;
    const std::string path = scene.path(json ? "out.json" : "out.csv");
    { std::ofstream(path) << done.out; }
    e2e::Launch read;
    read.program = "/usr/bin/python3";
    read.args = {"-c",
                 json ? "import json,sys\n"
                        "lines = [json.loads(l) for l in open(sys.argv[1])]\n"
                        "print(len(lines), lines[-1]['kind'], lines[-1]['event'], "
                        "lines[-1]['message'])\n"
                      : "import csv,sys\n"
                        "rows = list(csv.DictReader(l for l in open(sys.argv[1]) "
                        "if not l.startswith('#')))\n"
                        "print(len(rows), rows[-1]['kind'], rows[-1]['frame'], "
                        "len(rows[-1]))\n",
                 path};
    const e2e::Completed parsed = e2e::run(read, 30);
    ASSERT_EQ(parsed.status, 0) << parsed.out << parsed.err;
    EXPECT_EQ(parsed.out, json ? "7 event fin_de_camaras Error en camaras\n" : "6 zone 1 22\n");
    if (!json) {
      EXPECT_NE(done.out.find("\n# Error en camaras\n"), std::string::npos) << done.out;
    }
  }
}

// A right camera that never gives its first image: the rig's watch ends the program at the
// deadline, and its lines too keep the stream readable (a JSON event, a comment in CSV).
TEST(ObjectdepthStreams, ACameraPastItsDeadlineEndsTheStreamReadably) {
  const Scene scene({"--frames", "2", "--plate", "5,200,150,1000,320,240"});
  { std::ofstream(scene.path("Data/Camaras.yml")) << "%YAML:1.0\n---\nfirst_image_seconds: 2\n"; }
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "csv");
    std::vector<std::string> args = {"--no-window"};
    if (json) {
      args.push_back("--json");
    }
    e2e::Launch launch = objecttest::objectdepthLaunch(scene.path("work"), args, nullptr, false);
    // A live source of one frame every 30 s: its first grab outlasts the deadline.
    launch.env.emplace_back("STEREO_CAMERA_1",
                            "videotestsrc is-live=true ! video/x-raw,width=640,height=480,"
                            "framerate=1/30 ! videoconvert ! appsink");
    const e2e::Completed done = e2e::run(launch, 60);
    ASSERT_EQ(done.status, 1) << done.out;
    std::istringstream lines(done.out);
    int notes = 0;
    for (std::string line; std::getline(lines, line);) {
      if (json) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        notes += parsed.value("kind", "") == "event" ? 1 : 0;
      } else if (line.rfind("frame,", 0) != 0) {
        EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
        ++notes;
      }
    }
    EXPECT_EQ(notes, 2) << done.out;  // "Error en camaras" and the line naming the right camera
    EXPECT_NE(done.out.find("camara derecha"), std::string::npos) << done.out;
  }
}

// "Profundidad": the depth in colour on the range's fixed scale with its legend, the zones drawn;
// Esc in "Objeto" ends. Its legend bar is the colour view's own, wherever the window shows it.
TEST(ObjectdepthDepthWindow, ShowsTheDepthInColourWithItsLegendBesideObjeto) {
  const Scene scene({"--frames", "2", "--plate", "5,200,150,1000,320,240"});
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, scene.path("Data/ParametrosStereo.xml")));
  const cv::Mat none(480, 640, CV_16SC1, cv::Scalar((params.minDisparity - 1) * 16));
  const cv::Mat empty = tuningView(none, params, cv::Mat::eye(4, 4, CV_64F), std::nullopt);
  const cv::Mat bar = empty(cv::Rect(0, 482, 640, 14));
  e2e::VirtualDisplay display;
  e2e::Process program(
      objecttest::objectdepthLaunch(scene.path("work"), {"--sectors", "2"}, &display));
  const auto depth = e2e::waitForWindow(display, "Profundidad", 60);
  const auto objeto = e2e::waitForWindow(display, "Objeto", 60);
  ASSERT_TRUE(depth && objeto) << program.output();
  ASSERT_TRUE(program.waitForOutput("\n3,", 60)) << program.output();
  std::optional<cv::Point> at;
  cv::Mat shot;
  for (int attempt = 0; attempt < 50 && !at; ++attempt) {
    shot = e2e::screenshot(display, *depth);
    at = e2e::locateImage(shot, bar);
  }
  ASSERT_TRUE(at.has_value()) << "no legend bar in Profundidad";
  const cv::Point origin = *at - cv::Point(0, 482);
  // The plate's centre in the colour of its disparity; the blind columns at the left black.
  const std::vector<Row> truth = scene.truth();
  const double disparity = number(truth.at(0), "disparity_px");
  cv::Mat1s one(1, 1, static_cast<short>(std::lround(disparity * 16)));
  const cv::Vec3b expected = colourDisparity(one, params).at<cv::Vec3b>(0, 0);
  // Inside the plate, clear of the cross, the obstacle ring and the labels.
  const cv::Vec3b shown = shot.at<cv::Vec3b>(origin + cv::Point(290, 265));
  EXPECT_LE(cv::norm(cv::Vec3i(shown) - cv::Vec3i(expected), cv::NORM_INF), 40)
      << shown << " for " << expected;
  EXPECT_EQ(shot.at<cv::Vec3b>(origin + cv::Point(10, 300)), cv::Vec3b(0, 0, 0));
  e2e::sendKey(display, *objeto, "Escape");
  EXPECT_EQ(program.waitExit(30), 0);
}

}  // namespace

}  // namespace stereo
