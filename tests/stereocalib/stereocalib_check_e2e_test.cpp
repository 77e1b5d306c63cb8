// stereocalib on Debian's real pairs given as a folder: the check of a calibration against its
// own pairs, against a square ten times off and against another rig; pairs whose corners were
// shifted left out and named; and the arguments of a shell glob diagnosed as interleaved.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using stereocalib_test::runTool;
using stereocalib_test::samplePairs;

// The number after a label ("cuadro medido 25.03 mm"), or -1.
double figureAfter(const std::string& text, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(label + " ([0-9.eE+-]+)"))) {
    return -1.0;
  }
  return std::stod(match[1].str());
}

std::string lastLine(const std::string& out) {
  const std::size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  return end == std::string::npos ? out : out.substr(end + 1);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Debian's pairs in a folder as the rig's recordings name them (left_NNNN.jpg, right_NNNN.jpg,
// the right ones upright), and three calibrations: from these pairs with the true square, from
// them with a square ten times too small, and from scenegen's synthetic rig.
class FolderOfRealPairs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    pairs = folder->path() + "/pares";
    fs::create_directory(pairs);
    int number = 1;
    for (const auto& pair : samplePairs()) {
      char name[32];
      std::snprintf(name, sizeof name, "_%04d.jpg", number++);
      fs::create_symlink(pair.left, pairs + "/left" + name);
      fs::create_symlink(pair.right, pairs + "/right" + name);
    }
    own = runTool({"--right-upright", "--square", "25", "--pairs", pairs, "--out",
                   folder->path() + "/propia.yml"},
                  {});
    tooSmall = runTool({"--right-upright", "--square", "2.5", "--pairs", pairs, "--out",
                        folder->path() + "/pequena.yml"},
                       {});
    e2e::Launch scenegen;
    scenegen.program = e2e::binPath("scenegen");
    scenegen.args = {"--chessboard", "--out", folder->path() + "/sintetica", "--board", "9x6",
                     "--square",     "25"};
    const e2e::Completed rendered = e2e::run(scenegen, 240.0);
    synthetic = rendered.status == 0
                    ? runTool({"--square", "25", "--pairs", folder->path() + "/sintetica/rec",
                               "--out", folder->path() + "/sintetica.yml"},
                              {})
                    : rendered;
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_GE(samplePairs().size(), 10u) << "the opencv-doc sample pairs are missing";
    ASSERT_EQ(own.status, 0) << own.out;
    ASSERT_EQ(tooSmall.status, 0) << tooSmall.out;
    ASSERT_EQ(synthetic.status, 0) << synthetic.out;
  }

  static e2e::Completed check(const std::string& calibration) {
    return runTool({"--check", "--right-upright", "--square", "25", "--pairs", pairs,
                    "--calibration", folder->path() + "/" + calibration},
                   {});
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static std::string pairs;
  static e2e::Completed own;
  static e2e::Completed tooSmall;
  static e2e::Completed synthetic;
};

std::unique_ptr<e2e::TempDir> FolderOfRealPairs::folder;
std::string FolderOfRealPairs::pairs;
e2e::Completed FolderOfRealPairs::own;
e2e::Completed FolderOfRealPairs::tooSmall;
e2e::Completed FolderOfRealPairs::synthetic;

TEST_F(FolderOfRealPairs, EveryPairOfTheFolderIsUsedWithItsOwnError) {
  EXPECT_NE(own.out.find("Pares usados: " + std::to_string(samplePairs().size())),
            std::string::npos)
      << own.out;
  EXPECT_NE(own.out.find("Par 1 (" + pairs + "/left_0001.jpg, " + pairs +
                         "/right_0001.jpg): error de reproyeccion "),
            std::string::npos)
      << own.out;
  EXPECT_EQ(own.out.find("descartados"), std::string::npos) << own.out;
  EXPECT_EQ(own.out.find("AVISO: la linea base"), std::string::npos) << own.out;
  // The tenfold error in the square shows as a baseline no webcam rig has; the file is still
  // written.
  EXPECT_NE(tooSmall.out.find("AVISO: la linea base sale de 8."), std::string::npos)
      << tooSmall.out;
  EXPECT_NE(tooSmall.out.find("compruebe --square"), std::string::npos) << tooSmall.out;
}

struct VerdictCase {
  const char* name;
  const char* calibration;
  int status;
  const char* verdict;
  double squareMeasured;  // expected, within 2%
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

class CheckVerdict : public FolderOfRealPairs, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(CheckVerdict, SaysItsVerdictFromTheEpipolarErrorAndTheSquareAndWritesNothing) {
  const VerdictCase& c = GetParam();
  const std::vector<std::string> before = entriesOf(folder->path());
  const e2e::Completed run = check(c.calibration);
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lastLine(run.out).rfind(c.verdict, 0), 0u) << run.out;
  EXPECT_EQ(entriesOf(folder->path()), before);
  const std::string summary = run.out.substr(run.out.find("Comprobacion con "));
  if (c.squareMeasured > 0.0) {
    EXPECT_NEAR(figureAfter(summary, "cuadro medido"), c.squareMeasured, 0.02 * c.squareMeasured)
        << run.out;
  }
  if (c.status == 0) {
    // The pairs the calibration was made from agree with its own epipolar error.
    const double ownError = figureAfter(own.out, "Error epipolar medio tras rectificar:");
    EXPECT_NEAR(figureAfter(summary, "error epipolar medio"), ownError, 0.05) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calibrations, CheckVerdict,
    ::testing::Values(VerdictCase{"OwnCalibration", "propia.yml", 0, "BIEN", 25.0},
                      VerdictCase{"SquareTenTimesTooSmall", "pequena.yml", 5, "REVISAR", 2.5},
                      VerdictCase{"AnotherRig", "sintetica.yml", 5, "REVISAR", -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Live, the same pairs replayed as the cameras deliver them (the right image upside down): the
// status bar follows the board and the verdict comes when the recording ends.
TEST_F(FolderOfRealPairs, LiveCheckOfItsOwnPairsSaysBien) {
  e2e::TempDir own;
  const std::string rec = own.path() + "/rec";
  fs::create_directory(rec);
  int frame = 0;
  for (const auto& pair : samplePairs()) {
    char name[32];
    std::snprintf(name, sizeof name, "_%04d.png", frame++);
    cv::imwrite(rec + "/left" + name, cv::imread(pair.left, cv::IMREAD_COLOR));
    cv::Mat turned;
    cv::flip(cv::imread(pair.right, cv::IMREAD_COLOR), turned, -1);
    cv::imwrite(rec + "/right" + name, turned);
  }
  const e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("stereocalib");
  launch.args = {"--check", "--square", "25", "--calibration", folder->path() + "/propia.yml"};
  launch.env = {{"STEREO_CAMERA_0", rec + "/left_%04d.png"},
                {"STEREO_CAMERA_1", rec + "/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "0"}};
  launch.display = &display;
  const std::vector<std::string> before = entriesOf(folder->path());
  const e2e::Completed run = e2e::run(launch, 120.0);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(e2e::foreignErrorLines(run.err).empty()) << run.err;
  EXPECT_NE(run.out.find("Comprobacion con " + std::to_string(samplePairs().size()) + " pares"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(lastLine(run.out).rfind("BIEN", 0), 0u) << run.out;
  EXPECT_EQ(entriesOf(folder->path()), before);
}

// Two pairs whose right image was moved 8 rows down: their corners no longer agree with the rig
// that the other pairs show.
TEST_F(FolderOfRealPairs, PairsWithShiftedCornersAreDroppedAndNamedUnlessKept) {
  e2e::TempDir own;
  const std::string bad = own.path() + "/pares";
  fs::create_directory(bad);
  for (const auto& entry : fs::directory_iterator(pairs)) {
    fs::copy_file(fs::read_symlink(entry.path()), bad + "/" + entry.path().filename().string());
  }
  for (const char* number : {"0004", "0009"}) {
    const std::string path = bad + "/right_" + number + ".jpg";
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    cv::Mat shifted;
    cv::warpAffine(image, shifted, cv::Matx23d(1, 0, 0, 0, 1, 8), image.size(), cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    fs::remove(path);
    cv::imwrite(bad + "/right_" + number + ".png", shifted);
  }
  const std::string output = own.path() + "/c.yml";
  const e2e::Completed dropped =
      runTool({"--right-upright", "--square", "25", "--pairs", bad, "--out", output}, {});
  ASSERT_EQ(dropped.status, 0) << dropped.out;
  EXPECT_NE(dropped.out.find("Pares descartados por error atipico: 4 (" + bad + "/left_0004.jpg, " +
                             bad + "/right_0004.png), 9 (" + bad + "/left_0009.jpg, " + bad +
                             "/right_0009.png)"),
            std::string::npos)
      << dropped.out;
  EXPECT_NE(dropped.out.find("Pares usados: " + std::to_string(samplePairs().size() - 2)),
            std::string::npos)
      << dropped.out;
  const double ownError = figureAfter(this->own.out, "Error epipolar medio tras rectificar:");
  EXPECT_NEAR(figureAfter(dropped.out, "Error epipolar medio tras rectificar:"), ownError, 0.05)
      << dropped.out;

  const e2e::Completed kept = runTool(
      {"--right-upright", "--square", "25", "--pairs", bad, "--out", output, "--keep-all"}, {});
  EXPECT_EQ(kept.out.find("descartados"), std::string::npos) << kept.out;
  EXPECT_NE(kept.out.find("Pares usados: " + std::to_string(samplePairs().size()) + "\n"),
            std::string::npos)
      << kept.out;
  EXPECT_GT(figureAfter(kept.out, "Error epipolar medio tras rectificar:"), ownError + 0.1)
      << kept.out;
}

// What a pair of one camera twice gives, said before any other diagnosis, and nothing written.
struct OneCameraCase {
  const char* name;
  // The arguments after the options, from the synthetic recording's folder and a scratch folder.
  std::vector<std::string> (*images)(const std::string& rec, const std::string& scratch);
  int status;
  const char* messagePart;
};

void PrintTo(const OneCameraCase& c, std::ostream* out) {
  *out << c.name;
}

class OneCameraTwice : public FolderOfRealPairs,
                       public ::testing::WithParamInterface<OneCameraCase> {};

TEST_P(OneCameraTwice, IsDiagnosedFirstAndNothingIsWritten) {
  const OneCameraCase& c = GetParam();
  e2e::TempDir scratch;
  const cv::Mat left = cv::imread(samplePairs()[0].left, cv::IMREAD_COLOR);
  cv::imwrite(scratch.path() + "/a.png", left);
  cv::imwrite(scratch.path() + "/b.png", left + cv::Scalar::all(12));
  cv::imwrite(scratch.path() + "/c.png", left);
  const std::string output = scratch.path() + "/c.yml";
  const e2e::Completed run = runTool({"--square", "25", "--out", output},
                                     c.images(folder->path() + "/sintetica/rec", scratch.path()));
  EXPECT_EQ(run.status, c.status) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_NE(run.out.find(c.messagePart), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("girada"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneCameraTwice,
    ::testing::Values(
        // rec/*.png as a shell sorts it: every left image, then every right one.
        OneCameraCase{"ShellGlobOrder",
                      [](const std::string& rec, const std::string&) {
                        std::vector<std::string> sorted;
                        for (const auto& entry : fs::directory_iterator(rec)) {
                          sorted.push_back(entry.path().string());
                        }
                        std::sort(sorted.begin(), sorted.end());
                        return sorted;
                      },
                      2,
                      "ERROR: los dos ficheros del par 1 parecen de la misma camara: ¿estan "
                      "intercalados izquierda y derecha?"},
        // Unnamed files of one camera: the board on the same pixels in both.
        OneCameraCase{"SameCornersInBoth",
                      [](const std::string&, const std::string& scratch) {
                        return std::vector<std::string>{"--right-upright", scratch + "/a.png",
                                                        scratch + "/b.png"};
                      },
                      2, "del par 1 parecen de la misma camara"},
        OneCameraCase{"SameCornersTurnedAsDelivered",
                      [](const std::string&, const std::string& scratch) {
                        return std::vector<std::string>{scratch + "/a.png", scratch + "/b.png"};
                      },
                      2, "del par 1 parecen de la misma camara"},
        // The same image as both cameras cannot be calibrated at all.
        OneCameraCase{"SameImageAsBothCameras",
                      [](const std::string&, const std::string& scratch) {
                        return std::vector<std::string>{scratch + "/a.png", scratch + "/c.png"};
                      },
                      3, "da la misma imagen como camara izquierda y derecha"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
