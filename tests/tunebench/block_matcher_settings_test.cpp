#include "tunebench/block_matcher_settings.hpp"

#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

// Written out by hand for every "blockSize" slider position 0..50.
constexpr int kOddSizeAtPosition[] = {1,  1,  3,  3,  5,  5,  7,  7,  9,  9,  11, 11, 13,
                                      13, 15, 15, 17, 17, 19, 19, 21, 21, 23, 23, 25, 25,
                                      27, 27, 29, 29, 31, 31, 33, 33, 35, 35, 37, 37, 39,
                                      39, 41, 41, 43, 43, 45, 45, 47, 47, 49, 49, 51};
constexpr int kMatcherSizeAtPosition[] = {5,  5,  5,  5,  5,  5,  7,  7,  9,  9,  11, 11, 13,
                                          13, 15, 15, 17, 17, 19, 19, 21, 21, 23, 23, 25, 25,
                                          27, 27, 29, 29, 31, 31, 33, 33, 35, 35, 37, 37, 39,
                                          39, 41, 41, 43, 43, 45, 45, 47, 47, 49, 49, 51};
static_assert(std::size(kOddSizeAtPosition) == kBlockSizeSliderMax + 1);
static_assert(std::size(kMatcherSizeAtPosition) == kBlockSizeSliderMax + 1);

TEST(BlockSizeSlider, FollowsTheOddRuleAndTheMatchersSmallestSizeAtEveryPosition) {
  for (int position = 0; position <= kBlockSizeSliderMax; ++position) {
    SCOPED_TRACE("blockSize position " + std::to_string(position));
    EXPECT_EQ(oddBlockSize(position), kOddSizeAtPosition[position]);
    EXPECT_EQ(matcherBlockSize(position), kMatcherSizeAtPosition[position]);
    // The program stores the odd size back and applies the rule again in the next turn.
    EXPECT_EQ(oddBlockSize(oddBlockSize(position)), kOddSizeAtPosition[position]);
    EXPECT_EQ(matcherBlockSize(oddBlockSize(position)), kMatcherSizeAtPosition[position]);
  }
}

TEST(DisparityCount, SixteenDisparitiesPerSliderStep) {
  const struct {
    const char* name;
    int position;
    int count;
  } cases[] = {
      {"matcher default", 0, 0},
      {"first step", 1, 16},
      {"slider end", kNumDisparitySliderMax, 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(disparityCount(c.position), c.count);
  }
}

TEST(DisparityCount, ZeroLeavesTheMatcherItsDefaultOf64) {
  EXPECT_EQ(cv::StereoBM::create(disparityCount(0), kBlockSizeStart)->getNumDisparities(), 64);
}

TEST(MatcherSettings, TheDisparityCountShownIsTheOneTheMatcherHolds) {
  for (int position = 0; position <= kNumDisparitySliderMax; ++position) {
    SCOPED_TRACE("numDisp position " + std::to_string(position));
    const auto matcher =
        cv::StereoBM::create(disparityCount(position), matcherBlockSize(kBlockSizeStart));
    EXPECT_EQ(matcherDisparityCount(position), matcher->getNumDisparities());
  }
}

TEST(MatcherSettings, StatusTextGivesWhatTheMatcherGotAfterTheRules) {
  const struct {
    const char* name;
    int numDisparity;
    int blockSize;
    const char* text;
  } cases[] = {
      {"the start: 0 is the matcher's 64", kNumDisparityStart, kBlockSizeStart,
       "StereoBM: 64 disparidades, bloque 25x25 px"},
      {"even block size runs as the odd one above", 1, 24,
       "StereoBM: 16 disparidades, bloque 25x25 px"},
      {"smallest positions run as 5", 3, 0, "StereoBM: 48 disparidades, bloque 5x5 px"},
      {"slider ends", kNumDisparitySliderMax, kBlockSizeSliderMax,
       "StereoBM: 1280 disparidades, bloque 51x51 px"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matcherStatusText(c.numDisparity, c.blockSize), c.text);
  }
}

// A random texture seen by the left camera and, shifted left by kShift pixels, by the right one.
class TexturedPair : public testing::Test {
 protected:
  static constexpr int kShift = 8;

  void SetUp() override {
    cv::RNG rng(20240611);
    cv::Mat coarse(120, 160, CV_8UC1);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
    cv::resize(coarse, left, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
    right = cv::Mat::zeros(left.size(), CV_8UC1);
    left.colRange(kShift, left.cols).copyTo(right.colRange(0, right.cols - kShift));
  }

  // The matcher exactly as tunebench builds it from the slider positions.
  cv::Mat computeAt(int numDisparityPosition, int blockSizePosition) {
    cv::Mat disp;
    cv::StereoBM::create(disparityCount(numDisparityPosition),
                         matcherBlockSize(oddBlockSize(blockSizePosition)))
        ->compute(left, right, disp);
    return disp;
  }

  void expectComputesAFullSizeMap(int numDisparityPosition, int blockSizePosition) {
    SCOPED_TRACE("numDisp position " + std::to_string(numDisparityPosition) +
                 ", blockSize position " + std::to_string(blockSizePosition));
    cv::Mat disp;
    ASSERT_NO_THROW(disp = computeAt(numDisparityPosition, blockSizePosition));
    EXPECT_EQ(disp.type(), CV_16SC1);
    EXPECT_EQ(disp.size(), left.size());
    cv::Mat disp8;
    ASSERT_NO_THROW(toDisplay(disp, disp8));
    EXPECT_EQ(disp8.type(), CV_8UC1);
  }

  cv::Mat left;
  cv::Mat right;
};

// Every block size position, with the disparity counts at both ends, around the image width
// (40 x 16 = 640) and past it.
TEST_F(TexturedPair, MatcherComputesAtEveryBlockSizePosition) {
  for (int blockSizePosition = 0; blockSizePosition <= kBlockSizeSliderMax; ++blockSizePosition) {
    for (int numDisparityPosition : {0, 1, 40, 41, kNumDisparitySliderMax}) {
      expectComputesAFullSizeMap(numDisparityPosition, blockSizePosition);
    }
  }
}

// Every disparity count position, with the smallest, the starting and the largest block size.
TEST_F(TexturedPair, MatcherComputesAtEveryNumDispPosition) {
  for (int numDisparityPosition = 0; numDisparityPosition <= kNumDisparitySliderMax;
       ++numDisparityPosition) {
    for (int blockSizePosition : {0, 3, kBlockSizeStart, kBlockSizeSliderMax}) {
      expectComputesAFullSizeMap(numDisparityPosition, blockSizePosition);
    }
  }
}

TEST_F(TexturedPair, MatcherRefusesTheOddSizesBelowFive) {
  for (int position = 0; position <= 3; ++position) {
    SCOPED_TRACE("blockSize position " + std::to_string(position));
    cv::Mat disp;
    EXPECT_THROW(cv::StereoBM::create(16, oddBlockSize(position))->compute(left, right, disp),
                 cv::Exception);
    EXPECT_NO_THROW(computeAt(1, position));
  }
}

TEST_F(TexturedPair, FindsTheShiftWithTheStartingSliders) {
  const cv::Mat disp = computeAt(kNumDisparityStart, kBlockSizeStart);
  // Away from the borders, where the matcher has a full block and the whole search range.
  const cv::Mat inner = disp(cv::Rect(160, 120, 320, 240));
  // Sub-pixel refinement may move it by a fraction; a quarter pixel (4 sixteenths) is allowed.
  cv::Mat error;
  cv::absdiff(inner, cv::Scalar::all(kShift * 16), error);
  EXPECT_EQ(cv::countNonZero(error > 4), 0);
}

TEST_F(TexturedPair, CountsWiderThanTheImageLeaveEveryPixelInvalid) {
  for (int position : {41, kNumDisparitySliderMax}) {
    SCOPED_TRACE("numDisp position " + std::to_string(position));
    const cv::Mat disp = computeAt(position, kBlockSizeStart);
    // The matcher's mark for "no disparity": (minimum disparity - 1) x 16.
    EXPECT_EQ(cv::countNonZero(disp != -16), 0);
  }
}

}  // namespace

}  // namespace stereo
