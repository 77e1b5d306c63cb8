// sgbmtune without windows: --snapshot on scenes with the plate at a known depth, its numbering,
// its command line and the files it refuses to start with. DISPLAY is unset throughout.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "ply_reader.hpp"
#include "tuning_scene.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// scenegen's layout (tools/scenegen/scene.hpp): the plate's centre is seen at this rectified left
// pixel at every depth, and the plate is a square of this side facing the cameras (Z constant).
const cv::Point kPlateCentre(340, 250);
constexpr double kPlateSideMm = 300.0;
// Pixels this close to the plate's outline are left out: the matcher's block and the occluded
// strip beside the plate's left edge mix in the wall.
constexpr int kEdgeMarginPx = 8;

struct Depth {
  int mm;
};

// Gives each depth its test name suffix, such as PlateAt800mm. gtest demands suffixes that are
// unique and made of letters, digits and underscores only.
std::string depthName(const testing::TestParamInfo<Depth>& info) {
  return "PlateAt" + std::to_string(info.param.mm) + "mm";
}

// Each run renders its own scene, since the plate's depth is the parameter and no rendering can
// serve two depths.
class SnapshotOfAHeldPlate : public testing::TestWithParam<Depth> {};

// Runs the program once and checks its three files against each other and against what is computed
// here. The printed count must be the cloud's size, the left picture must be the rectified left
// frame, and each cloud point must agree in colour and depth with the pixel it came from. Only
// then are the points on the plate held against the known depth.
TEST_P(SnapshotOfAHeldPlate, PointCloudAndDepthImageGiveThePlatesDepthWithinOnePercent) {
  const tunetest::TuningScene scene(GetParam().mm);
  const double depth = GetParam().mm;
  const e2e::Completed done =
      e2e::run(scene.launch("sgbmtune", nullptr, {"--snapshot", "out"}), 120);
  ASSERT_TRUE(done.status.has_value());
  ASSERT_EQ(*done.status, 0) << done.out;
  // regex_match has to consume the whole output, so one more line, such as a warning, fails the
  // test. The captured group is the number of points the program says it wrote.
  const std::regex report(
      "Exportado: out/nube_0000\\.ply \\((\\d+) puntos\\), out/profundidad_0000\\.png, "
      "out/izquierda_0000\\.png\n");
  std::smatch reported;
  ASSERT_TRUE(std::regex_match(done.out, reported, report)) << done.out;

  const plytest::PlyCloud cloud = plytest::readPly(scene.work() + "/out/nube_0000.ply");
  ASSERT_EQ(cloud.error, "");
  // The captured count is text, so the size of the cloud is turned into text for the comparison.
  EXPECT_EQ(std::to_string(cloud.points.size()), reported[1].str());
  // IMREAD_UNCHANGED keeps the 16 bits per pixel. The default mode would convert the picture to
  // 8-bit colour and lose the millimetres.
  const cv::Mat depthImage =
      cv::imread(scene.work() + "/out/profundidad_0000.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(depthImage.type(), CV_16UC1);
  const cv::Mat left = cv::imread(scene.work() + "/out/izquierda_0000.png", cv::IMREAD_UNCHANGED);
  const StereoFrame pair = scene.rectifiedPair();
  ASSERT_EQ(left.type(), CV_8UC3);
  ASSERT_EQ(left.size(), pair.frameIzdaRect.size());
  // A largest difference of zero means that every channel of every pixel is equal. That can be
  // asked for because PNG is lossless.
  EXPECT_EQ(cv::norm(left, pair.frameIzdaRect, cv::NORM_INF), 0.0);
  ASSERT_EQ(depthImage.size(), left.size());

  // Each point goes back to its pixel through Q: x = f X / Z + cx, y = f Y / Z + cy.
  const cv::Mat Q = scene.calibration().Q;
  // In the Q that stereoRectify builds, the last column holds -cx, -cy and the focal length in
  // pixels, hence the changed signs in the principal point.
  const double focal = Q.at<double>(2, 3);
  const cv::Point2d principal(-Q.at<double>(0, 3), -Q.at<double>(1, 3));
  // Half the side of the plate as seen in the picture, cut down to whole pixels. With a focal
  // length of 800 px, for example, a plate at 800 mm gives 800 * 300 / 2 / 800 = 150 px, and after
  // the margin the inner square has a side of 2 * (150 - 8) = 284 px. At 1600 mm the half side is
  // 75 px and the inner side 134 px.
  const int halfSide = static_cast<int>(focal * kPlateSideMm / 2.0 / depth);
  const cv::Rect inner(kPlateCentre.x - halfSide + kEdgeMarginPx,
                       kPlateCentre.y - halfSide + kEdgeMarginPx, 2 * (halfSide - kEdgeMarginPx),
                       2 * (halfSide - kEdgeMarginPx));
  int onPlate = 0;
  int outsideOnePercent = 0;
  double worst = 0.0;
  int disagreeingWithImage = 0;
  for (const plytest::PlyPoint& point : cloud.points) {
    // Projecting the point gives a pixel up to floating point noise, so rounding recovers the
    // exact column and row.
    const cv::Point pixel(cvRound(focal * point.xyz.x / point.xyz.z + principal.x),
                          cvRound(focal * point.xyz.y / point.xyz.z + principal.y));
    // Mat::at does not check its bounds in release builds, so a point that projects outside the
    // picture has to end the test before the reads below.
    ASSERT_TRUE(cv::Rect(cv::Point(0, 0), left.size()).contains(pixel));
    const cv::Vec3b bgr = left.at<cv::Vec3b>(pixel);
    // OpenCV stores blue first while the cloud holds red first, so the channels are swapped before
    // comparing.
    ASSERT_EQ(point.rgb, cv::Vec3b(bgr[2], bgr[1], bgr[0])) << "colour of pixel " << pixel;
    // The image holds whole millimetres. Rounding to the nearest moves a depth by up to 0.5, so a
    // cloud point at 800.4 mm agrees with a stored 800.
    if (std::abs(depthImage.at<std::uint16_t>(pixel) - point.xyz.z) > 0.5f) {
      ++disagreeingWithImage;
    }
    if (inner.contains(pixel)) {
      ++onPlate;
      // The error is relative to the true depth, so the same 1 % allows 8 mm at 800 mm and 16 mm
      // at 1600 mm.
      const double error = std::abs(point.xyz.z - depth) / depth;
      worst = std::max(worst, error);
      outsideOnePercent += error > 0.01 ? 1 : 0;
    }
  }
  std::cout << depth << " mm: " << onPlate << " points on the plate, largest depth error "
            << 100.0 * worst << " %" << std::endl;
  EXPECT_EQ(disagreeingWithImage, 0) << "points whose depth the 16-bit image does not hold";
  // Nearly the whole plate is there, and every point of it is within 1 %.
  EXPECT_GE(onPlate, 0.95 * inner.area());
  EXPECT_EQ(outsideOnePercent, 0) << "largest error " << 100.0 * worst << " %";
  // Read straight from the image at the plate's centre, so this check does not depend on the
  // projection through Q above.
  const double centre = depthImage.at<std::uint16_t>(kPlateCentre);
  EXPECT_NEAR(centre, depth, 0.01 * depth);
  // The image holds no depth where the cloud has no point.
  EXPECT_EQ(static_cast<std::size_t>(cv::countNonZero(depthImage)), cloud.points.size());
}

// Disparity is inversely proportional to depth: the plate lies at 40 px at 800 mm and at 20 px at
// 1600 mm. One per cent of depth is then about 0.4 px and 0.2 px, so matching to whole pixels
// would not be enough at either depth.
INSTANTIATE_TEST_SUITE_P(Depths, SnapshotOfAHeldPlate, testing::Values(Depth{800}, Depth{1600}),
                         depthName);

// The first three are percentages and known is a count of pixels. A score cannot be negative, so
// -1 marks a field that was not filled in.
struct TruthScores {
  double bad1 = -1.0;
  double bad2 = -1.0;
  double density = -1.0;
  long long known = -1;
};

// The scores --snapshot prints after its export line.
std::optional<TruthScores> snapshotScores(const std::string& output) {
  // The leading newline requires an earlier line, the export report, before the scores. The number
  // groups take digits and dots only, so a negative or nan score does not match and the caller
  // gets nullopt.
  static const std::regex line(
      R"(\nverdad: mal >1 px ([\d.]+) %, mal >2 px ([\d.]+) %, densidad ([\d.]+) % \((\d+) )"
      R"(pixeles con verdad\)\n$)");
  std::smatch match;
  if (!std::regex_search(output, match, line)) {
    return std::nullopt;
  }
  return TruthScores{std::stod(match[1]), std::stod(match[2]), std::stod(match[3]),
                     std::stoll(match[4])};
}

// The plate at 800 mm lies at 40 px: a range of 32 disparities covers the wall (15 px) but not
// the plate, and its bad pixels give way to the scene's own settings (64).
TEST(SnapshotWithTruth, BadPixelsFallWhenARangeTooShortForThePlateIsWidened) {
  const tunetest::TuningScene scene(800);
  const cv::Mat truth = cv::imread(scene.truth(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(truth.type(), CV_16UC1);
  StereoParams settings = scene.params();
  // numDisparity counts in steps of 16, so 4 is a range of 64 and the 2 used below a range of 32.
  // If the scene's own value changed, the second case would no longer be what its name says, so
  // the test stops here.
  ASSERT_EQ(settings.numDisparity, 4);
  struct Case {
    const char* name;
    int numDisparity;
  };
  const Case cases[] = {{"too short for the plate", 2}, {"the scene's own", 4}};
  std::vector<TruthScores> scores;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.numDisparity = c.numDisparity;
    // The program takes its settings from this file, so each case rewrites it before its run. Both
    // runs export to the same folder, which does no harm because only the printed scores are
    // compared.
    ASSERT_EQ(writeStereoParams(settings, scene.data("ParametrosStereo.xml")), "");
    const e2e::Completed done = e2e::run(
        scene.launch("sgbmtune", nullptr, {"--snapshot", "out", "--truth", scene.truth()}), 120);
    ASSERT_EQ(done.status, 0) << done.out;
    const auto score = snapshotScores(done.out);
    ASSERT_TRUE(score.has_value()) << done.out;
    std::cout << c.name << ": " << done.out;
    // Zero in the truth image marks a pixel without a true disparity. The count depends on the
    // scene alone, so it must be the same for both settings.
    EXPECT_EQ(score->known, cv::countNonZero(truth));
    scores.push_back(*score);
  }
  // The scores stand in the order of the cases: index 0 is the short range, index 1 the scene's
  // own. The first check shows that the short range really hurts, and the later ones ask for a
  // fall to less than a fifth, for example from 10 % to below 2 %. The density floor keeps a
  // sparse map from passing on low error figures alone.
  EXPECT_GT(scores[0].bad2, 2.0);
  EXPECT_LT(scores[1].bad1, 0.5);
  EXPECT_LT(scores[1].bad2, scores[0].bad2 / 5.0);
  EXPECT_GT(scores[1].density, 85.0);
}

// Renders one scene for the whole suite and gives every test a copy of its own, so tests may
// delete or overwrite files without affecting each other and without the cost of rendering again.
class SnapshotRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new tunetest::TuningScene(1200); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  // Runs on the test's own copy with a null display, so sgbmtune has no screen to open windows on.
  e2e::Completed run(const std::vector<std::string>& args) const {
    return e2e::run(scene.launch("sgbmtune", nullptr, args), 120);
  }

  static tunetest::TuningScene* shared_;
  // gtest calls SetUpTestSuite before it constructs the first fixture object, so shared_ is
  // already set when this initializer copies it.
  tunetest::TuningScene scene{*shared_};
};

tunetest::TuningScene* SnapshotRun::shared_ = nullptr;

// A single depth image numbered 0006, with no cloud or left picture beside it, is enough to make
// the next export 0007. The second run then has to see the first one's files and take 0008.
TEST_F(SnapshotRun, NumbersGoOnFromTheHighestAndNeverOverwrite) {
  fs::create_directories(scene.work() + "/out");
  {
    // The enclosing block closes the stream, so the text is on disk before the program looks at
    // the folder.
    std::ofstream older(scene.work() + "/out/profundidad_0006.png");
    older << "older";
  }
  const struct { const char* number; } runs[] = {{"0007"}, {"0008"}};
  for (const auto& expected : runs) {
    SCOPED_TRACE(expected.number);
    const e2e::Completed done = run({"--snapshot", "out"});
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 0) << done.out;
    // The loop variable is a std::string and not a const char*, so that the comparison with
    // "nube_" below compares text and not pointers.
    for (const std::string name : {"nube_", "profundidad_", "izquierda_"}) {
      const std::string file =
          scene.work() + "/out/" + name + expected.number + (name == "nube_" ? ".ply" : ".png");
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
  }
  EXPECT_EQ(e2e::readFile(scene.work() + "/out/profundidad_0006.png"), "older");
  // One older file and two exports of three files each: 1 + 2 * 3 = 7. Any temporary file left
  // behind would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(scene.work() + "/out"), fs::directory_iterator()),
            7);
}

// All cases run in the same scene copy, one after another, and the working folder is counted once
// at the end, so a file left by any of them fails the test. An empty argument list asks for the
// windows, which cannot open without a display.
TEST_F(SnapshotRun, CommandLineAndDisplayProblemsEndBeforeAnyFileIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* output;  // a part of standard output
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "--snapshot CARPETA"},
      {"help names the default file", {"-h"}, 0, "--out FICHERO=../Data/ParametrosStereo.xml"},
      {"help gives the exit statuses", {"--help"}, 0, "Estados de salida"},
      {"unknown option", {"--frames", "3"}, 2, "ERROR"},
      {"snapshot without its folder", {"--snapshot"}, 2, "ERROR: falta el valor de --snapshot"},
      {"windows without a display", {}, 1, "ERROR: sgbmtune necesita una pantalla"},
      {"the way out without a display", {}, 1, "use --snapshot CARPETA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Completed done = run(c.args);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, c.status) << done.out;
    EXPECT_NE(done.out.find(c.output), std::string::npos) << done.out;
    // Messages are expected on standard output, so standard error must not mention the program.
    EXPECT_EQ(done.err.find("sgbmtune"), std::string::npos) << done.err;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(scene.work()), fs::directory_iterator()), 0);
}

// A settings file without the key "mode" is matched with the census matcher: its exported depth
// is CENSUS's, and not HH's, the mode of the files before the key existed.
TEST_F(SnapshotRun, MatchesAFileWithoutModeWithTheCensusMatcher) {
  // Writes the settings with the given mode, exports to a folder of its own and returns the depth
  // image. Without a mode it writes the file with HH and then cuts out the line of the key, so the
  // result has every other setting in common with the other two runs. Each folder is new, hence
  // the number 0000.
  const auto exportedDepth = [&](const std::optional<int>& mode, const std::string& folder) {
    StereoParams params = scene.params();
    params.mode = mode.value_or(cv::StereoSGBM::MODE_HH);
    EXPECT_EQ(writeStereoParams(params, scene.data("ParametrosStereo.xml")), "");
    if (!mode) {
      std::string text = e2e::readFile(scene.data("ParametrosStereo.xml"));
      const std::size_t key = text.find("<mode>");
      // Cuts from the key up to and including the end of its line. If the key were not found,
      // erase would throw out_of_range and the test would fail instead of comparing an unchanged
      // file.
      text.erase(key, text.find('\n', key) + 1 - key);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the program reads it.
      std::ofstream(scene.data("ParametrosStereo.xml"), std::ios::trunc) << text;
    }
    const e2e::Completed done = run({"--snapshot", folder});
    EXPECT_EQ(done.status, 0) << done.out;
    return cv::imread(scene.work() + "/" + folder + "/profundidad_0000.png", cv::IMREAD_UNCHANGED);
  };
  const cv::Mat withoutKey = exportedDepth(std::nullopt, "sin");
  const cv::Mat census = exportedDepth(kCensusMode, "censo");
  const cv::Mat hh = exportedDepth(cv::StereoSGBM::MODE_HH, "hh");
  // imread returns an empty matrix on failure, and cv::norm throws on matrices of different sizes,
  // so the three images are checked first.
  ASSERT_FALSE(withoutKey.empty() || census.empty() || hh.empty());
  EXPECT_EQ(cv::norm(withoutKey, census, cv::NORM_INF), 0.0);
  // Without this the equality above would prove little: it shows that the two matchers give
  // different depths on this scene, so the test can tell them apart.
  EXPECT_GT(cv::norm(withoutKey, hh, cv::NORM_L1), 0.0);
}

// A new rig without ParametrosStereo.xml: sgbmtune starts from the starting settings, says so,
// and exports with them.
TEST_F(SnapshotRun, StartsWithoutASettingsFileFromTheStartingSettingsAndSaysSo) {
  // Only this test's copy loses its file; the shared scene keeps it.
  fs::remove(scene.data("ParametrosStereo.xml"));
  const e2e::Completed done = run({"--snapshot", "out"});
  ASSERT_TRUE(done.status.has_value());
  EXPECT_EQ(*done.status, 0) << done.out;
  EXPECT_NE(done.out.find("sgbmtune: no existe ../Data/ParametrosStereo.xml; empieza con los "
                          "ajustes por defecto para 640x480 (numDisparity 5, bloque 5, P1 600, "
                          "P2 2400, uniquenessRatio 15, mode CENSUS); s los guarda\n"),
            std::string::npos)
      << done.out;
  EXPECT_TRUE(fs::is_regular_file(scene.work() + "/out/nube_0000.ply"));
  EXPECT_FALSE(fs::exists(scene.data("ParametrosStereo.xml"))) << "nothing saved without s";
}

// Each case spoils one thing in a fresh copy of the scene and expects its exit status, its message
// and a working folder with nothing added. The cases use status 3 for input files that cannot be
// used, 1 for the cameras and 4 for the export folder or a failed write.
TEST_F(SnapshotRun, UnusableFilesCamerasAndFoldersEndWithTheirStatus) {
  using Scene = tunetest::TuningScene;
  // The member pointer chooses which setting is spoilt, and the others keep the scene's values.
  // The lambda returns void because ASSERT_EQ needs that; a failure leaves only the lambda, not
  // the test.
  const auto writeParams = [](const Scene& scene, int StereoParams::*field, int value,
                              int mode = kCensusMode) {
    StereoParams params = scene.params();
    params.*field = value;
    params.mode = mode;
    ASSERT_EQ(writeStereoParams(params, scene.data("ParametrosStereo.xml")), "");
  };
  struct Case {
    const char* name;
    std::function<void(const Scene&)> spoil;
    const char* folder;
    int status;
    const char* output;
    const char* truth = "../truth/disparity_0000.png";  // from work/
    long maxFileBytes = 0;  // a limit on the size of any file written (as a full disk), or 0
  };
  const Case cases[] = {
      {"no calibration", [](const Scene& scene) { fs::remove(scene.data("Calibracion.yml")); },
       "out", 3, "ERROR al cargar fichero de calibracion"},
      {"no disparity range",
       [&](const Scene& scene) { writeParams(scene, &StereoParams::numDisparity, 0); }, "out", 3,
       "ERROR en ../Data/ParametrosStereo.xml: numDisparity vale 0"},
      {"a block that crashes the matcher in HH",
       [&](const Scene& scene) {
         // Set in HH because the census matcher has a limit of its own on the block, which the
         // next case tests.
         writeParams(scene, &StereoParams::SADWindowSize, 40001, cv::StereoSGBM::MODE_HH);
       },
       "out", 3,
       "ERROR en ../Data/ParametrosStereo.xml: SADWindowSize vale 40001 y el bloque no cabe"},
      {"a block the census matcher does not compare",
       [&](const Scene& scene) { writeParams(scene, &StereoParams::SADWindowSize, 11); }, "out", 3,
       "ERROR en ../Data/ParametrosStereo.xml: SADWindowSize vale 11 y con mode CENSUS el "
       "emparejador solo compara bloques impares de 3 a 9"},
      {"no right camera",
       [](const Scene& scene) {
         // Both frames go, so the file pattern for the right camera has no picture left to start
         // from.
         fs::remove(scene.root() + "/rec/right_0000.png");
         fs::remove(scene.root() + "/rec/right_0001.png");
       },
       "out", 1, "Error en camaras"},
      {"a truth that is no image",
       [](const Scene& scene) { std::ofstream(scene.work() + "/verdad.png") << "text"; }, "out", 3,
       "ERROR en --truth verdad.png: no se puede leer como imagen; se acepta un PNG de 16 bits",
       "verdad.png"},
      {"a truth of another size",
       [](const Scene& scene) {
         // Mat1w takes the rows first, so 240, 320 is the 320x240 of the message. The picture is a
         // readable 16-bit PNG, which leaves its size as the reason to refuse it.
         cv::imwrite(scene.work() + "/verdad.png", cv::Mat1w(240, 320, 16 * 20));
       },
       "out", 3,
       "ERROR en --truth verdad.png: mide 320x240 y las imagenes rectificadas 640x480; se acepta "
       "la disparidad verdadera de esta escena",
       "verdad.png"},
      {"a folder that cannot be made",
       [](const Scene& scene) { std::ofstream(scene.work() + "/out") << "a file"; }, "out/sub", 4,
       "ERROR en --snapshot out/sub: no es una carpeta ni se pudo crear"},
      {"a folder holding the last number",
       [](const Scene& scene) {
         // One file with the last number is enough: continuing from the highest would need a
         // number beyond it, so the export has to stop rather than wrap round or reuse an older
         // one.
         fs::create_directories(scene.work() + "/out");
         std::ofstream(scene.work() + "/out/nube_999999999.ply") << "older";
       },
       "out", 4,
       "ERROR: no se exporta en out: ya tiene el numero 999999999, el ultimo que se da; se acepta "
       "otra carpeta"},
      {"no right camera, folders to be made",
       [](const Scene& scene) {
         // The same failure as above, but with an export folder two levels deep that does not
         // exist. If nueva were left behind, it would count as a new entry in the working folder.
         fs::remove(scene.root() + "/rec/right_0000.png");
         fs::remove(scene.root() + "/rec/right_0001.png");
       },
       "nueva/out", 1, "Error en camaras"},
      {"an export that does not fit, folders to be made", [](const Scene&) {}, "nueva/out", 4,
       "ERROR al escribir nueva/out/nube_0000.ply: el fichero supera el tamano que admite el "
       "sistema; no se exporta nada",
       "../truth/disparity_0000.png", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene spoilt(*shared_);
    c.spoil(spoilt);
    // Counted after the spoiling, because some cases put a file or folder of their own in work/.
    // With verdad.png there, for example, the count is 1 before and must still be 1 after.
    const auto before = std::distance(fs::directory_iterator(spoilt.work()), {});
    e2e::Launch launch =
        spoilt.launch("sgbmtune", nullptr, {"--snapshot", c.folder, "--truth", c.truth});
    if (c.maxFileBytes > 0) {
      // sh -c takes the argument after the script as $0 and the rest as $@, so the script starts
      // the program with its own arguments. A write beyond the file size limit normally kills the
      // process with SIGXFSZ. An ignored signal stays ignored across exec, so the write fails with
      // an error the program can report. exec also makes the exit status the program's own.
      std::vector<std::string> command = {
          "-c",
          "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(c.maxFileBytes) + " \"$0\" \"$@\"",
          launch.program};
      command.insert(command.end(), launch.args.begin(), launch.args.end());
      // Replaced only now, because the command built above still needed the original program and
      // arguments.
      launch.program = "/bin/sh";
      launch.args = command;
    }
    const e2e::Completed done = e2e::run(launch, 120);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, c.status) << done.out;
    EXPECT_NE(done.out.find(c.output), std::string::npos) << done.out;
    EXPECT_FALSE(fs::exists(spoilt.work() + "/" + c.folder + "/nube_0000.ply"));
    // Nothing is left in the working folder, not even a folder made for the export.
    EXPECT_EQ(std::distance(fs::directory_iterator(spoilt.work()), {}), before);
  }
}

}  // namespace

}  // namespace stereo
