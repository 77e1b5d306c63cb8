// The census semi-global core on small pairs made for it: census codes worked out by hand, pairs of
// random texture at a known shift, and an untextured pair that has no disparity to find.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "census_sgm/census_sgm.hpp"

namespace stereo {

namespace {

// The census of a 3x3 ramp, 10 to 90 in row order: the centre (50) has its last four neighbours
// brighter (0b00001111); the top left corner (10) sees, with the border repeated, 10 10 20 / 10 20
// / 40 40 50, so 0b00101111; the bottom right (90) none brighter.
TEST(CensusCodes, AreTheNeighboursBrighterThanTheCentreInRowOrder) {
  const cv::Mat ramp = (cv::Mat_<std::uint8_t>(3, 3) << 10, 20, 30, 40, 50, 60, 70, 80, 90);
  const std::vector<std::uint64_t> codes = censusCodes(ramp, 3);
  ASSERT_EQ(codes.size(), 9u);
  EXPECT_EQ(codes[4], 0b00001111u);
  EXPECT_EQ(codes[0], 0b00101111u);
  EXPECT_EQ(codes[8], 0u);
  // Along the middle row: 40 has 50 and the row below (70 repeated, 70, 80) brighter, not the
  // repeated 40; 60 only the row below (80, 90, 90 repeated).
  EXPECT_EQ(codes[3], 0b00001111u);
  EXPECT_EQ(codes[5], 0b00000111u);
}

TEST(CensusCodes, StayTheSameUnderAnotherGainAndOffset) {
  cv::Mat grey(24, 32, CV_8U);
  cv::RNG(3).fill(grey, cv::RNG::UNIFORM, 0, 120);
  cv::Mat brighter;
  grey.convertTo(brighter, CV_8U, 2.0, 7.0);  // no value reaches 255: the order is kept
  for (const int block : {3, 5, 7, 9}) {
    SCOPED_TRACE("block " + std::to_string(block));
    EXPECT_EQ(censusCodes(grey, block), censusCodes(brighter, block));
  }
}

TEST(CensusCodes, HaveOneBitPerNeighbourCompared) {
  EXPECT_EQ(censusBitCount(3), 8);
  EXPECT_EQ(censusBitCount(5), 24);
  EXPECT_EQ(censusBitCount(7), 48);
  EXPECT_EQ(censusBitCount(9), 24);  // every second pixel of every second row
  // At 9 the codes are those of the 5x5 grid of every second pixel: a pixel brighter only at an
  // odd offset from the centre leaves the code 0.
  cv::Mat grey(9, 9, CV_8U, cv::Scalar(50));
  grey.at<std::uint8_t>(4, 5) = 200;
  EXPECT_EQ(censusCodes(grey, 9)[4 * 9 + 4], 0u);
  EXPECT_NE(censusCodes(grey, 7)[4 * 9 + 4], 0u);
}

// A pair of random texture, the right image the left shifted by shift px (right(x) = left(x +
// shift)), and the disparities the core finds on it.
struct ShiftCase {
  const char* name;
  int shift;  // px, the true disparity everywhere
  CensusSgmSettings settings;
};

cv::Mat shiftedPair(const cv::Mat& left, int shift) {
  cv::Mat right(left.size(), CV_8U);
  for (int y = 0; y < left.rows; ++y) {
    for (int x = 0; x < left.cols; ++x) {
      right.at<std::uint8_t>(y, x) =
          left.at<std::uint8_t>(y, std::clamp(x + shift, 0, left.cols - 1));
    }
  }
  return right;
}

TEST(CensusSgm, FindsAKnownShiftOverTheTexturedPair) {
  // settings: minDisparity, numDisparities, block, P1, P2, uniquenessRatio, disp12MaxDiff and
  // the window the costs are summed on (the block where not given)
  const ShiftCase cases[] = {
      {"shift 5, block 5", 5, {0, 16, 5, 200, 800, 10, 1}},
      {"shift 12 from 4", 12, {4, 16, 5, 200, 800, 10, 1}},
      {"shift -3 from -8", -3, {-8, 16, 5, 200, 800, 10, 1}},
      {"shift 20 of 32, block 3", 20, {0, 32, 3, 24, 96, 10, 1}},
      {"shift 9, block 7", 9, {0, 16, 7, 392, 1568, 10, 1}},
      {"shift 9, block 9", 9, {0, 16, 9, 648, 2592, 10, 1}},
      {"shift 1 of a single disparity", 1, {1, 1, 5, 200, 800, 0, 1}},
      {"shift 5, costs summed over 7 x 7", 5, {0, 16, 5, 200, 800, 10, 1, 7}},
      {"shift 9, block 9, costs summed over 9 x 9", 9, {0, 16, 9, 648, 2592, 10, 1, 9}},
      {"shift 5, the pixels' own costs", 5, {0, 16, 5, 200, 800, 10, 1, 1}},
  };
  cv::Mat left(90, 160, CV_8U);
  cv::RNG(11).fill(left, cv::RNG::UNIFORM, 0, 256);
  CensusSgm core;  // one core across the cases: its memory fits each new size and range
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat disp;
    core.compute(left, shiftedPair(left, c.shift), c.settings, disp);
    ASSERT_EQ(disp.type(), CV_16SC1);
    ASSERT_EQ(disp.size(), left.size());
    // Away from the borders, where every match lies in the right image with its whole block.
    int right = 0, inside = 0;
    for (int y = 10; y < disp.rows - 10; ++y) {
      for (int x = 40; x < disp.cols - 40; ++x) {
        ++inside;
        right += std::abs(disp.at<std::int16_t>(y, x) - 16 * c.shift) <= 4;
      }
    }
    EXPECT_GE(right, inside * 99 / 100) << right << " of " << inside << " within 1/4 px";
  }
}

// The costs are summed over the window, not the census block: a stripe three rows high at another
// shift is found through a window of 3, and taken by the surface around it through one of 7 or 9,
// most of whose rows lie on that surface.
TEST(CensusSgm, SumsTheCostsOverItsWindow) {
  constexpr int kSurface = 5, kStripe = 12, kStripeRow = 30;
  cv::Mat left(60, 120, CV_8U);
  cv::RNG(5).fill(left, cv::RNG::UNIFORM, 0, 256);
  cv::Mat right(left.size(), CV_8U);
  for (int y = 0; y < left.rows; ++y) {
    const int shift = std::abs(y - kStripeRow) <= 1 ? kStripe : kSurface;
    for (int x = 0; x < left.cols; ++x) {
      right.at<std::uint8_t>(y, x) = left.at<std::uint8_t>(y, std::min(x + shift, left.cols - 1));
    }
  }
  struct Case {
    int block;
    int window;
    int stripeShift;  // what the stripe's middle row gets
  };
  const Case cases[] = {{5, 3, kStripe}, {3, 3, kStripe}, {5, 7, kSurface}, {5, 9, kSurface}};
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.block) + ", window " + std::to_string(c.window));
    CensusSgm core;
    cv::Mat disp;
    core.compute(left, right, {0, 16, c.block, 10, 40, 0, 1, c.window}, disp);
    int onStripe = 0;
    for (int x = 30; x < 100; ++x) {
      onStripe += std::abs(disp.at<std::int16_t>(kStripeRow, x) - 16 * c.stripeShift) <= 8;
    }
    EXPECT_GE(onStripe, 63) << onStripe << " of 70 columns at " << c.stripeShift << " px";
  }
}

// A window whose summed costs could pass 16 bits with five paths is refused, not matched wrong.
TEST(CensusSgm, RefusesAWindowTooLargeForItsCosts) {
  cv::Mat left(40, 60, CV_8U);
  cv::RNG(3).fill(left, cv::RNG::UNIFORM, 0, 256);
  CensusSgm core;
  cv::Mat disp;
  EXPECT_THROW(core.compute(left, left, {0, 16, 7, 392, 1568, 10, 1, 9}, disp), cv::Exception);
  EXPECT_THROW(core.compute(left, left, {0, 16, 5, 200, 800, 10, 1, 4}, disp), cv::Exception);
  EXPECT_NO_THROW(core.compute(left, left, {0, 16, 7, 392, 1568, 10, 1, 7}, disp));
}

TEST(CensusSgm, LeavesAnUntexturedPairWithoutDisparities) {
  const cv::Mat flat(60, 80, CV_8U, cv::Scalar(128));
  CensusSgm core;
  for (const int minDisparity : {0, 3, -4}) {
    SCOPED_TRACE("minDisparity " + std::to_string(minDisparity));
    cv::Mat disp;
    core.compute(flat, flat, {minDisparity, 16, 5, 200, 800, 10, 1}, disp);
    // Every disparity costs the same: none beats the others by the uniqueness ratio.
    EXPECT_EQ(cv::countNonZero(disp != 16 * (minDisparity - 1)), 0);
  }
}

}  // namespace

}  // namespace stereo
