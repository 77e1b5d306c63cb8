// Chessboard views for calibrating: every view shows the whole board to both cameras, and a
// calibration from them recovers the true cameras.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scenegen_runs.hpp"

namespace stereo {

namespace {

using scenegen_test::countFiles;
using scenegen_test::framePath;
using scenegen_test::runScenegen;

// Runs scenegen once per board, first with its defaults and then with a board given by arguments,
// and compares the board written to camera_truth.yml with the one expected. Corners found in the
// image pairs then feed two calibrations: the left camera alone, for its focal length, and the
// pair with the true intrinsics, for the baseline. Both results are held to within 1 % of the
// truth file.
struct BoardCase {
  const char* name;
  std::vector<std::string> extraArgs;
  cv::Size corners;
  double squareMm;
};

const std::vector<BoardCase> kBoards = {
    {"default_9x6_25mm", {}, cv::Size(9, 6), 25.0},
    {"board_7x5_30mm", {"--board", "7x5", "--square", "30"}, cv::Size(7, 5), 30.0},
};

// Test names and failure messages show the case by its name.
void PrintTo(const BoardCase& c, std::ostream* out) {
  *out << c.name;
}

class ChessboardViews : public ::testing::TestWithParam<BoardCase> {};

// The corners come back refined below a pixel. The search window of 5 is a half size, so 11x11 px
// around each corner, and (-1, -1) leaves no dead zone in its middle. Refining stops after 50
// rounds or once a corner moves less than 1e-4 px.
std::vector<cv::Point2f> findCorners(const cv::Mat& image, cv::Size corners) {
  cv::Mat grey;
  cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point2f> found;
  if (cv::findChessboardCorners(grey, corners, found)) {
    cv::cornerSubPix(grey, found, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-4));
  }
  return found;
}

TEST_P(ChessboardViews, CalibrateBackToTheTrueCameras) {
  const BoardCase& c = GetParam();
  e2e::TempDir folder;
  std::vector<std::string> args{"--chessboard", "--out", folder.path()};
  args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
  const e2e::Completed run = runScenegen(args);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");

  cv::FileStorage truth(folder.path() + "/camera_truth.yml", cv::FileStorage::READ);
  ASSERT_TRUE(truth.isOpened());
  EXPECT_EQ(static_cast<int>(truth["board_cols"]), c.corners.width);
  EXPECT_EQ(static_cast<int>(truth["board_rows"]), c.corners.height);
  EXPECT_DOUBLE_EQ(truth["square_mm"].real(), c.squareMm);
  cv::Mat K1, D1, K2, D2;
  truth["K1"] >> K1;
  truth["D1"] >> D1;
  truth["K2"] >> K2;
  truth["D2"] >> D2;
  const cv::Size imageSize(static_cast<int>(truth["image_width"]),
                           static_cast<int>(truth["image_height"]));

  // Each view is a left and a right image, hence the half; the loop below expects the views
  // numbered from 0 without gaps.
  const int views = countFiles(folder.path() + "/rec") / 2;
  EXPECT_GE(views, 15);
  EXPECT_LE(views, 20);

  std::vector<cv::Point3f> board;
  // Rows outside and columns inside, the order in which findChessboardCorners lists its corners.
  // On the 9x6 board of 25 mm the second point is (25, 0, 0) and the tenth (0, 25, 0).
  for (int row = 0; row < c.corners.height; ++row) {
    for (int col = 0; col < c.corners.width; ++col) {
      board.emplace_back(static_cast<float>(col * c.squareMm), static_cast<float>(row * c.squareMm),
                         0.0f);
    }
  }
  std::vector<std::vector<cv::Point3f>> boards;
  std::vector<std::vector<cv::Point2f>> leftCorners;
  std::vector<std::vector<cv::Point2f>> rightCorners;
  for (int view = 0; view < views; ++view) {
    SCOPED_TRACE("view " + std::to_string(view));
    const cv::Mat left = cv::imread(framePath(folder.path(), "left", view));
    cv::Mat right = cv::imread(framePath(folder.path(), "right", view));
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    cv::flip(right, right, -1);  // delivered upside down
    const std::vector<cv::Point2f> l = findCorners(left, c.corners);
    const std::vector<cv::Point2f> r = findCorners(right, c.corners);
    EXPECT_FALSE(l.empty());
    EXPECT_FALSE(r.empty());
    // The three lists grow together, so one index means the same view in each, as the calibration
    // calls require.
    if (!l.empty() && !r.empty()) {
      boards.push_back(board);
      leftCorners.push_back(l);
      rightCorners.push_back(r);
    }
  }
  ASSERT_GE(boards.size(), 10u);

  cv::Mat K;
  cv::Mat D;
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  // K and D start empty and are estimated from the corners alone, so the focal length is not
  // helped by the truth read above.
  const double rms = cv::calibrateCamera(boards, leftCorners, imageSize, K, D, rvecs, tvecs);
  EXPECT_LT(rms, 0.3);
  const double fxLeft = truth["fx_left"].real();
  EXPECT_NEAR(K.at<double>(0, 0), fxLeft, 0.01 * fxLeft);

  cv::Mat R, T, E, F;
  // With the intrinsics fixed, only the pose between the cameras is solved for. T comes out in the
  // unit of the board points, millimetres, so its length compares directly with baseline_mm.
  cv::stereoCalibrate(boards, leftCorners, rightCorners, K1, D1, K2, D2, imageSize, R, T, E, F,
                      cv::CALIB_FIX_INTRINSIC);
  const double baseline = truth["baseline_mm"].real();
  EXPECT_NEAR(cv::norm(T), baseline, 0.01 * baseline);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Scenegen, ChessboardViews, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
