#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "synthetic_pair.hpp"

namespace stereo {

namespace {

// --- Which region is the object -----------------------------------------------------------------

struct RegionCase {
  std::string name;
  std::vector<cv::Rect> filled;   // set in this order
  std::vector<cv::Rect> cleared;  // then cleared (holes)
  // Inclusive: a 5 x 4 region of 20 px is found with 20 and refused with 21.
  int minArea;
  bool found;
  // Compared when found is true; the refused cases leave box, area and centroid empty.
  cv::Rect box;  // of the expected region
  int area;      // of the expected region
  // Mean of the pixel coordinates, so columns 10 to 19 give 14.5 and not 15.
  cv::Point2d centroid;
};

// The rectangles must lie within 80 columns by 60 rows, since OpenCV throws on a view that reaches
// outside its image.
cv::Mat drawMask(const RegionCase& c) {
  cv::Mat mask = cv::Mat::zeros(60, 80, CV_8UC1);
  for (const cv::Rect& r : c.filled) {
    mask(r).setTo(255);
  }
  // Clearing has to follow the filling, or the fills would paint the holes over.
  for (const cv::Rect& r : c.cleared) {
    mask(r).setTo(0);
  }
  return mask;
}

TEST(FindLargestRegion, TakesTheLargest8ConnectedRegionOfAtLeastTheSmallestArea) {
  // The slit of "a hole splits nothing off" clears columns 20 to 27 of row 24 and leaves column 28
  // as a bridge, so 81 - 8 = 73 px stay one region. The cleared columns lie -4 to 3 from the
  // centre, a sum of -4, which moves the mean by +4/73.
  const std::vector<RegionCase> cases = {
      {"one region", {{10, 20, 10, 6}}, {}, 1, true, {10, 20, 10, 6}, 60, {14.5, 22.5}},
      {"two regions: the larger wins though it comes second",
       {{2, 2, 5, 5}, {40, 30, 8, 7}},
       {},
       1,
       true,
       {40, 30, 8, 7},
       56,
       {43.5, 33}},
      {"squares meeting at a corner are one region",
       {{10, 10, 4, 4}, {14, 14, 4, 4}},
       {},
       1,
       true,
       {10, 10, 8, 8},
       32,
       {13.5, 13.5}},
      {"touching the top-left corner", {{0, 0, 6, 4}}, {}, 1, true, {0, 0, 6, 4}, 24, {2.5, 1.5}},
      {"touching the right and bottom borders",
       {{70, 50, 10, 10}},
       {},
       1,
       true,
       {70, 50, 10, 10},
       100,
       {74.5, 54.5}},
      {"a hole does not count",
       {{20, 20, 9, 9}},
       {{23, 23, 3, 3}},
       1,
       true,
       {20, 20, 9, 9},
       72,
       {24, 24}},
      {"a hole splits nothing off",
       {{20, 20, 9, 9}},
       {{20, 24, 8, 1}},
       1,
       true,
       {20, 20, 9, 9},
       73,
       {24 + 4.0 / 73, 24}},
      {"exactly the smallest area", {{5, 5, 5, 4}}, {}, 20, true, {5, 5, 5, 4}, 20, {7, 6.5}},
      {"one pixel short of the smallest area", {{5, 5, 5, 4}}, {}, 21, false, {}, 0, {}},
      {"the larger is too small, the smaller region is not taken instead",
       {{2, 2, 3, 3}, {40, 30, 4, 4}},
       {},
       17,
       false,
       {},
       0,
       {}},
      {"equal areas: the higher one",
       {{50, 5, 4, 4}, {5, 40, 4, 4}},
       {},
       1,
       true,
       {50, 5, 4, 4},
       16,
       {51.5, 6.5}},
      {"equal areas at the same height: the left one",
       {{50, 5, 4, 4}, {5, 5, 4, 4}},
       {},
       1,
       true,
       {5, 5, 4, 4},
       16,
       {6.5, 6.5}},
      {"empty mask", {}, {}, 1, false, {}, 0, {}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat mask = drawMask(c);
    const std::optional<ObjectRegion> region = findLargestRegion(mask, c.minArea);
    // ASSERT and not EXPECT: with a wrong answer here the lines below would read an empty
    // optional. It ends the whole test, so later cases do not run.
    ASSERT_EQ(region.has_value(), c.found);
    if (!c.found) {
      continue;
    }
    EXPECT_EQ(region->box, c.box);
    EXPECT_EQ(region->area, c.area);
    EXPECT_NEAR(region->centroid.x, c.centroid.x, 1e-9);
    EXPECT_NEAR(region->centroid.y, c.centroid.y, 1e-9);
    ASSERT_EQ(region->mask.type(), CV_8UC1);
    ASSERT_EQ(region->mask.size(), mask.size());
    // Every case's box holds nothing but the expected region: the region's mask is the input
    // there and empty elsewhere.
    cv::Mat expected = cv::Mat::zeros(mask.size(), CV_8UC1);
    // The view has the size and type of the source, so copyTo writes through it into expected
    // instead of allocating a new image.
    mask(c.box).copyTo(expected(c.box));
    EXPECT_EQ(cv::countNonZero(region->mask != expected), 0);
  }
}

// --- The median point ---------------------------------------------------------------------------

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// One non-finite coordinate is enough to drop a pixel: {kNan, 0, 7} has a finite Z, and if it were
// kept its 7 would pull the Z median away from 1000.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One pixel of a 1-row field: in the region or not, its disparity (16 x px) and its point.
struct Pixel {
  bool inRegion;
  short disparity;
  cv::Vec3f point;
};

struct MedianCase {
  std::string name;
  // Sets which disparity means "no match": (minDisparity - 1) x 16, so -16 for 0 and -144 for -8.
  // With -8, a disparity of -128 is still valid.
  int minDisparity;
  std::vector<Pixel> pixels;
  int validPixels;
  // Compared when validPixels is above 0; without valid pixels the test fixes the count and leaves
  // the point open.
  cv::Point3d median;
};

TEST(MeasureObject, TakesTheMedianOfEachCoordinateOverTheRegionsValidPixels) {
  // 20 px in the matcher's sixteenths, above the smallest disparity of each case, so such a pixel
  // can be dropped only for its region or its point.
  const short ok = 16 * 20;
  // The three medians need not come from one pixel. In "each coordinate on its own" X = 3 is the
  // third pixel's, Y = -3 the fourth's and Z = 1000 the first's. For the even count, X sorts to 1,
  // 2, 4, 8 and gives (2 + 4) / 2 = 3.
  const std::vector<MedianCase> cases = {
      // Values whose mean is not their median, as at an outline that takes the wall's depth.
      {"odd count: an outlier does not move it",
       0,
       {{true, ok, {1, 10, 990}}, {true, ok, {90, 300, 2150}}, {true, ok, {2, 20, 1000}}},
       3,
       {2, 20, 1000}},
      {"each coordinate on its own",
       0,
       {{true, ok, {50, -1, 1000}},
        {true, ok, {1, -30, 1200}},
        {true, ok, {3, -2, 800}},
        {true, ok, {4, -3, 990}},
        {true, ok, {2, -4, 2000}}},
       5,
       {3, -3, 1000}},
      {"even count: mean of the two middle values",
       0,
       {{true, ok, {4, 0, 1000}},
        {true, ok, {1, 0, 1300}},
        {true, ok, {2, 0, 1100}},
        {true, ok, {8, 0, 900}}},
       4,
       {3, 0, 1050}},
      {"outside the region: left out",
       0,
       {{true, ok, {1, 1, 1000}},
        {false, ok, {9, 9, 5}},
        {false, ok, {9, 9, 6}},
        {true, ok, {1, 1, 1002}}},
       2,
       {1, 1, 1001}},
      {"a hole in the region: left out",
       0,
       {{true, ok, {0, 0, 990}}, {false, ok, {0, 0, 2}}, {true, ok, {0, 0, 1010}}},
       2,
       {0, 0, 1000}},
      {"the matcher's invalid disparity: left out",
       0,
       {{true, -16, {0, 0, 3}}, {true, -16, {0, 0, 4}}, {true, ok, {0, 0, 1000}}},
       1,
       {0, 0, 1000}},
      {"invalid value of a negative smallest disparity",
       -8,
       {{true, -9 * 16, {0, 0, 3}}, {true, -8 * 16, {0, 0, 1000}}},
       1,
       {0, 0, 1000}},
      {"the missing-depth mark and non-finite points: left out",
       0,
       {{true, ok, {0, 0, kMissingDepth}},
        {true, ok, {0, 0, kInf}},
        {true, ok, {kNan, 0, 7}},
        {true, ok, {0, kInf, 8}},
        {true, ok, {0, 0, 1000}}},
       1,
       {0, 0, 1000}},
      {"no valid pixel", 0, {{true, -16, {0, 0, 900}}, {true, ok, {0, 0, kMissingDepth}}}, 0, {}},
      {"empty region", 0, {{false, ok, {0, 0, 900}}}, 0, {}},
  };
  for (const MedianCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.pixels.size());
    // Points, disparities and region are three images of the same size, matched up by pixel
    // position.
    cv::Mat points(1, n, CV_32FC3);
    cv::Mat disparity(1, n, CV_16SC1);
    cv::Mat region(1, n, CV_8UC1);
    for (int i = 0; i < n; ++i) {
      points.at<cv::Vec3f>(0, i) = c.pixels[i].point;
      disparity.at<short>(0, i) = c.pixels[i].disparity;
      region.at<uchar>(0, i) = c.pixels[i].inRegion ? 255 : 0;
    }
    const ObjectMeasurement measured = measureObject(points, disparity, region, c.minDisparity);
    EXPECT_EQ(measured.validPixels, c.validPixels);
    if (c.validPixels > 0) {
      // The valid inputs and the expected medians are whole numbers that a float holds exactly, so
      // no wider tolerance is needed.
      EXPECT_DOUBLE_EQ(measured.median.x, c.median.x);
      EXPECT_DOUBLE_EQ(measured.median.y, c.median.y);
      EXPECT_DOUBLE_EQ(measured.median.z, c.median.z);
    }
  }
}

// --- The window the matcher is run on -----------------------------------------------------------

StereoParams matcherParams(int minDisparity, int numDisparity, int blockSize) {
  StereoParams params;
  params.minDisparity = minDisparity;
  // Counted in steps of 16 px: 4 makes the 64 px and 2 the 32 px that the expected windows below
  // are built from.
  params.numDisparity = numDisparity;
  params.SADWindowSize = blockSize;
  return params;
}

struct WindowCase {
  std::string name;
  cv::Rect box;
  StereoParams params;
  cv::Rect window;
};

// A left pixel at column x is compared with the right view's column x - d, so the window needs
// minDisparity + 16 x numDisparity more columns on its left: 10 + 32 = 42 for (10, 2). A negative
// d looks to the right instead, so (-16, 4) adds 48 on the left and 16 on the right.
TEST(MatchingWindow, WidensTheBoxByTheDisparityRangeAndTheMarginThenCutsToTheImage) {
  const cv::Size image(640, 480);
  // Margin: block / 2 + 1 + kAggregationMarginPx.
  const int m5 = 5 / 2 + 1 + kAggregationMarginPx;
  // The division is whole: 5 / 2 + 1 is 3 and 9 / 2 + 1 is 5, so m9 is 2 px more than m5.
  const int m9 = 9 / 2 + 1 + kAggregationMarginPx;
  // A cut moves one edge and keeps the other: the box at x = 30 would start left of the image, so
  // the window starts at 0 and still ends at 30 + 50 + m5. In the last case 134217727 x 16 =
  // 2147483632 is 15 short of the largest 32-bit int, so a width added up in int before the cut
  // would overflow.
  const std::vector<WindowCase> cases = {
      {"inside the image",
       {300, 200, 100, 80},
       matcherParams(0, 4, 5),
       {300 - 64 - m5, 200 - m5, 100 + 64 + 2 * m5, 80 + 2 * m5}},
      {"a larger block takes a larger margin",
       {300, 200, 100, 80},
       matcherParams(0, 4, 9),
       {300 - 64 - m9, 200 - m9, 100 + 64 + 2 * m9, 80 + 2 * m9}},
      {"block size 0 is the matcher's 5",
       {300, 200, 100, 80},
       matcherParams(0, 4, 0),
       {300 - 64 - m5, 200 - m5, 100 + 64 + 2 * m5, 80 + 2 * m5}},
      {"a positive smallest disparity widens the left side by it too",
       {300, 200, 100, 80},
       matcherParams(10, 2, 5),
       {300 - 42 - m5, 200 - m5, 100 + 42 + 2 * m5, 80 + 2 * m5}},
      {"a negative smallest disparity widens the right side",
       {300, 200, 100, 80},
       matcherParams(-16, 4, 5),
       {300 - 48 - m5, 200 - m5, 100 + 48 + 16 + 2 * m5, 80 + 2 * m5}},
      {"cut at the left and top borders",
       {30, 5, 50, 40},
       matcherParams(0, 4, 5),
       {0, 0, 30 + 50 + m5, 5 + 40 + m5}},
      {"cut at the right and bottom borders",
       {600, 450, 40, 30},
       matcherParams(0, 4, 5),
       {600 - 64 - m5, 450 - m5, 40 + 64 + m5, 30 + m5}},
      {"the whole image", {0, 0, 640, 480}, matcherParams(0, 4, 5), {0, 0, 640, 480}},
      {"a disparity range wider than the image",
       {300, 200, 10, 10},
       matcherParams(0, 134217727, 5),
       {0, 200 - m5, 310 + m5, 10 + 2 * m5}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchingWindow(c.box, image, c.params), c.window);
  }
}

// --- Reprojecting a window ----------------------------------------------------------------------

TEST(WindowDepthMatrix, ReprojectsAWindowToThePointsOfTheMapPastedIntoTheWholeImage) {
  // A rig like the sample's (cx and cx' apart, so that Q(3,3) is not 0) in both float types.
  cv::Mat q64 = (cv::Mat_<double>(4, 4) << 1, 0, 0, -332.29, 0, 1, 0, -238.05, 0, 0, 0, 484.72, 0,
                 0, 0.01515, -0.0606);
  cv::Mat q32;
  q64.convertTo(q32, CV_32F);
  // As the matcher gives a window's map (minDisparity 0, 64 disparities): random disparities with
  // the invalid value, -1 px, in the window's own leftmost 64 columns, and so as its smallest
  // value, which the reprojection marks with kMissingDepth in both maps.
  constexpr float kInvalid = -1.0f;
  // The whole image, an inner window, one at the bottom-left corner and a single row at the top
  // right. Each is at least 100 columns wide, so the 64 invalid columns fit and some valid ones
  // remain.
  const std::vector<cv::Rect> windows = {
      {0, 0, 640, 480}, {150, 90, 260, 200}, {0, 300, 100, 180}, {539, 0, 101, 1}};
  // The fixed seed gives the same disparities in every run.
  cv::RNG random(3);
  for (const cv::Mat& Q : {q64, q32}) {
    for (const cv::Rect& window : windows) {
      SCOPED_TRACE(testing::Message() << "Q depth " << Q.depth() << ", window " << window);
      cv::Mat part(window.size(), CV_32FC1);
      // W = 0.01515 d - 0.0606 is zero at d = 4, so starting at 5 keeps the valid points finite
      // and away from the division by almost nothing.
      random.fill(part, cv::RNG::UNIFORM, 5.0, 60.0);
      part.colRange(0, std::min(64, part.cols)).setTo(kInvalid);
      // Everything outside the window is invalid too, which makes -1 the smallest value of both
      // maps. With another background the two reprojections could mark different pixels as
      // missing.
      cv::Mat pasted(480, 640, CV_32FC1, cv::Scalar(kInvalid));
      part.copyTo(pasted(window));

      cv::Mat whole;
      reprojectDepth(pasted, Q, whole);
      cv::Mat points;
      // Pixel (0, 0) of the window at (150, 90) is pixel (150, 90) of the image, so its X before
      // the division by W has to be 150 - 332.29 = -182.29, not -332.29. The shifted matrix has to
      // supply that offset, as the window's map knows nothing of its position.
      reprojectDepth(part, windowDepthMatrix(Q, window.tl()), points);
      ASSERT_EQ(points.size(), window.size());
      // A view of the same pixels in the full-image result, so that (x, y) means the same pixel in
      // both.
      const cv::Mat expected = whole(window);
      double worst = 0;
      for (int y = 0; y < points.rows; ++y) {
        for (int x = 0; x < points.cols; ++x) {
          const cv::Vec3f a = points.at<cv::Vec3f>(y, x);
          const cv::Vec3f b = expected.at<cv::Vec3f>(y, x);
          for (int k = 0; k < 3; ++k) {
            // Relative error for coordinates above 1 in size and absolute error below, so that
            // values near zero do not blow up the quotient.
            worst = std::max<double>(worst, std::abs(a[k] - b[k]) / std::max(1.0f, std::abs(b[k])));
          }
        }
      }
      EXPECT_LT(worst, 1e-6);
      // reshape(1) lays X, Y and Z out as separate values, of which one per invalid pixel should
      // carry the mark: 64 x 200 = 12800 in the second window. It shows that the comparison above
      // did cover marked pixels.
      EXPECT_EQ(cv::countNonZero(expected.reshape(1) == kMissingDepth), 64 * window.height);
    }
  }
}

// The region's points against OpenCV's reprojection of the whole window: the same points where
// the region has a valid disparity, and nothing anywhere else, including the region's pixels at
// the matcher's invalid value and the pixels with a valid disparity outside it.
TEST(RegionPoints, ReprojectsTheRegionsValidPixelsAsOpenCvAndLeavesTheRestEmpty) {
  const cv::Mat Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -332.29, 0, 1, 0, -238.05, 0, 0, 0, 484.72,
                     0, 0, 0.01515, -0.0606);
  const cv::Rect window(150, 90, 260, 200);
  cv::RNG random(5);
  for (const int minDisparity : {0, -8}) {
    SCOPED_TRACE(testing::Message() << "minDisparity " << minDisparity);
    // -16 for a smallest disparity of 0 and -144 for -8.
    const short invalid = static_cast<short>((minDisparity - 1) * 16);
    cv::Mat disparity(window.size(), CV_16SC1);
    // Starts 1 px above the smallest disparity, at 16 or -112, so no random value equals the
    // invalid one and the invalid pixels are exactly those set below.
    random.fill(disparity, cv::RNG::UNIFORM, 16 * (minDisparity + 1), 16 * 60);
    cv::Mat invalidPixels(window.size(), CV_8UC1);
    // Values 0 to 9, so about one pixel in ten is 0 and becomes invalid.
    random.fill(invalidPixels, cv::RNG::UNIFORM, 0, 10);
    disparity.setTo(invalid, invalidPixels == 0);
    cv::Mat region = cv::Mat::zeros(window.size(), CV_8UC1);
    // The ellipse spans about columns 40 to 220 and rows 30 to 170, which leaves pixels with a
    // valid disparity outside the region on every side.
    cv::ellipse(region, {130, 100}, {90, 70}, 0, 0, 360, cv::Scalar(255), cv::FILLED);

    const cv::Mat windowQ = windowDepthMatrix(Q, window.tl());
    const cv::Mat points = regionPoints(disparity, windowQ, region, minDisparity);
    cv::Mat pixels;
    // OpenCV's reprojection takes the values as they are, so the sixteenths must first become
    // pixels.
    toPixels(disparity, pixels);
    cv::Mat expected;
    // With false OpenCV puts no missing-depth mark in its result, so expected is the plain
    // reprojection at each pixel.
    cv::reprojectImageTo3D(pixels, expected, windowQ, false, CV_32F);
    ASSERT_EQ(points.size(), window.size());
    ASSERT_EQ(points.type(), CV_32FC3);
    int measured = 0;
    for (int y = 0; y < points.rows; ++y) {
      for (int x = 0; x < points.cols; ++x) {
        const cv::Vec3f got = points.at<cv::Vec3f>(y, x);
        if (region.at<uchar>(y, x) == 0 || disparity.at<short>(y, x) == invalid) {
          // An empty point is NaN in all three coordinates, not zero, which could pass for a real
          // position.
          ASSERT_TRUE(std::isnan(got[0]) && std::isnan(got[1]) && std::isnan(got[2]))
              << "at " << x << "," << y;
          continue;
        }
        ++measured;
        const cv::Vec3f want = expected.at<cv::Vec3f>(y, x);
        for (int k = 0; k < 3; ++k) {
          // Equal infinities have to be accepted before the subtraction below, since infinity
          // minus infinity is NaN and would not count as near.
          if (got[k] == want[k]) {
            continue;  // including the infinite points of the disparity that makes W zero
          }
          ASSERT_NEAR(got[k], want[k], 1e-5 * std::max(1.0f, std::abs(want[k])))
              << "at " << x << "," << y;
        }
      }
    }
    // Proves that the loop did compare points: about 90 % of the region should be valid, and a
    // result of nothing but skipped pixels must not pass.
    EXPECT_GT(measured, 0.8 * cv::countNonZero(region));
  }
}

// --- The whole measurement: window against whole frame ------------------------------------------

struct Measured {
  // Empty when no region reached the smallest area; measure() then returns at once and the other
  // two members stay as constructed.
  std::optional<ObjectRegion> region;
  cv::Mat disparity;  // of the matched part, CV_16S
  ObjectMeasurement measurement;
};

// objectdepth's turn after acquisition, on a pair rectified by the identity with an identity Q:
// the point of pixel (x, y) at disparity d is (x, y, d).
// bands: those matchWindow matches the window in (the whole frame is matched in one piece).
Measured measure(const objecttest::SyntheticPair& pair, const StereoParams& params, bool wholeFrame,
                 int bands = 1) {
  Measured m;
  cv::Mat mask = thresholdColor(pair.left, objecttest::greenFilter());
  cleanMask(mask, makeElement());
  m.region = findLargestRegion(mask, 200);
  if (!m.region) {
    return m;
  }
  const cv::Rect window = wholeFrame ? cv::Rect(0, 0, pair.left.cols, pair.left.rows)
                                     : matchingWindow(m.region->box, pair.left.size(), params);
  if (wholeFrame) {
    createSgbm(params)->compute(pair.left(window), pair.right(window), m.disparity);
  } else {
    matchWindow(pair.left(window), pair.right(window), params, m.disparity, bands);
  }
  m.measurement = measureRegion(*m.region, m.disparity, window, cv::Mat::eye(4, 4, CV_64F),
                                params.minDisparity);
  // Back to full-size coordinates, to compare the two modes pixel by pixel.
  cv::Mat full(pair.left.size(), CV_16SC1, cv::Scalar(-16));
  m.disparity.copyTo(full(window));
  m.disparity = full;
  return m;
}

TEST(ObjectWindow, GivesTheObjectTheDisparitiesAndPointOfTheWholeFrame) {
  StereoParams params = matcherParams(0, 4, 5);
  params.P1 = 600;
  params.P2 = 2400;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 31;
  params.uniquenessRatio = 10;
  params.speckleWindow = 100;
  params.speckleRange = 2;
  struct Case {
    std::string name;
    std::vector<objecttest::Patch> patches;
    cv::Point2d centre;  // of the object in the left image
    int disparity;
  };
  const std::vector<Case> cases = {
      {"in the middle", {{{250, 180, 160, 120}, 40}}, {329.5, 239.5}, 40},
      {"near the left border", {{{100, 100, 120, 90}, 30}}, {159.5, 144.5}, 30},
      {"at the bottom-right corner", {{{540, 400, 100, 80}, 50}}, {589.5, 439.5}, 50},
  };
  for (const Case& c : cases) {
    const objecttest::SyntheticPair pair = objecttest::renderPair(c.patches);
    const Measured whole = measure(pair, params, true);
    ASSERT_TRUE(whole.region);
    // One band, and as many as machines with two to kMostBands cores use.
    for (int bands = 1; bands <= kMostBands; ++bands) {
      SCOPED_TRACE(c.name + ", " + std::to_string(bands) + " bands");
      const Measured window = measure(pair, params, false, bands);
      ASSERT_TRUE(window.region);
      const cv::Mat& object = window.region->mask;
      const int differing = cv::countNonZero((window.disparity != whole.disparity) & object);
      EXPECT_LE(differing, window.region->area / 200) << "of " << window.region->area;
      EXPECT_NEAR(window.measurement.validPixels, whole.measurement.validPixels,
                  window.region->area / 200.0);
      EXPECT_GT(window.measurement.validPixels, 0.9 * window.region->area);
      // The point is in full-image coordinates: X and Y are the column and row (identity Q).
      EXPECT_NEAR(window.measurement.median.x, c.centre.x, 1.0);
      EXPECT_NEAR(window.measurement.median.y, c.centre.y, 1.0);
      EXPECT_NEAR(window.measurement.median.z, c.disparity, 0.1);
      EXPECT_NEAR(window.measurement.median.z, whole.measurement.median.z, 0.01);
    }
  }
}

// A failure in any band reaches the caller as the exception it was, not as the end of the
// process that an exception escaping a thread would be.
TEST(MatchWindow, AFailureInAnyBandReachesTheCaller) {
  const objecttest::SyntheticPair pair = objecttest::renderPair({{{250, 180, 160, 120}, 40}});
  const StereoParams params = matcherParams(0, 4, 5);
  const int rows = pair.left.rows;
  for (const int bands : {2, kMostBands}) {
    for (int failing = 0; failing < bands; ++failing) {
      SCOPED_TRACE("band " + std::to_string(failing) + " of " + std::to_string(bands));
      const int failingStart = std::max(0, rows * failing / bands - matchingMargin(params));
      const WindowRows failingRows = [&](const cv::Range& band) {
        if (band.start == failingStart) {
          throw std::runtime_error("band");
        }
        return std::make_pair(pair.left.rowRange(band), pair.right.rowRange(band));
      };
      cv::Mat disparity;
      EXPECT_THROW(matchWindow(failingRows, rows, params, disparity, bands), std::runtime_error);
    }
  }
}

// The bands a window of some rows is matched in: at most those asked, each at least
// kSmallestBandRows high, every row kept once.
TEST(MatchWindow, BandsAreAsManyAsAskedThatHoldTheirSmallestHeight) {
  const objecttest::SyntheticPair pair = objecttest::renderPair({{{250, 180, 160, 120}, 40}});
  const StereoParams params = matcherParams(0, 4, 5);
  struct Case {
    int rows;
    int asked;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{31, 4, 1},
                                         {63, 4, 1},
                                         {64, 4, 2},
                                         {100, 4, 3},
                                         {480, 4, 4},
                                         {480, 1, 1},
                                         {480, 0, 1}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.asked) + " asked");
    std::mutex seen;
    int calls = 0;
    const WindowRows counted = [&](const cv::Range& band) {
      std::lock_guard<std::mutex> lock(seen);
      ++calls;
      return std::make_pair(pair.left.rowRange(band), pair.right.rowRange(band));
    };
    cv::Mat disparity;
    matchWindow(counted, c.rows, params, disparity, c.asked);
    EXPECT_EQ(calls, c.expected);
    EXPECT_EQ(disparity.rows, c.rows);
    EXPECT_EQ(disparity.cols, pair.left.cols);
  }
}

// The bands worth a window's rows: as many as keep the rows matched again in the overlaps within
// kMostExtraRows of the window, at most the cores and kMostBands, each band kSmallestBandRows high.
TEST(MatchWindow, BandsWorthMatchingKeepTheOverlapsSmall) {
  const StereoParams params = matcherParams(0, 4, 5);  // overlap: 2 + 1 + 8 = 11 rows
  struct Case {
    int rows;
    int cores;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{40, 4, 1},
                                         {146, 4, 1},   // 22 extra rows are 15.07%
                                         {147, 4, 2},   // 14.97%
                                         {198, 15, 2},  // the tracked window of 198 rows
                                         {293, 15, 2},  // 44 extra rows are 15.02%
                                         {294, 15, 3},
                                         {480, 15, 4},  // the whole frame: 13.75%
                                         {480, 3, 3},
                                         {480, 1, 1},
                                         {480, 0, 2}}) {  // cores unknown
    EXPECT_EQ(bandsWorthMatching(c.rows, params, c.cores), c.expected)
        << c.rows << " rows, " << c.cores << " cores";
  }
}

// A matcher kept across turns gives every turn the disparities that matchWindow gives with
// threads and matchers made for the turn: windows of changing heights, and settings that change
// between turns (its matchers are made again).
TEST(MatchWindow, AKeptMatcherGivesEachTurnTheDisparitiesOfAFreshOne) {
  const objecttest::SyntheticPair pair = objecttest::renderPair({{{250, 180, 160, 120}, 40}});
  StereoParams finer = matcherParams(0, 4, 5);
  StereoParams coarser = matcherParams(0, 4, 9);
  coarser.P1 = 200;
  coarser.P2 = 800;
  struct Turn {
    int rows;
    int bands;
    const StereoParams* params;
  };
  WindowMatcher kept;
  const std::vector<Turn> turns = {{480, 4, &finer},   {198, 2, &finer},   {100, 3, &finer},
                                   {198, 2, &coarser}, {480, 4, &coarser}, {300, 4, &finer}};
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const Turn& turn = turns[k];
    SCOPED_TRACE("turn " + std::to_string(k) + ": " + std::to_string(turn.rows) + " rows");
    const WindowRows rowsOf = [&](const cv::Range& band) {
      return std::make_pair(pair.left.rowRange(band), pair.right.rowRange(band));
    };
    cv::Mat fresh, reused;
    matchWindow(rowsOf, turn.rows, *turn.params, fresh, turn.bands);
    kept.match(rowsOf, turn.rows, *turn.params, reused, turn.bands);
    ASSERT_EQ(reused.size(), fresh.size());
    EXPECT_EQ(cv::countNonZero(reused != fresh), 0);
  }
}

// The signal around bands that take every core: given before the first band starts and after
// the last has ended, also when a band fails; never for bands that leave a core free or for a
// window matched in one piece.
TEST(MatchWindow, BandsThatTakeEveryCoreAreSignalledAroundThemOnly) {
  const objecttest::SyntheticPair pair = objecttest::renderPair({{{250, 180, 160, 120}, 40}});
  const StereoParams params = matcherParams(0, 4, 5);
  struct Case {
    const char* name;
    int cores;
    int rows;
    bool bandFails;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two bands on two cores", 2, 198, false, {"start", "band", "band", "end"}},
      {"a band fails", 2, 198, true, {"start", "band", "band", "end"}},
      {"three bands on three cores", 3, 480, false, {"start", "band", "band", "band", "end"}},
      {"two bands on fifteen cores", 15, 198, false, {"band", "band"}},
      {"one piece on one core", 1, 198, false, {"band"}},
      {"one piece on two cores", 2, 40, false, {"band"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](const char* event) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    };
    WindowMatcher matcher(c.cores);
    matcher.onBands([&](bool running) { note(running ? "start" : "end"); });
    const WindowRows rowsOf = [&](const cv::Range& band) {
      note("band");
      if (c.bandFails && band.start > 0) {
        throw std::runtime_error("band");
      }
      return std::make_pair(pair.left.rowRange(band), pair.right.rowRange(band));
    };
    cv::Mat disparity;
    if (c.bandFails) {
      EXPECT_THROW(matcher.match(rowsOf, c.rows, params, disparity), std::runtime_error);
    } else {
      matcher.match(rowsOf, c.rows, params, disparity);
      EXPECT_EQ(disparity.rows, c.rows);
    }
    EXPECT_EQ(events, c.expected);
  }
}

}  // namespace

}  // namespace stereo
