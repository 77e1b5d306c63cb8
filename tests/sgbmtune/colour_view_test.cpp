// sgbmtune's colour view: the colour of a disparity depends on the settings' range alone, never on
// what else the frame holds, and the legend's depths come from Q.

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stereo/matching/disparity.hpp"
#include "stereo/measure/colour_view.hpp"

namespace stereo {

namespace {

StereoParams rangeOf(int minDisparity, int numDisparity) {
  StereoParams params;
  params.minDisparity = minDisparity;
  params.numDisparity = numDisparity;
  return params;
}

// OpenCV's JET colour of an 8-bit step.
cv::Vec3b jet(int step) {
  cv::Mat colour;
  cv::applyColorMap(cv::Mat1b(1, 1, static_cast<uchar>(step)), colour, cv::COLORMAP_JET);
  return colour.at<cv::Vec3b>(0, 0);
}

// Two frames of one scene with the same settings: a far strip (5 px) and the wall (15 px) stay,
// the plate moves from 40 to 60 px. The grey view stretches each frame anew; the colour view does
// not.
TEST(ColourView, ADisparityKeepsItsColourWhenTheFramesRangeChanges) {
  const StereoParams params = rangeOf(0, 4);
  const short wall = 15 * 16;
  cv::Mat1s far(40, 60, wall);
  cv::Mat1s near(40, 60, wall);
  far(cv::Rect(20, 10, 20, 20)).setTo(40 * 16);
  near(cv::Rect(20, 10, 20, 20)).setTo(60 * 16);
  far(cv::Rect(0, 35, 60, 5)).setTo(5 * 16);  // a far strip, the lowest disparity in both
  near(cv::Rect(0, 35, 60, 5)).setTo(5 * 16);
  far(0, 0) = near(0, 0) = -16;  // the matcher's "none", as every real map has some
  const cv::Point onWall(5, 5);

  const cv::Mat farColour = colourDisparity(far, params);
  const cv::Mat nearColour = colourDisparity(near, params);
  EXPECT_EQ(farColour.at<cv::Vec3b>(onWall), nearColour.at<cv::Vec3b>(onWall));
  EXPECT_NE(farColour.at<cv::Vec3b>(25, 25), nearColour.at<cv::Vec3b>(25, 25));

  cv::Mat farGrey;
  cv::Mat nearGrey;
  toDisplay(far, farGrey);
  toDisplay(near, nearGrey);
  EXPECT_NE(farGrey.at<uchar>(onWall), nearGrey.at<uchar>(onWall))
      << "the grey view was expected to change the wall's shade";
}

TEST(ColourView, ColoursFollowTheSettingsScale) {
  struct Case {
    const char* name;
    int minDisparity;
    int numDisparity;
    short value;  // the matcher's 16 x disparity
    int step;     // JET step; -1 for black
  };
  const Case cases[] = {
      {"lowest of 0..64", 0, 4, 0, 0},
      {"a quarter of 0..64", 0, 4, 16 * 16, 64},
      {"three quarters", 0, 4, 48 * 16, 191},
      {"top of the range", 0, 4, 64 * 16, 255},
      {"past the top", 0, 4, 80 * 16, 255},
      {"none (the matcher's -16)", 0, 4, -16, -1},
      {"just below the lowest", 0, 4, -1, -1},
      {"lowest of -16..16", -16, 2, -16 * 16, 0},
      {"a quarter of -16..16", -16, 2, -8 * 16, 64},
      {"none below -16", -16, 2, -17 * 16, -1},
      {"a quarter of 32..160", 32, 8, 64 * 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat colour =
        colourDisparity(cv::Mat1s(1, 1, c.value), rangeOf(c.minDisparity, c.numDisparity));
    ASSERT_EQ(colour.type(), CV_8UC3);
    EXPECT_EQ(colour.at<cv::Vec3b>(0, 0), c.step < 0 ? cv::Vec3b(0, 0, 0) : jet(c.step));
  }
}

TEST(ColourView, LegendDepthsComeFromQ) {
  // f 500 px, baseline 100 mm: Z = 50000 / d; with Q(3,3) -0.1 (principal points 10 px apart),
  // Z = 500 / (d / 100 - 0.1).
  cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
  Q.at<double>(2, 2) = 0.0;
  Q.at<double>(2, 3) = 500.0;
  Q.at<double>(3, 2) = 0.01;
  Q.at<double>(3, 3) = 0.0;
  cv::Mat shifted = Q.clone();
  shifted.at<double>(3, 3) = -0.1;
  struct Case {
    const cv::Mat* q;
    double disparity;
    const char* text;
  };
  const Case cases[] = {
      {&Q, 50.0, "1000 mm"}, {&Q, 64.0, "781 mm"},        {&Q, 0.0, "lejos"},
      {&Q, -8.0, "lejos"},   {&shifted, 20.0, "5000 mm"}, {&shifted, 10.0, "lejos"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legendDepth(*c.q, c.disparity), c.text) << c.disparity;
  }
}

TEST(ColourView, ViewIsTheMapAboveItsLegendWithTheMarkedPoint) {
  const StereoParams params = rangeOf(0, 4);
  const cv::Mat1s disp(48, 200, 32 * 16);
  const cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
  const cv::Mat plain = tuningView(disp, params, Q, std::nullopt);
  ASSERT_EQ(plain.size(), cv::Size(200, 48 + kLegendHeight));
  const cv::Mat map = colourDisparity(disp, params);
  EXPECT_EQ(cv::norm(plain(cv::Rect(0, 0, 200, 48)), map, cv::NORM_INF), 0.0);
  // The bar's column c shows disparity 64 (c + 0.5) / 200 on the matcher's 1/16 steps: column 1
  // 0.48 px (8 steps, JET step 2), column 198 63.52 px (1016 steps, JET step 253).
  EXPECT_EQ(plain.at<cv::Vec3b>(48 + 8, 1), jet(2));
  EXPECT_EQ(plain.at<cv::Vec3b>(48 + 8, 198), jet(253));

  const cv::Point marked(100, 24);
  const cv::Mat withMark = tuningView(disp, params, Q, marked);
  cv::Mat changed;
  cv::cvtColor(cv::abs(withMark - plain) + cv::abs(plain - withMark), changed, cv::COLOR_BGR2GRAY);
  const cv::Rect around(marked - cv::Point(10, 10), cv::Size(21, 21));
  EXPECT_GT(cv::countNonZero(changed(around)), 20);
  changed(around).setTo(0);
  EXPECT_EQ(cv::countNonZero(changed), 0) << "the mark reaches past its ring";
}

}  // namespace

}  // namespace stereo
