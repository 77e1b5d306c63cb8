// The pure calibration steps: corner detection, corner order, the stereo calibration itself and
// its row error, on inputs made here with known answers.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <limits>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "stereocalib/calibration.hpp"
#include "stereocalib/pair_consistency.hpp"
#include "synthetic_rig.hpp"

namespace stereo {

namespace {

// --- corner detection on rendered boards -----------------------------------------------------

constexpr int kSquarePx = 40;
const cv::Point kBoardOrigin(100, 80);  // top-left of the top-left square in the flat rendering
constexpr int kSupersampling = 4;

// A flat rendering of a board with the given inner corners, white margin around it, every length
// scaled by `scale`.
cv::Mat flatBoard(cv::Size corners, int scale = 1) {
  cv::Mat image(480 * scale, 640 * scale, CV_8UC1, cv::Scalar(255));
  for (int row = 0; row <= corners.height; ++row) {
    for (int col = 0; col <= corners.width; ++col) {
      if ((row + col) % 2 == 0) {
        const cv::Rect square((kBoardOrigin.x + col * kSquarePx) * scale,
                              (kBoardOrigin.y + row * kSquarePx) * scale, kSquarePx * scale,
                              kSquarePx * scale);
        image(square).setTo(0);
      }
    }
  }
  return image;
}

// Where the inner corners of the 640x480 flatBoard lie, in pixel-centre coordinates, row by row.
std::vector<cv::Point2f> flatCorners(cv::Size corners) {
  std::vector<cv::Point2f> points;
  for (int row = 1; row <= corners.height; ++row) {
    for (int col = 1; col <= corners.width; ++col) {
      points.emplace_back(kBoardOrigin.x + col * kSquarePx - 0.5f,
                          kBoardOrigin.y + row * kSquarePx - 0.5f);
    }
  }
  return points;
}

// The board seen through a homography of the 640x480 image, rendered supersampled so that its
// edges carry the grey levels of a camera's pixels instead of aliasing.
cv::Mat warpedBoard(cv::Size corners, const cv::Matx33d& warp) {
  const double s = kSupersampling;
  // Pixel centres: small x sits at big s*x + (s-1)/2.
  const cv::Matx33d toBig(s, 0.0, (s - 1.0) / 2.0, 0.0, s, (s - 1.0) / 2.0, 0.0, 0.0, 1.0);
  cv::Mat big;
  cv::warpPerspective(flatBoard(corners, kSupersampling), big, cv::Mat(toBig * warp * toBig.inv()),
                      cv::Size(640 * kSupersampling, 480 * kSupersampling), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::Mat image;
  cv::resize(big, image, cv::Size(640, 480), 0.0, 0.0, cv::INTER_AREA);
  return image;
}

struct RenderedCase {
  const char* name;
  cv::Matx33d warp;  // applied to the flat rendering
  double blurSigma;
  bool quickFinds;  // the live preview's quick check gives up on very small boards
};

// Test names show the case instead of its bytes.
void PrintTo(const RenderedCase& c, std::ostream* os) {
  *os << c.name;
}

class DetectionOnRenderedBoard : public ::testing::TestWithParam<RenderedCase> {};

// The detector may start from either end of the board; the refinement must land on the true
// corners either way, in row-by-row order.
TEST_P(DetectionOnRenderedBoard, FindsEveryCornerToSubpixelAccuracy) {
  const cv::Size corners(9, 6);
  cv::Mat image = warpedBoard(corners, GetParam().warp);
  if (GetParam().blurSigma > 0.0) {
    cv::GaussianBlur(image, image, cv::Size(), GetParam().blurSigma);
  }
  std::vector<cv::Point2f> truth;
  cv::perspectiveTransform(flatCorners(corners), truth, cv::Mat(GetParam().warp));

  std::vector<cv::Point2f> found;
  ASSERT_TRUE(findBoardCorners(image, corners, found));
  ASSERT_EQ(found.size(), truth.size());
  if (cv::norm(found.front() - truth.front()) > cv::norm(found.front() - truth.back())) {
    std::reverse(truth.begin(), truth.end());
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    worst = std::max(worst, cv::norm(found[i] - truth[i]));
  }
  // Under perspective the edges meet at other than right angles and the refinement settles up to
  // about a tenth of a pixel off; a window reaching the next corner errs by pixels.
  EXPECT_LT(worst, 0.15);

  std::vector<cv::Point2f> quick;
  EXPECT_EQ(findBoardCorners(image, corners, quick, true), GetParam().quickFinds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionOnRenderedBoard,
    ::testing::Values(
        RenderedCase{"FrontOn", cv::Matx33d::eye(), 0.0, true},
        RenderedCase{"Blurred", cv::Matx33d::eye(), 1.2, true},
        RenderedCase{"TiltedAndShrunk",
                     cv::Matx33d(0.75, 0.08, 40.0, -0.05, 0.7, 60.0, 0.0002, 0.0003, 1.0), 0.7,
                     true},
        RenderedCase{"Small", cv::Matx33d(0.32, 0.02, 200.0, -0.01, 0.3, 150.0, 0.0, 0.0, 1.0), 0.8,
                     false},
        RenderedCase{"SmallAndTilted",
                     cv::Matx33d(0.42, 0.05, 220.0, -0.03, 0.4, 160.0, 0.0002, 0.0001, 1.0), 0.6,
                     true},
        RenderedCase{"TurnedUpsideDown", cv::Matx33d(-1.0, 0.0, 639.0, 0.0, -1.0, 479.0, 0, 0, 1),
                     0.0, true}),
    [](const ::testing::TestParamInfo<RenderedCase>& info) { return info.param.name; });

struct MissingBoardCase {
  const char* name;
  cv::Mat image;
};

TEST(DetectionWithoutWholeBoard, ReportsNotFoundAndLeavesNoCorners) {
  const cv::Size corners(9, 6);
  cv::Mat cutOff = flatBoard(corners);
  cutOff(cv::Rect(0, 0, 300, 480)).setTo(255);  // the left columns of squares are gone
  const std::vector<MissingBoardCase> cases = {
      {"Empty", cv::Mat()},
      {"Blank", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128))},
      {"CutOff", cutOff},
  };
  for (const MissingBoardCase& missing : cases) {
    SCOPED_TRACE(missing.name);
    std::vector<cv::Point2f> found{cv::Point2f(1.0f, 1.0f)};
    EXPECT_FALSE(findBoardCorners(missing.image, corners, found));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(findBoardCorners(missing.image, corners, found, true));
  }
}

// --- corner order between the two views --------------------------------------------------------

std::vector<cv::Point2f> gridCorners(cv::Size corners, cv::Point2f origin) {
  std::vector<cv::Point2f> points;
  for (int row = 0; row < corners.height; ++row) {
    for (int col = 0; col < corners.width; ++col) {
      points.emplace_back(origin.x + 30.0f * col, origin.y + 30.0f * row);
    }
  }
  return points;
}

struct OrderCase {
  const char* name;
  cv::Size corners;
  bool rightReversed;        // how the right view numbers the corners
  bool expectRightReversed;  // how it must come out
};

TEST(MatchCornerOrder, ReversesOnlyTheViewsOfBoardsThatLookTheSameTurned) {
  const std::vector<OrderCase> cases = {
      {"SymmetricBoardReversed", cv::Size(7, 5), true, false},
      {"SymmetricEvenBoardReversed", cv::Size(8, 6), true, false},
      {"SymmetricBoardInOrder", cv::Size(7, 5), false, false},
      // The detector tells the two ends of a 9x6 board apart: its order is kept even when it runs
      // against the left one, so that a wrongly turned right camera shows up as such.
      {"AsymmetricBoardReversed", cv::Size(9, 6), true, true},
      {"AsymmetricBoardInOrder", cv::Size(9, 6), false, false},
  };
  for (const OrderCase& order : cases) {
    SCOPED_TRACE(order.name);
    const std::vector<cv::Point2f> left = gridCorners(order.corners, cv::Point2f(200.0f, 100.0f));
    const std::vector<cv::Point2f> rightInOrder =
        gridCorners(order.corners, cv::Point2f(150.0f, 104.0f));
    std::vector<cv::Point2f> right = rightInOrder;
    if (order.rightReversed) {
      std::reverse(right.begin(), right.end());
    }
    matchCornerOrder(order.corners, left, right);
    std::vector<cv::Point2f> expected = rightInOrder;
    if (order.expectRightReversed) {
      std::reverse(expected.begin(), expected.end());
    }
    EXPECT_EQ(right, expected);
  }
}

TEST(SamePoseIndex, FindsAPoseWhoseCornersBarelyMovedInBothViews) {
  const cv::Size corners(9, 6);
  const auto left = gridCorners(corners, cv::Point2f(200.0f, 100.0f));
  const auto right = gridCorners(corners, cv::Point2f(150.0f, 100.0f));
  StereoViews views;
  views.left = {gridCorners(corners, cv::Point2f(50.0f, 50.0f)), left};
  views.right = {gridCorners(corners, cv::Point2f(10.0f, 50.0f)), right};
  const auto moved = [&](const std::vector<cv::Point2f>& points, float dx) {
    std::vector<cv::Point2f> shifted = points;
    for (cv::Point2f& point : shifted) {
      point.x += dx;
    }
    return shifted;
  };
  struct Case {
    const char* name;
    std::vector<cv::Point2f> left, right;
    int expected;
  };
  const std::vector<Case> cases = {
      {"Identical", left, right, 1},
      {"NudgedBelowTolerance", moved(left, 3.0f), moved(right, -3.0f), 1},
      {"MovedInBothViews", moved(left, 8.0f), moved(right, 8.0f), -1},
      {"MovedInTheRightViewOnly", left, moved(right, 8.0f), -1},
      {"OtherBoardSize",
       {left.begin(), left.begin() + 20},
       {right.begin(), right.begin() + 20},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(samePoseIndex(views, c.left, c.right, 5.0), c.expected);
  }
  EXPECT_EQ(samePoseIndex(StereoViews(), left, right, 5.0), -1);
}

// --- the stereo calibration ------------------------------------------------------------------

TEST(MeanRowError, IsTheMeanOfTheAbsoluteRowDifferences) {
  StereoCalibrationResult result;
  result.K1 = cv::Mat::eye(3, 3, CV_64F);
  result.K2 = cv::Mat::eye(3, 3, CV_64F);
  result.D1 = cv::Mat::zeros(1, 5, CV_64F);
  result.D2 = cv::Mat::zeros(1, 5, CV_64F);
  result.R1 = cv::Mat::eye(3, 3, CV_64F);
  result.R2 = cv::Mat::eye(3, 3, CV_64F);
  result.P1 = cv::Mat::eye(3, 4, CV_64F);
  result.P2 = cv::Mat::eye(3, 4, CV_64F);
  StereoViews views;
  views.left = {{{10.0f, 20.0f}, {50.0f, 60.0f}}, {{5.0f, 5.0f}}};
  views.right = {{{4.0f, 23.0f}, {40.0f, 59.0f}}, {{1.0f, 7.0f}}};
  // Row differences +3, -1 and +2: their signed mean would be 4/3.
  EXPECT_NEAR(meanRowError(views, result), 2.0, 1e-6);
  EXPECT_EQ(meanRowError(StereoViews(), result), 0.0);
}

class SyntheticCalibration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig = typicalRig();
    views = projectPoses(rig, board, 15, 0.1);
    result = calibrateStereo(views, board);
  }

  static const BoardGeometry board;
  static SyntheticRig rig;
  static StereoViews views;
  static StereoCalibrationResult result;
};

const BoardGeometry SyntheticCalibration::board{cv::Size(9, 6), 25.0};
SyntheticRig SyntheticCalibration::rig;
StereoViews SyntheticCalibration::views;
StereoCalibrationResult SyntheticCalibration::result;

TEST_F(SyntheticCalibration, RecoversTheCamerasAndTheirPose) {
  EXPECT_NEAR(result.K1.at<double>(0, 0), rig.K1.at<double>(0, 0), 0.003 * 700.0);
  EXPECT_NEAR(result.K2.at<double>(0, 0), rig.K2.at<double>(0, 0), 0.003 * 705.0);
  EXPECT_NEAR(result.K1.at<double>(0, 2), rig.K1.at<double>(0, 2), 2.0);
  EXPECT_NEAR(result.K2.at<double>(1, 2), rig.K2.at<double>(1, 2), 2.0);
  EXPECT_NEAR(cv::norm(result.T), cv::norm(rig.T), 0.003 * cv::norm(rig.T));
  EXPECT_NEAR(result.T.at<double>(0), rig.T.at<double>(0), 0.5);
  cv::Mat trueTurn;
  cv::Rodrigues(rig.R, trueTurn);
  EXPECT_NEAR(relativeTurnDegrees(result), cv::norm(trueTurn) * 180.0 / CV_PI, 0.1);
}

TEST_F(SyntheticCalibration, ErrorsMatchTheNoiseOfTheCorners) {
  // Corners carry 0.1 px of noise per axis: about 0.1 px RMS, and rows after rectification that
  // differ by the noise alone.
  EXPECT_GT(result.rmsStereo, 0.05);
  EXPECT_LT(result.rmsStereo, 0.15);
  EXPECT_LT(result.rmsLeft, 0.15);
  EXPECT_LT(result.rmsRight, 0.15);
  EXPECT_LT(result.rowError, 0.15);
  EXPECT_DOUBLE_EQ(result.rowError, meanRowError(views, result));
}

TEST_F(SyntheticCalibration, DepthMatrixIsInTheUnitOfTheSquare) {
  ASSERT_EQ(result.Q.type(), CV_64F);
  ASSERT_EQ(result.Q.size(), cv::Size(4, 4));
  // Q(3,2) is -1/Tx of the rectified pair and Q(2,3) the rectified focal length.
  EXPECT_NEAR(1.0 / std::abs(result.Q.at<double>(3, 2)), cv::norm(rig.T), 0.003 * 60.0);
  EXPECT_DOUBLE_EQ(result.Q.at<double>(2, 3), result.P1.at<double>(0, 0));
  // Zero disparity at infinity: both rectified principal points coincide.
  EXPECT_DOUBLE_EQ(result.P1.at<double>(0, 2), result.P2.at<double>(0, 2));
}

TEST_F(SyntheticCalibration, MapsHaveTheRigsFormAndRectifyTheCorners) {
  const StereoCalibration maps = rigCalibration(result);
  for (const cv::Mat* map : {&maps.map_l1, &maps.map_r1}) {
    EXPECT_EQ(map->type(), CV_16SC2);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
  for (const cv::Mat* map : {&maps.map_l2, &maps.map_r2}) {
    EXPECT_EQ(map->type(), CV_16UC1);
    EXPECT_EQ(map->size(), cv::Size(640, 480));
  }
  // The left map sends each rectified corner back to where the camera saw it.
  cv::Mat mapX;
  cv::Mat mapY;
  cv::convertMaps(maps.map_l1, maps.map_l2, mapX, mapY, CV_32FC1);
  std::vector<cv::Point2f> rectified;
  cv::undistortPoints(views.left[0], rectified, result.K1, result.D1, result.R1, result.P1);
  for (std::size_t i = 0; i < rectified.size(); ++i) {
    ASSERT_TRUE(cv::Rect2f(0.0f, 0.0f, 639.0f, 479.0f).contains(rectified[i]));
    cv::Mat sourceX;
    cv::Mat sourceY;
    cv::getRectSubPix(mapX, cv::Size(1, 1), rectified[i], sourceX);
    cv::getRectSubPix(mapY, cv::Size(1, 1), rectified[i], sourceY);
    const cv::Point2f source(sourceX.at<float>(0), sourceY.at<float>(0));
    // The fixed-point maps resolve a thirty-second of a pixel.
    EXPECT_LT(cv::norm(source - views.left[0][i]), 0.1) << "corner " << i;
  }
}

TEST(CalibrationFault, RightImagesTurnedOnceTooOftenGiveAHalfTurn) {
  // Upright right images turned again, as without --right-upright: every corner moves to the
  // opposite place while keeping its number.
  const BoardGeometry board{cv::Size(9, 6), 25.0};
  StereoViews views = projectPoses(typicalRig(), board, 12, 0.1, 5);
  for (auto& right : views.right) {
    for (cv::Point2f& corner : right) {
      corner = cv::Point2f(639.0f - corner.x, 479.0f - corner.y);
    }
  }
  const StereoCalibrationResult result = calibrateStereo(views, board);
  EXPECT_GT(relativeTurnDegrees(result), 170.0);
  EXPECT_GT(result.rowError, 5.0);
}

}  // namespace

namespace {

// A rig whose cameras are not apart, or apart by a sliver of a square, measures nothing.
TEST(BaselineNegligible, RefusesOnlyBaselinesThatCannotBeARig) {
  struct Case {
    const char* name;
    cv::Mat T;
    double square;
    bool negligible;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"SameImageTwice", (cv::Mat_<double>(3, 1) << 3e-11, 0, 0), 25.0, true},
           {"Zero", (cv::Mat_<double>(3, 1) << 0, 0, 0), 25.0, true},
           {"NotANumber", (cv::Mat_<double>(3, 1) << nan, 0, 0), 25.0, true},
           {"Missing", cv::Mat(), 25.0, true},
           {"UnderAHundredthOfTheSquare", (cv::Mat_<double>(3, 1) << -0.2, 0.1, 0), 25.0, true},
           {"WebcamsOnABar", (cv::Mat_<double>(3, 1) << -60, 0.5, 1), 25.0, false},
           {"SquareTenTimesTooSmall", (cv::Mat_<double>(3, 1) << -6, 0.05, 0.1), 2.5, false},
           {"InSquares", (cv::Mat_<double>(3, 1) << -2.4, 0, 0), 1.0, false},
       }) {
    SCOPED_TRACE(c.name);
    StereoCalibrationResult result;
    result.T = c.T;
    EXPECT_EQ(baselineNegligible(result, c.square), c.negligible);
  }
}

// The rule for outlier pairs: far above both the robust spread and twice the median.
TEST(OutlierPairs, FindsOnlyErrorsFarAboveTheRest) {
  struct Case {
    const char* name;
    std::vector<double> errors;
    std::vector<std::size_t> outliers;
  };
  for (const Case& c : std::vector<Case>{
           {"RealPairs",
            {0.20, 0.19, 0.19, 0.20, 0.18, 0.17, 0.18, 0.29, 0.20, 0.17, 0.21, 0.18, 0.17},
            {}},
           {"TwoShiftedPairs",
            {0.20, 0.19, 0.19, 1.9, 0.18, 0.17, 0.18, 0.29, 2.4, 0.17, 0.21, 0.18, 0.17},
            {3, 8}},
           // Exact corners: a spread of almost nothing must not cost pairs.
           {"NearlyPerfect", {0.010, 0.011, 0.010, 0.012, 0.019, 0.010}, {}},
           {"TooFewToJudge", {0.2, 5.0}, {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outlierPairs(c.errors), c.outliers);
  }
}

// A pair whose left corners are another pair's is the only one found not of the same instant,
// whether each camera is calibrated on all the views (few) or on views spread over them (many).
TEST(PoseConsistency, FindsOnlyThePairOfTwoInstantsAmongFewOrManyPairs) {
  const BoardGeometry board;
  for (const int pairs : {12, static_cast<int>(kPoseCalibrationViews) + 20}) {
    SCOPED_TRACE(std::to_string(pairs) + " pairs");
    StereoViews views = projectPoses(typicalRig(), board, pairs, 0.1);
    ASSERT_EQ(views.left.size(), static_cast<std::size_t>(pairs));
    const std::size_t spoiled = 5;
    views.left[spoiled] = views.left[spoiled + 3];
    EXPECT_EQ(notSameInstant(poseConsistency(views, board)), std::vector<std::size_t>{spoiled});
  }
}

}  // namespace

}  // namespace stereo
