// stereocalib and other tools' formats: calibrations exported to ROS's camera_info files or
// written as Kalibr's camchain.yaml come back with the same maps and Q; the files ROS's own
// calibrator made of Debian's pairs import and check BIEN on those pairs; ROS's own stereo model
// reads our export with our baseline and focal length.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using stereocalib_test::pairArguments;
using stereocalib_test::runTool;
using stereocalib_test::samplePairs;

cv::Mat matrix(const std::string& path, const char* key) {
  const cv::FileStorage storage(path, cv::FileStorage::READ);
  cv::Mat value;
  storage[key] >> value;
  return value;
}

// The largest difference between two maps of one type, in their own unit (1/32 px for the
// fixed-point map 1's entries, table entries for map 2).
double mapDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) {
    return HUGE_VAL;
  }
  cv::Mat difference;
  cv::absdiff(a.reshape(1), b.reshape(1), difference);
  double largest = 0.0;
  cv::minMaxLoc(difference, nullptr, &largest);
  return largest;
}

// cam0 and cam1 of a Kalibr camchain.yaml from a calibration's cameras and relative pose, as
// Kalibr writes it (metres, radtan's four coefficients: the fifth of ours must be 0).
std::string kalibrCamchain(const std::string& calibration) {
  std::ostringstream text;
  text.precision(17);
  const cv::Mat R = matrix(calibration, "R");
  const cv::Mat T = matrix(calibration, "T");
  for (int side = 0; side < 2; ++side) {
    const cv::Mat K = matrix(calibration, side == 0 ? "K1" : "K2");
    const cv::Mat D = matrix(calibration, side == 0 ? "D1" : "D2");
    text << "cam" << side << ":\n";
    if (side == 1) {
      text << "  T_cn_cnm1:\n";
      for (int row = 0; row < 3; ++row) {
        text << "  - [" << R.at<double>(row, 0) << ", " << R.at<double>(row, 1) << ", "
             << R.at<double>(row, 2) << ", " << T.at<double>(row) / 1000.0 << "]\n";
      }
      text << "  - [0.0, 0.0, 0.0, 1.0]\n";
    }
    text << "  camera_model: pinhole\n  intrinsics: [" << K.at<double>(0, 0) << ", "
         << K.at<double>(1, 1) << ", " << K.at<double>(0, 2) << ", " << K.at<double>(1, 2)
         << "]\n  distortion_model: radtan\n  distortion_coeffs: [" << D.at<double>(0) << ", "
         << D.at<double>(1) << ", " << D.at<double>(2) << ", " << D.at<double>(3)
         << "]\n  resolution: [640, 480]\n  rostopic: /cam" << side << "/image_raw\n";
  }
  return text.str();
}

// Two calibrations: stereocalib's own of Debian's real pairs, and scenegen's of its rendered
// scene (its true rig, whose fifth distortion number is zero, as Kalibr's radtan carries it).
class ForeignFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    real = runTool({"--right-upright", "--square", "25", "--out", folder->path() + "/real.yml"},
                   pairArguments(samplePairs()));
    fs::create_directory(folder->path() + "/scene");
    e2e::renderScene(folder->path() + "/scene", {"--frames", "2", "--depth", "1200"}, 240);
    e2e::Launch views;
    views.program = e2e::binPath("scenegen");
    views.args = {"--chessboard", "--fisheye", "--out", folder->path() + "/fisheye"};
    fisheye = e2e::run(views, 240.0);
    if (fisheye.status == 0) {
      fisheye = runTool({"--fisheye", "--square", "25", "--pairs", folder->path() + "/fisheye/rec",
                         "--out", folder->path() + "/fisheye.yml"},
                        {});
    }
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_EQ(real.status, 0) << real.out;
    ASSERT_EQ(fisheye.status, 0) << fisheye.out;
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static e2e::Completed real;
  static e2e::Completed fisheye;  // stereocalib --fisheye on scenegen's fisheye views
};

std::unique_ptr<e2e::TempDir> ForeignFormats::folder;
e2e::Completed ForeignFormats::real;
e2e::Completed ForeignFormats::fisheye;

// A calibration taken out to another tool's files and read back.
struct RoundTripCase {
  const char* name;
  const char* calibration;  // of the fixture's folder
  // Writes the other tool's files from the calibration into a folder and gives the import's
  // arguments.
  std::function<std::vector<std::string>(const std::string& calibration, const std::string& dir)>
      exported;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
  *out << c.name;
}

// The distortion_model line of a camera_info file.
std::string distortionModelOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("distortion_model: ", 0) == 0) {
      return line.substr(std::string("distortion_model: ").size());
    }
  }
  return "";
}

std::vector<std::string> throughRos(const std::string& calibration, const std::string& dir) {
  const e2e::Completed exported = runTool({"--export-ros", dir, "--calibration", calibration}, {});
  EXPECT_EQ(exported.status, 0) << exported.out;
  EXPECT_NE(exported.out.find("guardada en " + dir + "/right.yaml (camera_info de ROS)"),
            std::string::npos)
      << exported.out;
  EXPECT_EQ(distortionModelOf(dir + "/left.yaml"),
            calibration.find("fisheye") != std::string::npos ? "equidistant" : "plumb_bob");
  return {"--import-ros", dir + "/left.yaml", dir + "/right.yaml"};
}

std::vector<std::string> throughKalibr(const std::string& calibration, const std::string& dir) {
  std::ofstream(dir + "/camchain.yaml") << kalibrCamchain(calibration);
  return {"--import-kalibr", dir + "/camchain.yaml"};
}

class RoundTrip : public ForeignFormats, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, GivesTheSameMapsAndQToRounding) {
  const RoundTripCase& c = GetParam();
  const std::string original = folder->path() + "/" + c.calibration;
  ASSERT_TRUE(fs::exists(original));
  e2e::TempDir dir;
  std::vector<std::string> args = c.exported(original, dir.path());
  const std::string back = dir.path() + "/vuelta.yml";
  args.insert(args.end(), {"--out", back});
  const e2e::Completed imported = runTool(args, {});
  ASSERT_EQ(imported.status, 0) << imported.out;
  EXPECT_EQ(imported.err, "");
  StereoCalibration before;
  StereoCalibration after;
  ASSERT_TRUE(loadCalibration(before, original));
  ASSERT_TRUE(loadCalibration(after, back));
  for (int r = 0; r < 4; ++r) {
    for (int col = 0; col < 4; ++col) {
      const double a = before.Q.at<double>(r, col);
      EXPECT_NEAR(after.Q.at<double>(r, col), a, 1e-7 * std::max(1.0, std::abs(a)))
          << "Q(" << r << "," << col << ")";
    }
  }
  // Map 1 in 1/32 px steps and map 2's table: one step of rounding at most.
  EXPECT_LE(mapDifference(after.map_l1, before.map_l1), 1.0);
  EXPECT_LE(mapDifference(after.map_r1, before.map_r1), 1.0);
  EXPECT_LE(mapDifference(after.map_l2, before.map_l2), 1.0 + 32.0);
  EXPECT_LE(mapDifference(after.map_r2, before.map_r2), 1.0 + 32.0);
  EXPECT_FALSE(fs::exists(dir.path() + "/vuelta_rectificado.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(
        RoundTripCase{"RealPairsThroughRos", "real.yml", throughRos},
        RoundTripCase{"ScenegenRigThroughRos", "scene/Data/Calibracion.yml", throughRos},
        RoundTripCase{"ScenegenRigThroughKalibr", "scene/Data/Calibracion.yml", throughKalibr},
        RoundTripCase{"FisheyeCalibrationThroughRos", "fisheye.yml", throughRos}),
    [](const auto& info) { return std::string(info.param.name); });

// ROS's calibrator's own files of Debian's pairs (see data/ros_calibrator/README.md): imported,
// then checked BIEN on those pairs.
TEST_F(ForeignFormats, RosCalibratorsOwnFilesImportAndCheckBienOnTheirPairs) {
  const std::string ros = std::string(STEREOCALIB_TEST_DATA) + "/ros_calibrator";
  const std::string imported = folder->path() + "/ros_propia.yml";
  const e2e::Completed run =
      runTool({"--import-ros", ros + "/left.yaml", ros + "/right.yaml", "--out", imported}, {});
  ASSERT_EQ(run.status, 0) << run.out;
  // ROS's calibrator gave T = (-86.36, 1.03, 4.63) mm.
  EXPECT_NE(run.out.find("(linea base 86.4"), std::string::npos) << run.out;
  const e2e::Completed check =
      runTool({"--check", "--right-upright", "--square", "25", "--calibration", imported},
              pairArguments(samplePairs()));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("BIEN: la calibracion " + imported), std::string::npos) << check.out;
}

// ROS's own stereo model (image_geometry.StereoCameraModel) reads our export: the same baseline
// and focal length as our calibration's Q. Skipped where ROS's Python packages are missing: ROS
// is no dependency of the build.
TEST_F(ForeignFormats, RosStereoModelReadsOurBaselineAndFocalLength) {
  e2e::Launch probe;
  probe.program = "/usr/bin/python3";
  probe.args = {"-c", "import image_geometry, sensor_msgs.msg, yaml"};
  if (!fs::exists(probe.program) || e2e::run(probe, 60.0).status != 0) {
    GTEST_SKIP() << "ROS's image_geometry (python3-image-geometry) is not installed";
  }
  e2e::TempDir dir;
  const e2e::Completed exported =
      runTool({"--export-ros", dir.path(), "--calibration", folder->path() + "/real.yml"}, {});
  ASSERT_EQ(exported.status, 0) << exported.out;
  e2e::Launch model = probe;
  model.args = {ROS_STEREO_MODEL_SCRIPT, dir.path() + "/left.yaml", dir.path() + "/right.yaml"};
  const e2e::Completed read = e2e::run(model, 60.0);
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  double baselineMetres = 0.0;
  double focal = 0.0;
  double depthAt10 = 0.0;
  ASSERT_EQ(std::sscanf(read.out.c_str(), "%lf %lf %lf", &baselineMetres, &focal, &depthAt10), 3)
      << read.out;
  const cv::Mat Q = matrix(folder->path() + "/real.yml", "Q");
  const double baseline = 1.0 / Q.at<double>(3, 2);
  EXPECT_NEAR(baselineMetres * 1000.0, baseline, 1e-6 * baseline);
  EXPECT_NEAR(focal, Q.at<double>(2, 3), 1e-6 * focal);
  EXPECT_NEAR(depthAt10 * 1000.0, Q.at<double>(2, 3) * baseline / 10.0, 1e-3);
}

// Files of other tools that cannot make a rig: refused with the file and the reason, nothing
// written.
struct ImportRefusal {
  const char* name;
  const char* leftText;   // left.yaml ("" for a Kalibr case)
  const char* rightText;  // right.yaml, or camchain.yaml
  const char* messagePart;
};

void PrintTo(const ImportRefusal& c, std::ostream* out) {
  *out << c.name;
}

class RefusedImport : public ::testing::TestWithParam<ImportRefusal> {};

const char* const kRosLeft = R"(image_width: 640
image_height: 480
camera_name: l
camera_matrix: {rows: 3, cols: 3, data: [500, 0, 320, 0, 500, 240, 0, 0, 1]}
distortion_model: plumb_bob
distortion_coefficients: {rows: 1, cols: 5, data: [0, 0, 0, 0, 0]}
rectification_matrix: {rows: 3, cols: 3, data: [1, 0, 0, 0, 1, 0, 0, 0, 1]}
projection_matrix: {rows: 3, cols: 4, data: [500, 0, 320, 0, 0, 500, 240, 0, 0, 0, 1, 0]}
)";

TEST_P(RefusedImport, NamesTheFileAndWritesNothing) {
  const ImportRefusal& c = GetParam();
  e2e::TempDir dir;
  const std::string out = dir.path() + "/c.yml";
  std::vector<std::string> args;
  if (std::string(c.leftText).empty()) {
    std::ofstream(dir.path() + "/camchain.yaml") << c.rightText;
    args = {"--import-kalibr", dir.path() + "/camchain.yaml"};
  } else {
    std::ofstream(dir.path() + "/left.yaml") << c.leftText;
    std::ofstream(dir.path() + "/right.yaml") << c.rightText;
    args = {"--import-ros", dir.path() + "/left.yaml", dir.path() + "/right.yaml"};
  }
  args.insert(args.end(), {"--out", out});
  const e2e::Completed run = runTool(args, {});
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_EQ(run.out.rfind("ERROR", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(c.messagePart), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedImport,
                         ::testing::Values(ImportRefusal{"SwappedCameras", kRosLeft,
                                                         R"(image_width: 640
image_height: 480
camera_matrix: {rows: 3, cols: 3, data: [500, 0, 320, 0, 500, 240, 0, 0, 1]}
distortion_model: plumb_bob
distortion_coefficients: {rows: 1, cols: 5, data: [0, 0, 0, 0, 0]}
rectification_matrix: {rows: 3, cols: 3, data: [1, 0, 0, 0, 1, 0, 0, 0, 1]}
projection_matrix: {rows: 3, cols: 4, data: [500, 0, 320, 30, 0, 500, 240, 0, 0, 0, 1, 0]}
)",
                                                         "las camaras parecen cambiadas"},
                                           ImportRefusal{"UnknownDistortionModel", kRosLeft,
                                                         R"(image_width: 640
image_height: 480
camera_matrix: {rows: 3, cols: 3, data: [500, 0, 320, 0, 500, 240, 0, 0, 1]}
distortion_model: fov
distortion_coefficients: {rows: 1, cols: 1, data: [0.9]}
rectification_matrix: {rows: 3, cols: 3, data: [1, 0, 0, 0, 1, 0, 0, 0, 1]}
projection_matrix: {rows: 3, cols: 4, data: [500, 0, 320, -30, 0, 500, 240, 0, 0, 0, 1, 0]}
)",
                                                         "distortion_model 'fov'"},
                                           ImportRefusal{"ProjectionTooShort", kRosLeft,
                                                         R"(image_width: 640
image_height: 480
camera_matrix: {rows: 3, cols: 3, data: [500, 0, 320, 0, 500, 240, 0, 0, 1]}
distortion_model: plumb_bob
distortion_coefficients: {rows: 1, cols: 5, data: [0, 0, 0, 0, 0]}
rectification_matrix: {rows: 3, cols: 3, data: [1, 0, 0, 0, 1, 0, 0, 0, 1]}
projection_matrix: {rows: 3, cols: 3, data: [500, 0, 320, 0, 500, 240, 0, 0, 1]}
)",
                                                         "projection_matrix"},
                                           ImportRefusal{"KalibrWithoutTheRightCamerasPose", "",
                                                         R"(cam0:
  camera_model: pinhole
  intrinsics: [500, 500, 320, 240]
  distortion_model: radtan
  distortion_coeffs: [0, 0, 0, 0]
  resolution: [640, 480]
cam1:
  camera_model: pinhole
  intrinsics: [500, 500, 320, 240]
  distortion_model: radtan
  distortion_coeffs: [0, 0, 0, 0]
  resolution: [640, 480]
)",
                                                         "cam1.T_cn_cnm1"},
                                           ImportRefusal{"NotYaml", "", "\x01\x02 not yaml: [",
                                                         "no se puede leer"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another tool's file given to --check where our calibration is expected: one line that says
// what it is and which option imports it; a file of neither kind keeps the plain refusal.
TEST(ForeignFileToCheck, SaysWhatItIsAndHowToImportIt) {
  struct Case {
    const char* name;
    std::string text;  // "" for ROS's own calibrator's left.yaml
    std::string expected;
  };
  e2e::TempDir dir;
  const std::string rosLeft = std::string(STEREOCALIB_TEST_DATA) + "/ros_calibrator/left.yaml";
  for (const Case& c : std::vector<Case>{
           {"RosCalibratorsLeftYaml", "",
            "ERROR: " + rosLeft +
                " es un fichero camera_info de ROS (una sola camara), no una calibracion de "
                "stereocalib; importe las dos camaras con --import-ros LEFT.yaml RIGHT.yaml"},
           {"KalibrCamchain",
            "cam0:\n  camera_model: pinhole\n  intrinsics: [500, 500, 320, 240]\n"
            "cam1:\n  camera_model: pinhole\n  intrinsics: [500, 500, 320, 240]\n",
            "es un camchain.yaml de Kalibr, no una calibracion de stereocalib; importelo con "
            "--import-kalibr " +
                dir.path() + "/KalibrCamchain.yaml"},
           {"NeitherKind", "image_width: 640\n", "ERROR al cargar fichero de calibracion"},
       }) {
    SCOPED_TRACE(c.name);
    std::string path = rosLeft;
    if (!c.text.empty()) {
      path = dir.path() + "/" + c.name + ".yaml";
      std::ofstream(path) << c.text;
    }
    const e2e::Completed run =
        runTool({"--check", "--square", "25", "--calibration", path}, pairArguments(samplePairs()));
    EXPECT_EQ(run.status, 3) << run.out;
    EXPECT_EQ(run.out.rfind("ERROR", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    if (c.expected.find("import") != std::string::npos) {
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
  }
}

}  // namespace

}  // namespace stereo
