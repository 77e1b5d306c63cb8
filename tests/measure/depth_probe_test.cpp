/*
 * Drives the depth probe without a window. The fixture sends mouse events straight to
 * CallBackFunc, which fills a shared ClickState, and report() then hands that state to reportDepth
 * with an image of 3D points. The tests check the printed line, the returned reading, the pending
 * flag and the part of the image that ima3D refers to afterwards. A press has to come before a
 * report, because a report uses up the pending press. The last tests need no click: they check the
 * status text and the depths computed from a disparity map.
 */
#include "stereo/measure/depth_probe.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>

#include "stereo/ui/click_state.hpp"

namespace stereo {

namespace {

// Every test starts from a known click state, which the callback gets as its userdata.
class DepthProbe : public testing::Test {
 protected:
  // Negative coordinates match none of the points stored by the event tests, so an untouched state
  // can be told from a written one. Loops over several events also call this by hand, since the
  // framework runs it only once per test.
  void SetUp() override { click = ClickState{-7, -9, false}; }

  void press(int x, int y) { CallBackFunc(cv::EVENT_LBUTTONDOWN, x, y, 0, &click); }
  // Both ima3D and click.make are changed by the call: the points are narrowed to the measured
  // square and the flag is cleared. A test that needs the full image afterwards must keep its own
  // header to it.
  std::optional<DepthReading> report(cv::Mat& ima3D, int h, std::ostream& out = std::cout) {
    return reportDepth(ima3D, h, {click.pos_x, click.pos_y}, click.make, out);
  }

  ClickState click;
};

// When stored is false, the state must still hold the values from SetUp, so the one flag selects
// all three expectations.
struct EventCase {
  std::string name;
  int event;
  bool stored;
};

TEST_F(DepthProbe, OnlyALeftPressStoresThePointAndAsksForAReport) {
  const std::vector<EventCase> cases = {
      {"left press", cv::EVENT_LBUTTONDOWN, true},
      {"right press", cv::EVENT_RBUTTONDOWN, false},
      {"middle press", cv::EVENT_MBUTTONDOWN, false},
      {"move", cv::EVENT_MOUSEMOVE, false},
      {"left release", cv::EVENT_LBUTTONUP, false},
      {"left double click", cv::EVENT_LBUTTONDBLCLK, false},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The left-button flag goes with every event, as in a drag, so the event code alone must
    // decide whether the point is stored.
    CallBackFunc(c.event, 31, 17, cv::EVENT_FLAG_LBUTTON, &click);
    EXPECT_EQ(click.make, c.stored);
    EXPECT_EQ(click.pos_x, c.stored ? 31 : -7);
    EXPECT_EQ(click.pos_y, c.stored ? 17 : -9);
  }
}

TEST_F(DepthProbe, APressWithoutAClickStateChangesNothing) {
  CallBackFunc(cv::EVENT_LBUTTONDOWN, 31, 17, 0, nullptr);
  EXPECT_FALSE(click.make);
  EXPECT_EQ(click.pos_x, -7);
}

// No report runs between the two presses, so the first is still pending when the second arrives.
// Presses do not queue: one point is kept and the latest wins.
TEST_F(DepthProbe, ASecondPressReplacesTheFirst) {
  press(10, 20);
  CallBackFunc(cv::EVENT_MOUSEMOVE, 50, 60, 0, &click);
  press(30, 40);
  EXPECT_TRUE(click.make);
  EXPECT_EQ(click.pos_x, 30);
  EXPECT_EQ(click.pos_y, 40);
}

// Points whose depth tells where they are: Z = 1000 * row + col. X and Y carry values that must
// not leak into the report.
cv::Mat encodedPoints(int rows, int cols) {
  cv::Mat points(rows, cols, CV_32FC3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Rows come first in at(), while a press gives x, the column, first. Z stays exact in a
      // float here: the largest value used, 1000 * 49 + 119 = 49119, is far below 2^24.
      points.at<cv::Vec3f>(r, c) = cv::Vec3f(-5.0f * c, 7.0f * r, 1000.0f * r + c);
    }
  }
  return points;
}

// The square is half-open: columns x-h..x+h-1 and rows y-h..y+h-1, cut to the image. For (2,3)
// with h 5, columns -3..6 become 0..6 and rows -2..7 become 0..7, so region is 7 wide and 8 high
// and the mean is 3500 + 3 = 3503.
struct RegionCase {
  std::string name;
  int x, y, h;
  cv::Rect region;  // the part of the image the report covers
  std::string line;
};

TEST_F(DepthProbe, ReportsTheMeanDepthOfTheSquareAroundThePress) {
  constexpr int kRows = 50, kCols = 120;
  // Means worked out by hand: rows a..b and columns c..d give 1000 * (a+b)/2 + (c+d)/2.
  const std::vector<RegionCase> cases = {
      {"(100,40) h 5", 100, 40, 5, {95, 35, 10, 10}, "Depth: [39599.5, 0, 0, 0] mm\n"},
      {"(100,40) h 2", 100, 40, 2, {98, 38, 4, 4}, "Depth: [39599.5, 0, 0, 0] mm\n"},
      {"(h,h)", 5, 5, 5, {0, 0, 10, 10}, "Depth: [4504.5, 0, 0, 0] mm\n"},
      {"(width-h,height-h)",
       kCols - 5,
       kRows - 5,
       5,
       {110, 40, 10, 10},
       "Depth: [44614.5, 0, 0, 0] mm\n"},
      {"h 1 is the 2x2 above and left of the press",
       10,
       20,
       1,
       {9, 19, 2, 2},
       "Depth: [19509.5, 0, 0, 0] mm\n"},
      {"near the top-left corner: shrunk", 2, 3, 5, {0, 0, 7, 8}, "Depth: [3503, 0, 0, 0] mm\n"},
      {"near the bottom-right corner: shrunk",
       118,
       48,
       5,
       {113, 43, 7, 7},
       "Depth: [46116, 0, 0, 0] mm\n"},
      {"only the last column inside",
       kCols + 4,
       20,
       5,
       {119, 15, 1, 10},
       "Depth: [19619, 0, 0, 0] mm\n"},
      {"only the first row inside", 60, -4, 5, {55, 0, 10, 1}, "Depth: [59.5, 0, 0, 0] mm\n"},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat points = encodedPoints(kRows, kCols);
    // Copying a cv::Mat shares its pixels. The report narrows only this header, so points still
    // describes the whole image and serves as the reference for the pointer check below.
    cv::Mat ima3D = points;
    press(c.x, c.y);
    std::ostringstream out;

    report(ima3D, c.h, out);

    EXPECT_EQ(out.str(), c.line);
    EXPECT_FALSE(click.make);
    // The points now refer to exactly the region, inside the original image.
    EXPECT_EQ(ima3D.size(), c.region.size());
    // Equal addresses show that ima3D is a view into the same pixels, not a copy. ptr() takes the
    // row first, hence y before x.
    EXPECT_EQ(ima3D.data, points.ptr(c.region.y, c.region.x));
  }
}

struct OutsideCase {
  std::string name;
  int x, y;
};

// The edge cases are the first ones with no overlap: at x = 125 the square starts at column 120,
// one past the last, and at x = -5 it ends at column -1. The swapped point (40,100) asks for rows
// 95..104 of an image with 50.
TEST_F(DepthProbe, APressWhoseSquareMissesTheImageReportsNothing) {
  const std::vector<OutsideCase> cases = {
      {"right of the image", 125, 20}, {"far right", 400, 20},
      {"left of the image", -5, 20},   {"above the image", 60, -5},
      {"below the image", 60, 55},     {"swapped coordinates of a point inside", 40, 100},
  };
  for (const OutsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat points = encodedPoints(50, 120);
    cv::Mat ima3D = points;
    press(c.x, c.y);
    std::ostringstream out;
    report(ima3D, 5, out);
    EXPECT_EQ(out.str(), "");
    // The press is used up even though nothing was printed, so it cannot be reported on a later
    // call.
    EXPECT_FALSE(click.make);
    EXPECT_EQ(ima3D.data, points.data);
    EXPECT_EQ(ima3D.size(), points.size());
  }
}

TEST_F(DepthProbe, NothingIsPrintedWithoutAPendingPress) {
  const cv::Mat points = encodedPoints(50, 120);
  cv::Mat ima3D = points;
  // The point lies well inside the image and make is still false from SetUp, so the flag is the
  // only thing that holds the report back.
  click.pos_x = 60;
  click.pos_y = 20;
  std::ostringstream out;
  report(ima3D, 5, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(ima3D.data, points.data);
  EXPECT_EQ(ima3D.size(), points.size());
}

TEST_F(DepthProbe, PrintsWithTheStreamsDefaultSixSignificantDigits) {
  const std::vector<std::pair<float, std::string>> cases = {
      {41.5f, "Depth: [41.5, 0, 0, 0] mm\n"},
      {1234567.0f, "Depth: [1.23457e+06, 0, 0, 0] mm\n"},
      {123456.0f, "Depth: [123456, 0, 0, 0] mm\n"},
      {0.125f, "Depth: [0.125, 0, 0, 0] mm\n"},
      {-250.0f, "Depth: [-250, 0, 0, 0] mm\n"},
  };
  for (const auto& [depth, line] : cases) {
    SCOPED_TRACE(line);
    // Every point has the same Z, so the mean is that depth and only its formatting is tested. X
    // and Y are 1 and 2, yet zeros must be printed in the other places.
    cv::Mat ima3D(20, 20, CV_32FC3, cv::Scalar(1, 2, depth));
    press(10, 10);
    std::ostringstream out;
    report(ima3D, 3, out);
    EXPECT_EQ(out.str(), line);
  }
}

struct MissingCase {
  std::string name;
  std::vector<float> special;  // written over the first points of the 4x4 square, row by row
  std::string line;
};

// Unusable points leave both the sum and the count. With 10000 and 11 written in, the mean is (11
// + 14 * 50) / 15 = 47.4; with 10000, NaN, +inf and 38 it is (38 + 12 * 50) / 13 = 49.0769. If no
// point is usable, the missing-value depth itself is printed.
TEST_F(DepthProbe, CountsOnlyFiniteDepthsThatAreNotMissing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rest of the 4x4 square has Z = 50.
  const std::vector<MissingCase> cases = {
      {"all valid", {}, "Depth: [50, 0, 0, 0] mm\n"},
      {"one 10000 and one 11", {kMissingDepth, 11.0f}, "Depth: [47.4, 0, 0, 0] mm\n"},
      {"10000, NaN, +inf and 38",
       {kMissingDepth, nan, inf, 38.0f},
       "Depth: [49.0769, 0, 0, 0] mm\n"},
      {"NaN, -inf, +inf, 10000 and 38",
       {nan, -inf, inf, kMissingDepth, 38.0f},
       "Depth: [49, 0, 0, 0] mm\n"},
      {"all at the missing-value depth", std::vector<float>(16, kMissingDepth),
       "Depth: [10000, 0, 0, 0] mm\n"},
      {"all NaN or infinite",
       {nan, inf, -inf, nan, nan, inf, -inf, nan, nan, inf, -inf, nan, nan, inf, -inf, nan},
       "Depth: [10000, 0, 0, 0] mm\n"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The square of a press at (6,5) with h = 2 is rows 3..6, columns 4..7; points outside it are
    // missing or broken and must not count.
    cv::Mat points(12, 12, CV_32FC3, cv::Scalar(0, 0, nan));
    // These finite values would pass the filter and pull the mean far above 50 if they were
    // counted, which the NaN background could not reveal.
    points(cv::Rect(0, 0, 12, 2)).setTo(cv::Scalar(0, 0, 1.0e6));
    points(cv::Rect(4, 3, 4, 4)).setTo(cv::Scalar(0, 0, 50.0f));
    for (size_t i = 0; i < c.special.size(); ++i) {
      // Index i fills the square row by row: i = 4 lands on row 4, column 4. Only Z, channel 2, is
      // replaced.
      points.at<cv::Vec3f>(3 + static_cast<int>(i) / 4, 4 + static_cast<int>(i) % 4)[2] =
          c.special[i];
    }
    cv::Mat ima3D = points;
    press(6, 5);
    std::ostringstream out;
    report(ima3D, 2, out);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST_F(DepthProbe, ReportsToStandardOutputByDefault) {
  cv::Mat ima3D(8, 8, CV_32FC3, cv::Scalar(0, 0, 41.5f));
  press(4, 4);
  // Capture has to start before the report and ends with GetCapturedStdout, which returns the text
  // written in between.
  testing::internal::CaptureStdout();
  report(ima3D, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Depth: [41.5, 0, 0, 0] mm\n");
}

// Counts the flushes of the stream written to.
class FlushCountingBuffer : public std::stringbuf {
 public:
  int flushes = 0;

 protected:
  // Flushing a std::ostream ends in its buffer's sync(), so counting here catches std::flush and
  // std::endl alike. The base result is passed on to keep the stream's state unaffected.
  int sync() override {
    ++flushes;
    return std::stringbuf::sync();
  }
};

TEST_F(DepthProbe, FlushesTheLineSoThatItShowsWhileTheProgramRuns) {
  cv::Mat ima3D(8, 8, CV_32FC3, cv::Scalar(0, 0, 41.5f));
  FlushCountingBuffer buffer;
  std::ostream out(&buffer);
  press(4, 4);
  report(ima3D, 2, out);
  EXPECT_EQ(buffer.str(), "Depth: [41.5, 0, 0, 0] mm\n");
  EXPECT_GE(buffer.flushes, 1);
}

// The two optionals mean different things: no reading at all when nothing was measured, and a
// reading with an empty depth when the square held no usable point.
struct ReadingCase {
  std::string name;
  float depth;  // Z of every point
  bool pressed;
  cv::Point press;
  std::optional<DepthReading> reading;
};

TEST_F(DepthProbe, ReturnsWhatItPrinted) {
  const std::vector<ReadingCase> cases = {
      {"a depth", 1198.567f, true, {40, 30}, DepthReading{{40, 30}, 1198.567f}},
      {"near the border: the press, not the square",
       41.5f,
       true,
       {0, 49},
       DepthReading{{0, 49}, 41.5f}},
      {"no usable point: printed as 10000, returned as none",
       kMissingDepth,
       true,
       {40, 30},
       DepthReading{{40, 30}, std::nullopt}},
      {"no press", 41.5f, false, {40, 30}, std::nullopt},
      {"square outside the image", 41.5f, true, {200, 30}, std::nullopt},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat ima3D(50, 120, CV_32FC3, cv::Scalar(0, 0, c.depth));
    // The case without a press relies on the report of the case before it having cleared the flag,
    // as SetUp is not called in this loop.
    if (c.pressed) {
      press(c.press.x, c.press.y);
    }
    std::ostringstream out;

    const std::optional<DepthReading> reading = report(ima3D, 3, out);

    // This must be an ASSERT: the code below dereferences both optionals if the reading exists.
    ASSERT_EQ(reading.has_value(), c.reading.has_value()) << out.str();
    if (!reading) {
      continue;
    }
    EXPECT_EQ(reading->pixel, c.reading->pixel);
    ASSERT_EQ(reading->depth.has_value(), c.reading->depth.has_value());
    // The depth returned is the one of the console line.
    std::ostringstream printed;
    // An empty depth is replaced by the missing-value depth, because that is what the console
    // shows. Both texts use the default six digits, so 1198.567 is compared as 1198.57.
    printed << "Depth: [" << reading->depth.value_or(kMissingDepth) << ", 0, 0, 0] mm\n";
    EXPECT_EQ(printed.str(), out.str());
    if (reading->depth) {
      EXPECT_FLOAT_EQ(static_cast<float>(*reading->depth), *c.reading->depth);
    }
  }
}

struct StatusCase {
  std::string name;
  std::optional<DepthReading> last;
  std::string text;
};

TEST(DepthStatusText, HintBeforeTheFirstReadingThenThePixelAndItsDepth) {
  const std::vector<StatusCase> cases = {
      {"no reading yet", std::nullopt, "Haga clic en \"Final\" para medir la distancia"},
      {"a depth, one decimal", DepthReading{{340, 250}, 1198.567},
       "Profundidad en (340, 250): 1198.6 mm"},
      {"no usable point", DepthReading{{20, 250}, std::nullopt},
       "Profundidad en (20, 250): sin datos"},
      {"a whole number", DepthReading{{0, 0}, 2000.0}, "Profundidad en (0, 0): 2000.0 mm"},
      {"large: no exponent", DepthReading{{5, 6}, 1234567.0},
       "Profundidad en (5, 6): 1234567.0 mm"},
      {"behind the camera", DepthReading{{5, 6}, -250.04}, "Profundidad en (5, 6): -250.0 mm"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(depthStatusText(c.last, "Final"), c.text);
  }
}

// Q in the form cv::stereoRectify gives it for a horizontal rig: focal length f, baseline B
// (translation -B along x), principal point (cx, cy) in both images.
cv::Mat horizontalRigQ(double f, double baseline, double cx, double cy) {
  // Q times (x, y, d, 1) gives (x - cx, y - cy, f, d / B). Dividing by the last term yields Z = f
  // * B / d, and a zero last entry means no offset between the principal points.
  return (cv::Mat_<double>(4, 4) << 1, 0, 0, -cx, 0, 1, 0, -cy, 0, 0, 0, f, 0, 0, 1.0 / baseline,
          0);
}

TEST(ReprojectDepth, GivesFocalTimesBaselineOverDisparityAndMarksTheSmallestDisparity) {
  const double f = 700.0, baseline = 60.0, cx = 8.0, cy = 5.0;  // mm
  cv::Mat disparity(10, 16, CV_32F, cv::Scalar(10.5f));
  disparity.at<float>(2, 3) = 21.0f;
  // By the formula 4 px would give 700 * 60 / 4 = 10500 mm, so the missing-value depth expected
  // below cannot be mistaken for a computed one. The value occurs twice to show that every point
  // at the minimum is marked.
  disparity.at<float>(7, 12) = 4.0f;  // the smallest disparity of the map: no depth
  disparity.at<float>(9, 0) = 4.0f;
  cv::Mat ima3D;

  reprojectDepth(disparity, horizontalRigQ(f, baseline, cx, cy), ima3D);

  ASSERT_EQ(ima3D.type(), CV_32FC3);
  ASSERT_EQ(ima3D.size(), disparity.size());
  // Row 6, column 14 keeps the background disparity of 10.5 px. It lies off the principal point on
  // both axes, so X is 6 * 4000 / 700, about 34.3 mm, and Y about 5.7 mm; swapped axes would show.
  const cv::Vec3f far = ima3D.at<cv::Vec3f>(6, 14);
  EXPECT_NEAR(far[2], f * baseline / 10.5, 1e-2);  // 4000 mm
  EXPECT_NEAR(far[0], (14 - cx) * 4000.0 / f, 1e-3);
  EXPECT_NEAR(far[1], (6 - cy) * 4000.0 / f, 1e-3);
  EXPECT_NEAR(ima3D.at<cv::Vec3f>(2, 3)[2], 2000.0, 1e-2);
  EXPECT_EQ(ima3D.at<cv::Vec3f>(7, 12)[2], kMissingDepth);
  EXPECT_EQ(ima3D.at<cv::Vec3f>(9, 0)[2], kMissingDepth);
}

}  // namespace

}  // namespace stereo
