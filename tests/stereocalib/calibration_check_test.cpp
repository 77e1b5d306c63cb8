// The figures --check judges a calibration by: the square measured through the true rig on
// scenegen's rendered views, and the verdict's tests named in order.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "stereocalib/calibration_check.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Reads one matrix by its key. A key that is not in the file leaves the matrix empty.
cv::Mat truthMatrix(const cv::FileStorage& truth, const char* key) {
  cv::Mat value;
  truth[key] >> value;
  return value;
}

// scenegen's chessboard views with the rig they were rendered with, rectified exactly as
// stereocalib rectifies: what is measured through it is exact up to rendering and detection.
class CheckOnExactRig : public ::testing::Test {
 protected:
  // The views are rendered once and only read afterwards, so the tests of the suite can share the
  // folder.
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    e2e::renderScene(folder->path(), {"--chessboard", "--board", "9x6", "--square", "25"}, 240);
  }
  static void TearDownTestSuite() { folder.reset(); }

  static StereoCalibration truthCalibration() {
    const cv::FileStorage truth(folder->path() + "/camera_truth.yml", cv::FileStorage::READ);
    const cv::Mat K1 = truthMatrix(truth, "K1"), D1 = truthMatrix(truth, "D1");
    const cv::Mat K2 = truthMatrix(truth, "K2"), D2 = truthMatrix(truth, "D2");
    const cv::Size size(640, 480);
    cv::Mat R1, R2, P1, P2, Q;
    // CALIB_ZERO_DISPARITY gives both rectified views the same principal point, and alpha 0 scales
    // them until only valid pixels remain.
    cv::stereoRectify(K1, D1, K2, D2, size, truthMatrix(truth, "R"), truthMatrix(truth, "T"), R1,
                      R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 0.0, size);
    return rectifiedCalibration({K1, D1, R1, P1}, {K2, D2, R2, P2}, Q, size);
  }

  static std::unique_ptr<e2e::TempDir> folder;
};

std::unique_ptr<e2e::TempDir> CheckOnExactRig::folder;

TEST_F(CheckOnExactRig, MeasuresTheSquareWithinATenthOfAPercentAndTheRowsAligned) {
  const StereoCalibration calibration = truthCalibration();
  std::vector<PairCheck> checks;
  // Takes the views in order until one of a pair is missing, so the number of views need not be
  // known here.
  for (int view = 0;; ++view) {
    char name[16];
    std::snprintf(name, sizeof name, "_%04d.png", view);
    const std::string left = folder->path() + "/rec/left" + name;
    const std::string right = folder->path() + "/rec/right" + name;
    if (!fs::exists(left) || !fs::exists(right)) {
      break;
    }
    // scenegen's right views come as the device delivers them: upside down.
    cv::Mat upright;
    // Flip code -1 mirrors around both axes, which is a turn by 180 degrees.
    cv::flip(cv::imread(right, cv::IMREAD_COLOR), upright, -1);
    checks.push_back(
        checkPair(cv::imread(left, cv::IMREAD_COLOR), upright, calibration, cv::Size(9, 6)));
  }
  // If no view had been found, the loop would have ended at once with nothing measured; this stops
  // the figures from being judged on too few views.
  ASSERT_GE(checks.size(), 10u);
  const CheckFigures figures = checkFigures(checks);
  // Up to two views may go without a usable measurement before the test fails.
  EXPECT_GE(figures.pairs, static_cast<int>(checks.size()) - 2);
  // 0.1 % of 25 mm is 0.025 mm, so the measured square must lie between 24.975 and 25.025 mm.
  EXPECT_LT(std::abs(squareDeviationPercent(figures, 25.0)), 0.1)
      << "measured " << figures.squareMeasured << " mm";
  EXPECT_LT(figures.epipolarMean, 0.1);
}

// The verdict's tests, judged in order, the first failure named.
struct VerdictTestsCase {
  const char* name;
  CheckFigures figures;
  std::vector<bool> passed;  // epipolar error, square
  const char* squareFigure;  // part of the square test's figure
};

class VerdictTests : public ::testing::TestWithParam<VerdictTestsCase> {};

TEST_P(VerdictTests, NameEachTestWithItsFigureAndThreshold) {
  const VerdictTestsCase& c = GetParam();
  const std::vector<CheckTest> tests = checkTests(c.figures, 25.0);
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].name, "error epipolar medio");
  EXPECT_EQ(tests[1].name, "cuadro medido");
  for (std::size_t i = 0; i < tests.size(); ++i) {
    EXPECT_EQ(tests[i].passed, c.passed[i]) << checkTestText(tests[i], 1);
  }
  // rfind with position 0 can match only at the start of the text, so this asks how the line
  // begins.
  EXPECT_EQ(checkTestText(tests[0], 1).rfind("prueba 1, error epipolar medio: ", 0), 0u);
  EXPECT_NE(checkTestText(tests[0], 1).find("se admite hasta 0.5 px: "), std::string::npos);
  EXPECT_NE(tests[1].figure.find(c.squareFigure), std::string::npos) << tests[1].figure;
  EXPECT_EQ(tests[1].threshold, "hasta un 2%");
  // The overall verdict must be the two tests taken together, so it cannot pass while one of them
  // names a failure.
  EXPECT_EQ(checkPasses(c.figures, 25.0), c.passed[0] && c.passed[1]);
}

// The percentages follow from the last figure and the 25 mm square: (25.95 - 25) / 25 is +3.80 %
// and (24.4 - 25) / 25 is -2.40 %, both beyond the 2 % allowed. A mean error of exactly 0.5 px
// still passes and 0.51 px does not. With no pairs the mean error is 0.0, yet that test must fail
// too, because nothing was measured.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTests,
    ::testing::Values(
        VerdictTestsCase{"BothPass", {13, 0.13, 0.6, 25.02}, {true, true}, "(+0.08%)"},
        VerdictTestsCase{"EpipolarAtTheThreshold", {13, 0.5, 0.9, 25.0}, {true, true}, "(+0.00%)"},
        VerdictTestsCase{"EpipolarAbove", {13, 0.51, 2.0, 25.0}, {false, true}, "25.00 mm"},
        VerdictTestsCase{"SquareHigh", {13, 0.13, 0.6, 25.95}, {true, false}, "(+3.80%)"},
        VerdictTestsCase{"SquareLow", {13, 0.13, 0.6, 24.4}, {true, false}, "(-2.40%)"},
        VerdictTestsCase{"BothFail", {13, 0.8, 3.0, 2.5}, {false, false}, "(-90.00%)"},
        VerdictTestsCase{"NoPairs", {0, 0.0, 0.0, 0.0}, {false, false}, "(-100.00%)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
