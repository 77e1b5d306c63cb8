#include "stereo/measure/grey_scale.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

// The Q of a rectified rig with a focal length of 450 px and a baseline of 100 mm, the principal
// points `shift` px apart: Z = 450 * 100 / (d + shift), 45000 / (d + shift) mm.
cv::Mat rigQ(double shift = 0) {
  cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
  Q.at<double>(0, 3) = -320;
  Q.at<double>(1, 3) = -240;
  Q.at<double>(2, 2) = 0;
  Q.at<double>(2, 3) = 450;
  Q.at<double>(3, 2) = 0.01;
  Q.at<double>(3, 3) = 0.01 * shift;
  return Q;
}

// The same rig with its cameras swapped: a negative Q(3,2), every depth negative.
cv::Mat swappedQ() {
  cv::Mat Q = rigQ();
  Q.at<double>(3, 2) = -0.01;
  return Q;
}

// A CV_16S map of the matcher's fixed point (16 times the pixels) holding these disparities, px.
cv::Mat fixedPointMap(const std::vector<double>& pixels) {
  cv::Mat disp(1, static_cast<int>(pixels.size()), CV_16S);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    disp.at<short>(0, static_cast<int>(i)) = static_cast<short>(std::lround(pixels[i] * 16));
  }
  return disp;
}

struct ScaleCase {
  std::string name;
  GreyScaling scaling;
  cv::Mat Q;
  std::string text;
};

TEST(GreyScale, GivesTheDepthOfTheUsefulGreyLevels) {
  // Each level's disparity by hand: black + g * (white - black) / 255.
  const std::vector<ScaleCase> cases = {
      // d = g: 45000 / 255, / 128, / 64, / 32; grey 0 is no disparity.
      {"fixed scaling, 255 disparities", fixedScaling(255), rigQ(),
       "gris 255 = 176 mm, 128 = 352 mm, 64 = 703 mm, 32 = 1406 mm, 0 = sin profundidad"},
      // d + 3 = g + 3: grey 0 has a depth, 45000 / 3.
      {"principal points 3 px apart", fixedScaling(255), rigQ(3),
       "gris 255 = 174 mm, 128 = 344 mm, 64 = 672 mm, 32 = 1286 mm, 0 = 15000 mm"},
      // The matcher's -1 px of no match at grey 0, 64 px at 255: d = -1 + g * 65 / 255.
      {"min-max from no match to 64 px", minMaxScaling(fixedPointMap({-1, 10, 64})), rigQ(),
       "gris 255 = 703 mm, 128 = 1423 mm, 64 = 2939 mm, 32 = 6288 mm, 0 = sin profundidad"},
      // d = -20 + g * 40 / 255: 64 and 32 stand for negative disparities, 128 for 20 / 255 px.
      {"min-max over negative disparities", minMaxScaling(fixedPointMap({-20, 20})), rigQ(),
       "gris 255 = 2250 mm, 128 = 573750 mm, 0 = sin profundidad"},
      {"a map of one value: all grey 0", minMaxScaling(fixedPointMap({20, 20})), rigQ(),
       "gris 0 = 2250 mm"},
      {"a map of no match only", minMaxScaling(fixedPointMap({-1, -1})), rigQ(),
       "gris 0 = sin profundidad"},
      {"an empty map", minMaxScaling(cv::Mat()), rigQ(), "gris 0 = sin profundidad"},
      {"cameras swapped: every depth negative", fixedScaling(255), swappedQ(),
       "gris 0 = sin profundidad"},
      {"Q in single precision", fixedScaling(255), cv::Mat_<float>(rigQ()),
       "gris 255 = 176 mm, 128 = 352 mm, 64 = 703 mm, 32 = 1406 mm, 0 = sin profundidad"},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(greyScaleText(c.scaling, c.Q), c.text);
  }
}

TEST(GreyScale, IsLeftOutWhenQGivesNoDepths) {
  const auto changed = [](int row, int col, double value) {
    cv::Mat Q = rigQ();
    Q.at<double>(row, col) = value;
    return Q;
  };
  cv::Mat twoChannels(4, 4, CV_64FC2, cv::Scalar::all(1));
  const std::vector<std::pair<std::string, cv::Mat>> cases = {
      {"no Q", cv::Mat()},
      {"the identity", cv::Mat::eye(4, 4, CV_64F)},
      {"3x3", rigQ()(cv::Rect(0, 0, 3, 3)).clone()},
      {"8-bit", cv::Mat(4, 4, CV_8U, cv::Scalar(1))},
      {"two channels", twoChannels},
      {"no focal length", changed(2, 3, 0)},
      {"no baseline", changed(3, 2, 0)},
      {"not a number", changed(3, 3, std::numeric_limits<double>::quiet_NaN())},
      {"infinite", changed(2, 3, std::numeric_limits<double>::infinity())},
      {"depth along the rows", changed(3, 0, 0.001)},
      {"depth along the columns", changed(2, 1, 1)},
  };
  for (const auto& [name, Q] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(greyScaleText(fixedScaling(255), Q), "");
  }
}

// Against the real display form: every pixel's grey level, read back through the scaling,
// gives its own disparity within half a grey step.
TEST(GreyScale, MinMaxScalingReadsBackTheDisplayMap) {
  cv::Mat disp(37, 53, CV_16S);
  cv::RNG rng(17);
  rng.fill(disp, cv::RNG::UNIFORM, -16, 64 * 16);
  disp.at<short>(0, 0) = -16;
  cv::Mat disp8;
  toDisplay(disp, disp8);

  const GreyScaling scaling = minMaxScaling(disp);
  EXPECT_EQ(scaling.black, -1.0);
  const double step = (scaling.white - scaling.black) / 255.0;
  for (int r = 0; r < disp.rows; ++r) {
    for (int c = 0; c < disp.cols; ++c) {
      const double shown = scaling.black + disp8.at<uchar>(r, c) * step;
      ASSERT_NEAR(shown, disp.at<short>(r, c) / 16.0, step / 2 + 1e-9) << r << "," << c;
    }
  }
}

}  // namespace

}  // namespace stereo
