// stereocalib end to end on image files: Debian's sample chessboard pairs, the same pairs as the
// devices deliver them, and the runs it must refuse.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo_rig.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kRunSeconds = 120.0;

struct ImagePair {
  std::string left;
  std::string right;
};

// Debian's pairs: 640x480, 9x6 inner corners, the right images already upright. Some releases
// leave numbers out of the series, so only the pairs present are taken.
std::vector<ImagePair> samplePairs() {
  std::vector<ImagePair> pairs;
  for (int number = 1; number <= 14; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02d.jpg", number);
    const ImagePair pair{std::string(SAMPLE_DATA_DIR) + "/left" + suffix,
                         std::string(SAMPLE_DATA_DIR) + "/right" + suffix};
    if (fs::exists(pair.left) && fs::exists(pair.right)) {
      pairs.push_back(pair);
    }
  }
  return pairs;
}

std::vector<std::string> pairArguments(const std::vector<ImagePair>& pairs) {
  std::vector<std::string> args;
  for (const ImagePair& pair : pairs) {
    args.push_back(pair.left);
    args.push_back(pair.right);
  }
  return args;
}

e2e::Completed runTool(std::vector<std::string> options, const std::vector<std::string>& images) {
  e2e::Launch launch;
  launch.program = STEREOCALIB_BIN;
  options.insert(options.end(), images.begin(), images.end());
  launch.args = options;
  return e2e::run(launch, kRunSeconds);
}

// The number printed after a label, or -1 when the label is not there.
double printedValue(const std::string& output, const std::string& label) {
  const std::regex pattern(label + ": ([0-9.eE+-]+)");
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) {
    return -1.0;
  }
  return std::stod(match[1].str());
}

// Corners of the board in a rectified image, refined as finely as the tool refines them.
bool rectifiedCorners(const cv::Mat& image, const cv::Mat& map1, const cv::Mat& map2,
                      std::vector<cv::Point2f>& corners) {
  cv::Mat rectified;
  cv::remap(image, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  if (!cv::findChessboardCorners(rectified, cv::Size(9, 6), corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return false;
  }
  cv::cornerSubPix(rectified, corners, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
  return true;
}

// One calibration on all the sample pairs, shared by the checks of its output.
class SampleCalibration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    output = folder->path() + "/Calibracion.yml";
    run = runTool({"--right-upright", "--out", output}, pairArguments(samplePairs()));
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_GE(samplePairs().size(), 10u) << "the opencv-doc sample pairs are missing";
    ASSERT_EQ(run.status, 0) << run.out;
  }

  static StereoCalibration loaded() {
    StereoCalibration calibration;
    EXPECT_TRUE(loadCalibration(calibration, output));
    return calibration;
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static std::string output;
  static e2e::Completed run;
};

std::unique_ptr<e2e::TempDir> SampleCalibration::folder;
std::string SampleCalibration::output;
e2e::Completed SampleCalibration::run;

TEST_F(SampleCalibration, PrintsSubpixelErrorsAndThePairsUsed) {
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Pares usados: " + std::to_string(samplePairs().size())),
            std::string::npos)
      << run.out;
  const double rms = printedValue(run.out, "Error RMS de reproyeccion");
  const double rows = printedValue(run.out, "Error epipolar medio tras rectificar");
  EXPECT_GT(rms, 0.0) << run.out;
  EXPECT_LT(rms, 1.0) << run.out;
  EXPECT_GT(rows, 0.0) << run.out;
  EXPECT_LT(rows, 1.0) << run.out;
  EXPECT_NE(run.out.find("Calibracion guardada en " + output), std::string::npos) << run.out;
}

TEST_F(SampleCalibration, FileHasTheRigsForm) {
  const StereoCalibration calibration = loaded();
  EXPECT_TRUE(checkDepthMatrix(calibration, output));
  EXPECT_EQ(calibration.Q.type(), CV_64F);
  for (const cv::Mat* map : {&calibration.map_l1, &calibration.map_r1}) {
    EXPECT_EQ(map->type(), CV_16SC2);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
  for (const cv::Mat* map : {&calibration.map_l2, &calibration.map_r2}) {
    EXPECT_EQ(map->type(), CV_16UC1);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
}

TEST_F(SampleCalibration, RectifiedCornersOfEveryPairLieOnTheSameRows) {
  const StereoCalibration calibration = loaded();
  int measured = 0;
  for (const ImagePair& pair : samplePairs()) {
    SCOPED_TRACE(pair.left);
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    if (!rectifiedCorners(cv::imread(pair.left, cv::IMREAD_GRAYSCALE), calibration.map_l1,
                          calibration.map_l2, left) ||
        !rectifiedCorners(cv::imread(pair.right, cv::IMREAD_GRAYSCALE), calibration.map_r1,
                          calibration.map_r2, right)) {
      continue;  // the board left the cropped rectified view
    }
    ++measured;
    double sum = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double gap = std::abs(left[i].y - right[i].y);
      sum += gap;
      worst = std::max(worst, gap);
    }
    EXPECT_LT(sum / left.size(), 1.0);
    EXPECT_LT(worst, 1.0);
  }
  EXPECT_GE(measured, static_cast<int>(samplePairs().size()) - 2);
}

// The right images written upside down, the way the mounted camera delivers them; read without
// --right-upright they must give exactly the calibration of the upright ones.
TEST_F(SampleCalibration, RightImagesAsDeliveredGiveTheSameCalibration) {
  e2e::TempDir delivered;
  std::vector<ImagePair> pairs = samplePairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    cv::Mat turned;
    cv::flip(cv::imread(pairs[i].right, cv::IMREAD_COLOR), turned, -1);
    pairs[i].right = delivered.path() + "/right_" + std::to_string(i) + ".png";
    ASSERT_TRUE(cv::imwrite(pairs[i].right, turned));
  }
  const std::string deliveredOutput = delivered.path() + "/Calibracion.yml";
  const e2e::Completed second = runTool({"--out", deliveredOutput}, pairArguments(pairs));
  ASSERT_EQ(second.status, 0) << second.out;

  StereoCalibration fromDelivered;
  ASSERT_TRUE(loadCalibration(fromDelivered, deliveredOutput));
  const StereoCalibration fromUpright = loaded();
  EXPECT_LT(cv::norm(fromDelivered.Q, fromUpright.Q, cv::NORM_INF), 1e-9);
  EXPECT_EQ(cv::norm(fromDelivered.map_l1, fromUpright.map_l1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_l2, fromUpright.map_l2, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_r1, fromUpright.map_r1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(fromDelivered.map_r2, fromUpright.map_r2, cv::NORM_INF), 0.0);
}

// --- round trip on the simulated rig -----------------------------------------------------------

// Chessboard views rendered through a known camera model, right images as delivered; the
// calibration must give back the model.
class ScenegenRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    e2e::Launch scenegen;
    scenegen.program = SCENEGEN_BIN;
    scenegen.args = {"--chessboard", "--out", folder->path(), "--board", "9x6", "--square", "25"};
    rendered = e2e::run(scenegen, 240.0);
    std::vector<ImagePair> pairs;
    for (int view = 0;; ++view) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d.png", view);
      const ImagePair pair{folder->path() + "/rec/left_" + name,
                           folder->path() + "/rec/right_" + name};
      if (!fs::exists(pair.left) || !fs::exists(pair.right)) {
        break;
      }
      pairs.push_back(pair);
    }
    viewCount = pairs.size();
    output = folder->path() + "/Calibracion.yml";
    run = runTool({"--board", "9x6", "--square", "25", "--out", output}, pairArguments(pairs));
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_EQ(rendered.status, 0) << rendered.out;
    ASSERT_GE(viewCount, 10u);
    ASSERT_EQ(run.status, 0) << run.out;
    truth.open(folder->path() + "/camera_truth.yml", cv::FileStorage::READ);
    calibration.open(output, cv::FileStorage::READ);
    ASSERT_TRUE(truth.isOpened() && calibration.isOpened());
  }

  static cv::Mat matrix(const cv::FileStorage& storage, const char* key) {
    cv::Mat value;
    storage[key] >> value;
    return value;
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static e2e::Completed rendered;
  static e2e::Completed run;
  static std::size_t viewCount;
  static std::string output;
  cv::FileStorage truth;
  cv::FileStorage calibration;
};

std::unique_ptr<e2e::TempDir> ScenegenRoundTrip::folder;
e2e::Completed ScenegenRoundTrip::rendered;
e2e::Completed ScenegenRoundTrip::run;
std::size_t ScenegenRoundTrip::viewCount = 0;
std::string ScenegenRoundTrip::output;

TEST_F(ScenegenRoundTrip, EveryViewIsUsedWithSubpixelErrors) {
  EXPECT_NE(run.out.find("Pares usados: " + std::to_string(viewCount)), std::string::npos)
      << run.out;
  EXPECT_LT(printedValue(run.out, "Error RMS de reproyeccion"), 0.5) << run.out;
  EXPECT_LT(printedValue(run.out, "Error epipolar medio tras rectificar"), 0.5) << run.out;
}

TEST_F(ScenegenRoundTrip, RecoversTheLeftFocalLengthAndTheBaselineWithinOnePercent) {
  const double trueFocal = static_cast<double>(truth["fx_left"]);
  const double trueBaseline = static_cast<double>(truth["baseline_mm"]);
  ASSERT_GT(trueFocal, 0.0);
  ASSERT_GT(trueBaseline, 0.0);
  EXPECT_NEAR(matrix(calibration, "K1").at<double>(0, 0), trueFocal, 0.01 * trueFocal);
  EXPECT_NEAR(cv::norm(matrix(calibration, "T")), trueBaseline, 0.01 * trueBaseline);
  // The rig measures depth through Q, whose -1/Q(3,2) is the baseline of the rectified pair.
  const cv::Mat Q = matrix(calibration, "Q");
  EXPECT_NEAR(1.0 / std::abs(Q.at<double>(3, 2)), trueBaseline, 0.01 * trueBaseline);
}

TEST_F(ScenegenRoundTrip, RecoversBothCamerasAndTheirTwist) {
  for (const char* key : {"K1", "K2"}) {
    SCOPED_TRACE(key);
    const cv::Mat found = matrix(calibration, key);
    const cv::Mat expected = matrix(truth, key);
    EXPECT_NEAR(found.at<double>(1, 1), expected.at<double>(1, 1),
                0.01 * expected.at<double>(1, 1));
    EXPECT_NEAR(found.at<double>(0, 2), expected.at<double>(0, 2), 3.0);
    EXPECT_NEAR(found.at<double>(1, 2), expected.at<double>(1, 2), 3.0);
  }
  cv::Mat twist;
  cv::Rodrigues(matrix(calibration, "R") * matrix(truth, "R").t(), twist);
  EXPECT_LT(cv::norm(twist) * 180.0 / CV_PI, 0.2);
}

// --- runs that must write nothing --------------------------------------------------------------

const char* const kOldCalibration = "%YAML:1.0\n---\nold: 1\n";

// Files made for the refused runs.
struct Inputs {
  std::vector<ImagePair> pairs;  // Debian's
  std::string blank;             // 640x480 grey, no board
  std::string small;             // a sample image at 320x240
  std::string notImage;          // text under an image name
  std::string missing;           // a file that does not exist
  std::string output;            // where the calibration would go
  std::string folder;
};

struct RefusedCase {
  const char* name;
  std::function<std::vector<std::string>(const Inputs&)> args;
  int status;
  std::function<std::vector<std::string>(const Inputs&)> messageParts;
};

// Test names show the case instead of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> withOutput(const Inputs& in, std::vector<std::string> args) {
  args.insert(args.begin(), {"--out", in.output});
  return args;
}

class RefusedRun : public ::testing::TestWithParam<RefusedCase> {
 protected:
  void SetUp() override {
    in.folder = folder.path();
    in.pairs = samplePairs();
    ASSERT_GE(in.pairs.size(), 4u);
    fs::create_directory(in.folder + "/Data");
    in.output = in.folder + "/Data/Calibracion.yml";
    in.blank = in.folder + "/blank.png";
    in.small = in.folder + "/small.png";
    in.notImage = in.folder + "/notes.png";
    in.missing = in.folder + "/missing.png";
    cv::imwrite(in.blank, cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)));
    cv::Mat small;
    cv::resize(cv::imread(in.pairs[1].right), small, cv::Size(320, 240));
    cv::imwrite(in.small, small);
    std::ofstream(in.notImage) << "not an image\n";
  }

  // Entries of the output folder besides the calibration: leftovers of a write.
  std::vector<std::string> strayOutputs() const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(in.folder + "/Data")) {
      if (entry.path().filename() != "Calibracion.yml") {
        stray.push_back(entry.path().filename().string());
      }
    }
    return stray;
  }

  e2e::TempDir folder;
  Inputs in;
};

TEST_P(RefusedRun, SaysWhyAndLeavesTheOutputAsItWas) {
  const RefusedCase& refused = GetParam();
  for (const bool calibrationExists : {false, true}) {
    SCOPED_TRACE(calibrationExists ? "with an existing calibration" : "without a calibration");
    if (calibrationExists) {
      std::ofstream(in.output, std::ios::binary) << kOldCalibration;
    }
    const e2e::Completed run = runTool({}, refused.args(in));
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(*run.status, refused.status) << run.out;
    for (const std::string& part : refused.messageParts(in)) {
      EXPECT_NE(run.out.find(part), std::string::npos) << "'" << part << "' missing in:\n"
                                                       << run.out;
    }
    EXPECT_NE(run.out.find("ERROR"), std::string::npos);
    EXPECT_EQ(run.err, "");
    if (calibrationExists) {
      EXPECT_EQ(e2e::readFile(in.output), kOldCalibration);
    } else {
      EXPECT_FALSE(fs::exists(in.output));
    }
    EXPECT_TRUE(strayOutputs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    ::testing::Values(
        RefusedCase{"TooFewPairs",
                    [](const Inputs& in) {
                      return withOutput(in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                                             in.pairs[1].left, in.pairs[1].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"Pares usados: 2", "al menos 3"};
                    }},
        RefusedCase{"PairWithoutTheBoardLeftOut",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.blank, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"Par 2 descartado (" + in.pairs[1].left + ", " + in.blank + ")",
                              "en la imagen derecha", "Pares usados: 2", "al menos 3"};
                    }},
        RefusedCase{"MissingImage",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right, in.missing,
                               in.pairs[1].right, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"no se puede leer la imagen " + in.missing};
                    }},
        RefusedCase{"NotAnImage",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.notImage, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"no se puede leer la imagen " + in.notImage};
                    }},
        RefusedCase{"ImagesOfDifferentSizes",
                    [](const Inputs& in) {
                      return withOutput(
                          in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                               in.pairs[1].left, in.small, in.pairs[2].left, in.pairs[2].right});
                    },
                    3,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"la imagen " + in.small + " mide 320x240", "640x480"};
                    }},
        RefusedCase{
            "OddImageCount",
            [](const Inputs& in) {
              return withOutput(
                  in, {"--right-upright", in.pairs[0].left, in.pairs[0].right, in.pairs[1].left});
            },
            2, [](const Inputs&) -> std::vector<std::string> { return {"hay 3 imagenes"}; }},
        RefusedCase{
            "BadBoard",
            [](const Inputs& in) {
              return withOutput(in, {"--board", "9-6", in.pairs[0].left, in.pairs[0].right});
            },
            2,
            [](const Inputs&) -> std::vector<std::string> {
              return {"--board", "'9-6'", "COLSxFILAS"};
            }},
        RefusedCase{"BadSquare",
                    [](const Inputs& in) {
                      return withOutput(in, {"--square", "0", in.pairs[0].left, in.pairs[0].right});
                    },
                    2,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"--square", "'0'"};
                    }},
        RefusedCase{"UprightRightImagesTurnedAgain",
                    [](const Inputs& in) {
                      return withOutput(in, {in.pairs[0].left, in.pairs[0].right, in.pairs[1].left,
                                             in.pairs[1].right, in.pairs[2].left, in.pairs[2].right,
                                             in.pairs[3].left, in.pairs[3].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"girada 180 grados", "use --right-upright"};
                    }},
        RefusedCase{"SamePoseOverAndOver",
                    [](const Inputs& in) {
                      return withOutput(in, {"--right-upright", in.pairs[0].left, in.pairs[0].right,
                                             in.pairs[0].left, in.pairs[0].right, in.pairs[0].left,
                                             in.pairs[0].right});
                    },
                    3,
                    [](const Inputs&) -> std::vector<std::string> {
                      return {"Pares usados: 3", "las filas de las dos imagenes difieren",
                              "poses variadas"};
                    }},
        RefusedCase{"MissingOutputFolder",
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {"--out", in.folder + "/Nada/Calibracion.yml", "--right-upright",
                              in.pairs[0].left, in.pairs[0].right};
                    },
                    4,
                    [](const Inputs& in) -> std::vector<std::string> {
                      return {in.folder + "/Nada/Calibracion.yml", "no existe"};
                    }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
