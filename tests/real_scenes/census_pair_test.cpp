// The census matcher's rules on a small pair made for them: a square of random texture in front of
// a wall of another, at known disparities, and hand-made maps.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

constexpr int kWallDisparity = 8;
const cv::Rect kSquare(150, 60, 60, 60);  // in the left image

// The left and right images of the wall at kWallDisparity and the square at squareDisparity.
std::pair<cv::Mat, cv::Mat> squarePair(int squareDisparity) {
  cv::RNG rng(7);
  cv::Mat wall(200, 300, CV_8U);
  cv::Mat square(200, 300, CV_8U);
  rng.fill(wall, cv::RNG::UNIFORM, 0, 255);
  rng.fill(square, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(wall, wall, cv::Size(3, 3), 0.8);
  cv::GaussianBlur(square, square, cv::Size(3, 3), 0.8);
  cv::Mat left = wall.clone();
  square(kSquare).copyTo(left(kSquare));
  cv::Mat right(wall.size(), CV_8U, cv::Scalar(0));
  for (int y = 0; y < right.rows; ++y) {
    for (int x = 0; x < right.cols; ++x) {
      const cv::Point onSquare(x + squareDisparity, y);
      const int onWall = x + kWallDisparity;
      right.at<std::uint8_t>(y, x) = kSquare.contains(onSquare) ? square.at<std::uint8_t>(onSquare)
                                     : onWall < wall.cols       ? wall.at<std::uint8_t>(y, onWall)
                                                                : 0;
    }
  }
  return {left, right};
}

// The sample's settings with numDisparity and, at another block than the sample's 5, P1 and P2 by
// the rule 8 x 3 x block^2 and 32 x 3 x block^2 of the block the census matcher uses.
cv::Mat censusMap(const std::pair<cv::Mat, cv::Mat>& pair, int numDisparity, int blockSize = 5) {
  StereoParams params = readStereoParams(SAMPLE_PARAMS).value();  // mode set below
  params.numDisparity = numDisparity;
  if (blockSize != params.SADWindowSize) {
    const int used = censusBlockSize(blockSize);
    params.SADWindowSize = blockSize;
    params.P1 = 8 * 3 * used * used;
    params.P2 = 32 * 3 * used * used;
  }
  params.mode = kCensusMode;
  cv::Mat disp;
  createSgbmInMode(params)->compute(pair.first, pair.second, disp);
  return disp;
}

TEST(CensusMatcher, ItsMapLiesOnTheImageRowsAndColumns) {
  const cv::Mat disp = censusMap(squarePair(24), 2);
  ASSERT_EQ(disp.type(), CV_16SC1);
  cv::Rect found;
  for (int y = 0; y < disp.rows; ++y) {
    for (int x = 0; x < disp.cols; ++x) {
      if (disp.at<std::int16_t>(y, x) > 16 * 16) {
        found = found.empty() ? cv::Rect(x, y, 1, 1) : found | cv::Rect(x, y, 1, 1);
      }
    }
  }
  EXPECT_LE(std::abs(found.y - kSquare.y), 0);
  EXPECT_LE(std::abs(found.br().y - kSquare.br().y), 0);
  // Left of the square the wall is hidden from the right camera: its edge may spread by 2.
  EXPECT_LE(std::abs(found.x - kSquare.x), 2);
  EXPECT_LE(std::abs(found.br().x - kSquare.br().x), 1);
  EXPECT_NEAR(disp.at<std::int16_t>(90, 180) / 16.0, 24.0, 0.25);
  EXPECT_NEAR(disp.at<std::int16_t>(100, 250) / 16.0, kWallDisparity, 0.25);
}

// Every block size the file may hold is matched, contrib's matcher throwing on some of them
// (censusBlockSize), and the square and the wall get their disparities. (Their edge moves with
// the block: the square's first row was found 1 to 5 rows low at blocks 3 and 9; with the
// sample's P1 and P2, made for a block of 5, 20 rows low at 3.)
TEST(CensusMatcher, MatchesWithEveryBlockSizeTheSquareAndTheWallAtTheirDisparities) {
  struct Case {
    int blockSize;
    int used;  // censusBlockSize
  };
  const Case cases[] = {{-3, 5}, {0, 5}, {1, 3}, {3, 3},  {4, 5}, {5, 5},
                        {6, 7},  {7, 7}, {9, 9}, {11, 9}, {21, 9}};
  const std::pair<cv::Mat, cv::Mat> pair = squarePair(24);
  for (const Case& c : cases) {
    SCOPED_TRACE("SADWindowSize " + std::to_string(c.blockSize));
    EXPECT_EQ(censusBlockSize(c.blockSize), c.used);
    cv::Mat disp;
    ASSERT_NO_THROW(disp = censusMap(pair, 2, c.blockSize));
    EXPECT_NEAR(disp.at<std::int16_t>(90, 180) / 16.0, 24.0, 0.25);
    EXPECT_NEAR(disp.at<std::int16_t>(100, 250) / 16.0, kWallDisparity, 0.25);
  }
}

// The wall keeps its disparity in the first 32 columns too, where its match lies in the right
// image with the whole block (from column 8 + 2), and has none before.
TEST(CensusMatcher, KeepsTheFirstColumnsWhoseMatchLiesInTheRightImage) {
  const cv::Mat disp = censusMap(squarePair(24), 2);
  EXPECT_EQ(cv::countNonZero(disp.colRange(0, kWallDisparity + 2) >= 0), 0);
  EXPECT_GT(cv::countNonZero(disp.colRange(kWallDisparity + 2, 32) >= 0), 20 * 190);
  EXPECT_NEAR(disp.at<std::int16_t>(100, 20) / 16.0, kWallDisparity, 0.25);
}

TEST(InvalidateUntrusted, LeavesOutTheEndsOfTheRangeAndMatchesOffTheRightImage) {
  struct Case {
    const char* name;
    int minDisparity;
    int column;          // of a 60-column map, range of 16, block 5 (half 2)
    std::int16_t value;  // there
    std::int16_t kept;   // after
  };
  // minDisparity 2: range 2..17, none is 16, trusted from 16 x 3 = 48 to 16 x 16 = 256.
  // minDisparity -4: range -4..11, none is -80, trusted from -48 to 16 x 10 = 160; the last 4
  // columns are not searched.
  const Case cases[] = {
      {"none stays none", 2, 40, 16, 16},
      {"at the lowest", 2, 40, 32, 16},
      {"just below one pixel in", 2, 40, 47, 16},
      {"one pixel in", 2, 40, 48, 48},
      {"inside", 2, 40, 150, 150},
      {"one pixel from the top", 2, 40, 256, 256},
      {"past it", 2, 40, 257, 16},
      {"at the top", 2, 40, 272, 16},
      {"its match at the right image's edge with half the block", 2, 12, 160, 160},
      {"its match half a block less one off the edge", 2, 11, 160, 16},
      {"negative minimum, inside", -4, 40, -30, -30},
      {"negative minimum, at the lowest", -4, 40, -64, -80},
      {"negative minimum, the last column searched", -4, 55, 100, 100},
      {"negative minimum, past the columns searched", -4, 56, 100, -80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat map(1, 60, CV_16SC1, cv::Scalar(16 * (c.minDisparity - 1)));
    map.at<std::int16_t>(0, c.column) = c.value;
    invalidateUntrusted(map, c.minDisparity, 16, 5);
    EXPECT_EQ(map.at<std::int16_t>(0, c.column), c.kept);
  }
}

// On a map 90 wide, regions of up to 90 x 90 / 324 = 25 pixels go; a region is joined through
// neighbours at most 1 px apart, so a slope of 1 px per column is one region and steps of
// 1 1/16 px split it into regions of one column each.
TEST(LeaveOutSmallRegions, LeavesOutTheIslandsOfAFewPixelsAndKeepsTheRest) {
  struct Case {
    const char* name;
    cv::Rect island;     // on a wall at 8 px, in a 90x60 map
    std::int16_t value;  // the island's, 16 x disparity
    std::int16_t step;   // added column after column inside the island
    bool kept;
  };
  const Case cases[] = {
      {"5 x 5 at 20 px: 25 pixels", {30, 20, 5, 5}, 320, 0, false},
      {"13 x 2 at 20 px: 26 pixels", {30, 20, 13, 2}, 320, 0, true},
      {"5 x 5 at 8 1/16 px, part of the wall", {30, 20, 5, 5}, 129, 0, true},
      {"13 x 2 rising 1 px a column from 20 px", {30, 20, 13, 2}, 320, 16, true},
      {"13 x 2 rising 1 1/16 px a column from 20 px", {30, 20, 13, 2}, 320, 17, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat map(60, 90, CV_16SC1, cv::Scalar(16 * 8));
    for (int x = 0; x < c.island.width; ++x) {
      map(c.island).col(x).setTo(c.value + x * c.step);
    }
    const cv::Mat before = map.clone();
    leaveOutSmallRegions(map, 0);
    const std::int16_t none = -16;
    for (int x = 0; x < c.island.width; ++x) {
      const int column = c.island.x + x;
      EXPECT_EQ(map.at<std::int16_t>(c.island.y, column),
                c.kept ? before.at<std::int16_t>(c.island.y, column) : none)
          << "column " << column;
    }
    EXPECT_EQ(cv::countNonZero(map(cv::Rect(0, 0, 20, 60)) == 16 * 8), 20 * 60) << "the wall";
  }
}

// A colour pair 5 rows high: a wall of random colours at 4 px and, in columns 20 to 29 of the left
// image, a thing of others at 10 px (columns 10 to 19 of the right image); the wall's columns 14
// to 19 are hidden from the right camera. The right image may be brighter by a gain of light.
std::pair<cv::Mat, cv::Mat> colourRow(int brighter) {
  cv::RNG rng(11);
  cv::Mat wall(5, 40, CV_8UC3), thing(5, 40, CV_8UC3);
  rng.fill(wall, cv::RNG::UNIFORM, 0, 190);
  rng.fill(thing, cv::RNG::UNIFORM, 0, 190);
  cv::Mat left = wall.clone();
  thing.colRange(20, 30).copyTo(left.colRange(20, 30));
  cv::Mat right(wall.size(), CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < right.rows; ++y) {
    for (int x = 0; x + 4 < right.cols; ++x) {
      const bool onThing = x + 10 >= 20 && x + 10 < 30;
      right.at<cv::Vec3b>(y, x) =
          onThing ? thing.at<cv::Vec3b>(y, x + 10) : wall.at<cv::Vec3b>(y, x + 4);
    }
  }
  right += cv::Scalar::all(brighter);
  return {left, right};
}

TEST(RefineEdges, GivesTheOutlineColumnsTheDisparityOfTheSideOfTheirColour) {
  constexpr std::int16_t kWall = 16 * 4, kThing = 16 * 10, kNone = -16;
  struct Case {
    const char* name;
    int brighter;        // the right image's gain of light
    int column;          // set on every row of the true map
    std::int16_t value;  // there
    std::int16_t after;  // there after the pass
  };
  const Case cases[] = {
      {"the thing's last column given the wall's", 0, 29, kWall, kThing},
      {"a wall column given the thing's", 0, 30, kThing, kWall},
      {"the thing's outline without a disparity, at the end of the hidden band", 0, 20, kNone,
       kThing},
      {"a hole in the wall, no hidden band", 0, 35, kNone, kNone},
      {"the same outline with the right camera seeing 60 levels more", 60, 20, kNone, kNone},
      {"a right column unchanged", 0, 24, kThing, kThing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [left, right] = colourRow(c.brighter);
    cv::Mat map(left.size(), CV_16SC1, cv::Scalar(kWall));
    map.colRange(14, 20).setTo(kNone);
    map.colRange(20, 30).setTo(kThing);
    map.col(c.column).setTo(c.value);
    const cv::Mat before = map.clone();
    refineEdges(map, left, right, 0);
    EXPECT_EQ(cv::countNonZero(map.col(c.column) == c.after), map.rows);
    // The hidden band stays without a disparity; away from the column nothing moves.
    EXPECT_EQ(cv::countNonZero(map.colRange(14, 20) == kNone), 6 * map.rows);
    cv::Mat moved = map != before;
    moved.col(c.column).setTo(0);
    EXPECT_EQ(cv::countNonZero(moved), 0);
  }
}

// The same row with the thing at 10 7/16 px: the right image between the thing's columns x + 10
// and x + 11, as a camera sees a disparity between two pixels. Its last column, given the wall's,
// takes the thing's own 10 7/16 px on every row, not one a pixel either side: judged at whole
// pixels, 10 7/16 and 11 7/16 px read the right image 7/16 and 9/16 px off the truth, and the
// texture decided (on one row of the seven here).
TEST(RefineEdges, JudgesTheDisparitiesItTriesAtTheirOwnSubPixelPosition) {
  constexpr std::int16_t kWall = 16 * 4, kThing = 16 * 10 + 7, kNone = -16;
  cv::RNG rng(5);
  cv::Mat wall(7, 48, CV_8UC3), thing(7, 48, CV_8UC3);
  rng.fill(wall, cv::RNG::UNIFORM, 0, 190);
  rng.fill(thing, cv::RNG::UNIFORM, 0, 255);
  // A texture of a few pixels' grain, as a lens gives it, so that a value between two pixels is
  // the mean of theirs.
  cv::GaussianBlur(thing, thing, cv::Size(0, 0), 1.5);
  cv::Mat left = wall.clone();
  thing.colRange(20, 30).copyTo(left.colRange(20, 30));
  cv::Mat right(wall.size(), CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < right.rows; ++y) {
    for (int x = 0; x + 4 < right.cols; ++x) {
      const bool onThing = x + 10 >= 20 && x + 10 < 30;
      cv::Vec3b& to = right.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) {
        to[c] = onThing ? cv::saturate_cast<std::uint8_t>((9 * thing.at<cv::Vec3b>(y, x + 10)[c] +
                                                           7 * thing.at<cv::Vec3b>(y, x + 11)[c]) /
                                                          16.0)
                        : wall.at<cv::Vec3b>(y, x + 4)[c];
      }
    }
  }
  cv::Mat map(left.size(), CV_16SC1, cv::Scalar(kWall));
  map.colRange(14, 20).setTo(kNone);
  map.colRange(20, 30).setTo(kThing);
  map.col(29).setTo(kWall);
  refineEdges(map, left, right, 0);
  for (int y = 0; y < map.rows; ++y) {
    EXPECT_EQ(map.at<std::int16_t>(y, 29), kThing) << "row " << y;
  }
}

}  // namespace

}  // namespace stereo
