// The whole frame matched at a camera's rate: in bands across the cores it keeps the one-piece
// map, and halved it still gives the wall and the patch their disparities.

#include "stereo/matching/whole_frame_matching.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synthetic_pair.hpp"

namespace stereo {

namespace {

StereoParams wallParams(int mode) {
  StereoParams params;
  params.numDisparity = 4;  // 64 px
  params.SADWindowSize = 5;
  params.P1 = 600;
  params.P2 = 2400;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 31;
  params.uniquenessRatio = 10;
  params.speckleWindow = 100;
  params.speckleRange = 2;
  params.mode = mode;
  return params;
}

// The share of the pixels of mask whose disparity (16 x px) is within 1 px of expected.
double shareNear(const cv::Mat& disp, const cv::Mat& mask, int expected) {
  cv::Mat near = cv::abs(disp - cv::Scalar(16 * expected)) <= 16;
  return static_cast<double>(cv::countNonZero(near & mask)) / cv::countNonZero(mask);
}

TEST(WholeFrame, MatchesInBandsOrHalvedWithTheWallAndPatchDisparities) {
  const cv::Rect patch(250, 180, 160, 120);
  const objecttest::SyntheticPair pair = objecttest::renderPair({{patch, 40}});
  cv::Mat patchMask = cv::Mat::zeros(pair.left.size(), CV_8U);
  patchMask(cv::Rect(patch.x + 8, patch.y + 8, patch.width - 16, patch.height - 16)) = 255;
  cv::Mat wallMask = cv::Mat::zeros(pair.left.size(), CV_8U);
  wallMask(cv::Rect(80, 20, 500, 120)) = 255;  // above the patch, clear of the left columns
  struct Case {
    std::string name;
    int mode;
    int cores;
    WholeFrameScale scale;
    double leastNear;  // share of wall and patch pixels within 1 px
  };
  const std::vector<Case> cases = {
      {"HH on 4 cores", cv::StereoSGBM::MODE_HH, 4, WholeFrameScale::kFull, 0.95},
      {"SGBM on 2 cores", cv::StereoSGBM::MODE_SGBM, 2, WholeFrameScale::kFull, 0.95},
      {"3WAY", cv::StereoSGBM::MODE_SGBM_3WAY, 4, WholeFrameScale::kFull, 0.95},
      {"SGBM halved", cv::StereoSGBM::MODE_SGBM, 4, WholeFrameScale::kHalf, 0.9},
      {"3WAY halved", cv::StereoSGBM::MODE_SGBM_3WAY, 4, WholeFrameScale::kHalf, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StereoParams params = wallParams(c.mode);
    cv::Mat onePiece;
    createSgbmInMode(params)->compute(pair.left, pair.right, onePiece);
    WindowMatcher matcher(c.cores);
    cv::Mat disp;
    for (int turn = 0; turn < 2; ++turn) {  // the second turn with the kept matchers
      matchWholeFrame(pair.left, pair.right, params, matcher, disp, c.scale);
      ASSERT_EQ(disp.size(), pair.left.size());
      ASSERT_EQ(disp.type(), CV_16SC1);
      EXPECT_GE(shareNear(disp, patchMask, 40), c.leastNear) << "turn " << turn;
      EXPECT_GE(shareNear(disp, wallMask, objecttest::kWallDisparity), c.leastNear)
          << "turn " << turn;
      if (c.scale == WholeFrameScale::kFull) {
        // Bands keep the one-piece map but for a few pixels near the bands' edges.
        const int differing = cv::countNonZero(disp != onePiece);
        EXPECT_LE(differing, static_cast<int>(disp.total() / 200)) << "turn " << turn;
      }
    }
  }
}

}  // namespace

}  // namespace stereo
