// The bounds colorpick takes from a region: what they hold of an object whose colours spread, how
// stray pixels are kept out, the two hue ranges when the hue runs across red's wrap-around, and
// how selective the bounds are against the background.

#include "colorpick/color_bounds.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "colorpick/options.hpp"

namespace stereo {

namespace {

// An 8-bit BGR image of an object whose hue, saturation and value are spread normally round the
// given ones (the hue going round the circle, the others cut at 0 and 255).
cv::Mat objectImage(cv::Size size, double hue, double hueSpread, double saturation, double value,
                    double levelSpread, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat hsv(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const double h = std::fmod(hue + rng.gaussian(hueSpread) + 10 * kHueSteps, kHueSteps);
      hsv.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(std::floor(h)) % kHueSteps,
                    cv::saturate_cast<uchar>(saturation + rng.gaussian(levelSpread)),
                    cv::saturate_cast<uchar>(value + rng.gaussian(levelSpread)));
    }
  }
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  return bgr;
}

double shareInside(const cv::Mat& image, const ColorFilter& filter) {
  return maskShare(thresholdColor(image, filter));
}

bool hsvAllZero(const ColorFilter& f) {
  return f.hH == 0 && f.hS == 0 && f.hV == 0 && f.lH == 0 && f.lS == 0 && f.lV == 0;
}

struct HueCase {
  const char* name;
  double hue;  // centre of the object's hues, OpenCV steps
  bool wraps;
};

// A region of a fifth of the object's width holds a sample of its colours; the bounds must hold
// nearly all of the rest, in one hue range or, across red's wrap-around, in two. The first of two
// ranges, the only one clickdepth and maskdepth read, holds the larger part of the object.
TEST(PickBounds, KeepsHuesAcrossRedAsTwoRangesAndHoldsTheWholeObjectEitherWay) {
  const HueCase cases[] = {
      {"red on both sides of 0", 0.0, true},          {"red just below 180", 178.0, true},
      {"red just above 0, a tail across", 2.0, true}, {"orange-red clear of 0", 12.0, false},
      {"magenta-red clear of 179", 168.0, false},     {"green", 60.0, false},
  };
  for (const HueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat object = objectImage({200, 200}, c.hue, 1.5, 200, 160, 12, 7);
    const PickedBounds picked = pickBounds(object, cv::Rect(80, 0, 40, 200));
    const ColorFilter& f = picked.filter;
    EXPECT_EQ(picked.hueWraps, c.wraps);
    EXPECT_TRUE(f.modeHSV);
    EXPECT_EQ(f.secondHue, c.wraps);
    // The file's mode is what the programs read back from it.
    EXPECT_EQ(asProgramsReadIt(f).modeHSV, f.modeHSV);
    EXPECT_FALSE(hsvAllZero(f));
    EXPECT_LE(f.lH, f.hH);
    if (c.wraps) {
      // One range ends at 179 and the other starts at 0, with a gap between them.
      EXPECT_LE(f.lH2, f.hH2);
      EXPECT_TRUE((f.hH == kHueSteps - 1 && f.lH2 == 0) || (f.lH == 0 && f.hH2 == kHueSteps - 1))
          << describeBounds(f);
      EXPECT_GT(std::max(f.lH, f.lH2), std::min(f.hH, f.hH2) + 1) << describeBounds(f);
      EXPECT_GT(shareInside(object, withOneHueRange(f)), 0.5) << describeBounds(f);
    }
    EXPECT_GE(shareInside(object, f), 0.99) << describeBounds(f);
  }
}

TEST(PickBounds, KeepsOutAFewStrayPixelsCaughtInTheRegion) {
  // A blue object with a row of the green background across the region's top: 1 of the 60 rows
  // of the region, under the 2% left out at each end of every channel.
  cv::Mat image = objectImage({100, 100}, 110, 1.0, 220, 180, 6, 3);
  const cv::Mat background = objectImage({100, 1}, 60, 1.0, 220, 180, 6, 4);
  background.copyTo(image.row(20));
  const PickedBounds picked = pickBounds(image, cv::Rect(20, 20, 60, 60));
  ASSERT_TRUE(picked.filter.modeHSV);
  EXPECT_EQ(maskShare(thresholdColor(background, picked.filter)), 0.0)
      << describeBounds(picked.filter);
  EXPECT_GT(picked.filter.lH, 90) << describeBounds(picked.filter);
}

TEST(PickBounds, WidensAnEvenColourByTheLeastMargins) {
  // One colour everywhere: every span is empty and only the least margins remain.
  const cv::Vec3b bgr(40, 60, 200);
  const cv::Mat image(10, 10, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
  cv::Mat hsvImage;
  cv::cvtColor(image, hsvImage, cv::COLOR_BGR2HSV);
  const cv::Vec3b hsv = hsvImage.at<cv::Vec3b>(0, 0);
  ASSERT_GE(hsv[0], kLeastHueMargin);  // clear of 0, so the hue is not cut there

  const ColorFilter f = pickBounds(image, cv::Rect(2, 2, 5, 5)).filter;
  EXPECT_EQ(f.lH, hsv[0] - kLeastHueMargin);
  EXPECT_EQ(f.hH, hsv[0] + kLeastHueMargin);
  EXPECT_EQ(f.lS, hsv[1] - kLeastLevelMargin);
  EXPECT_EQ(f.hS, std::min(255, hsv[1] + kLeastLevelMargin));
  EXPECT_EQ(f.lV, hsv[2] - kLeastLevelMargin);
  EXPECT_EQ(f.hV, std::min(255, hsv[2] + kLeastLevelMargin));
  EXPECT_EQ(f.lB, bgr[0] - kLeastLevelMargin);
  EXPECT_EQ(f.hB, bgr[0] + kLeastLevelMargin);
  EXPECT_EQ(f.lG, bgr[1] - kLeastLevelMargin);
  EXPECT_EQ(f.hG, bgr[1] + kLeastLevelMargin);
  EXPECT_EQ(f.lR, bgr[2] - kLeastLevelMargin);
  EXPECT_EQ(f.hR, bgr[2] + kLeastLevelMargin);
}

TEST(PickBounds, OnePixelRegionAndBoundsCutAtTheEndsOfTheScale) {
  // White: V at 255 and S at 0 cannot be widened past the scale; a single pixel is a region.
  const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(255, 255, 255));
  const ColorFilter f = pickBounds(image, cv::Rect(3, 3, 1, 1)).filter;
  EXPECT_TRUE(f.modeHSV);
  EXPECT_EQ(f.lS, 0);
  EXPECT_EQ(f.hV, 255);
  EXPECT_EQ(f.lH, 0);
  EXPECT_EQ(f.hR, 255);
  EXPECT_EQ(shareInside(image, f), 1.0);
}

// A plain object of one BGR colour with independent noise of `spread` levels in each channel.
cv::Mat plainObject(cv::Size size, cv::Scalar bgr, double spread, std::uint64_t seed) {
  cv::Mat noise(size, CV_64FC3);
  cv::RNG(seed).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(spread));
  cv::Mat image;
  const cv::Mat noisy = cv::Mat(size, CV_64FC3, bgr) + noise;
  noisy.convertTo(image, CV_8UC3);  // rounded, cut at 0 and 255
  return image;
}

struct PlainCase {
  const char* name;
  cv::Scalar bgr;
  double spread;
  bool colourless;
};

// A region of an object without colour gives bounds with the hue open that hold the same object
// under fresh noise; a pale but coloured one keeps its hue bounds.
TEST(PickBounds, LeavesTheHueOpenOnAWhiteGreyOrBlackObject) {
  const PlainCase cases[] = {
      {"white, one level of noise", {255, 255, 255}, 1.0, true},
      {"white, webcam noise", {250, 250, 250}, 3.0, true},
      {"mid grey", {128, 128, 128}, 3.0, true},
      {"grey with a warm cast", {120, 128, 136}, 2.0, true},
      {"black, whose saturation is all noise", {6, 6, 6}, 2.0, true},
      {"pale pink", {190, 180, 240}, 2.0, false},
      {"dark blue", {60, 20, 10}, 2.0, false},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat picked = plainObject({60, 60}, c.bgr, c.spread, 11);
    const PickedBounds bounds = pickBounds(picked, cv::Rect(10, 10, 40, 40));
    EXPECT_EQ(bounds.colourless, c.colourless) << describeBounds(bounds.filter);
    EXPECT_FALSE(bounds.hueWraps);
    ASSERT_TRUE(bounds.filter.modeHSV);
    if (c.colourless) {
      EXPECT_EQ(bounds.filter.lH, 0);
      EXPECT_EQ(bounds.filter.hH, kHueSteps - 1);
    }
    const cv::Mat same = plainObject({200, 200}, c.bgr, c.spread, 12);
    EXPECT_GE(shareInside(same, bounds.filter), 0.99) << describeBounds(bounds.filter);
  }
}

TEST(PickBounds, AWhiteObjectIsToldFromAColouredBackground) {
  // A white plate on a red wall: the open hue must not let the wall in.
  cv::Mat image = plainObject({100, 100}, {40, 40, 200}, 3.0, 5);
  plainObject({40, 40}, {245, 245, 245}, 2.0, 6).copyTo(image(cv::Rect(30, 30, 40, 40)));
  const PickedBounds bounds = pickBounds(image, cv::Rect(35, 35, 30, 30));
  ASSERT_TRUE(bounds.colourless);
  const Selectivity selectivity =
      selectivityOf(cleanedMask(image, bounds.filter), cv::Rect(30, 30, 40, 40));
  EXPECT_GE(selectivity.region, 0.99);
  EXPECT_EQ(selectivity.rest, 0.0);
}

TEST(Selectivity, CountsTheRegionAndTheRestOfTheImageApart) {
  // 10x10 mask: the 2x2 region at (1,1) half set, 3 pixels set among the other 96.
  cv::Mat mask = cv::Mat::zeros(10, 10, CV_8U);
  mask.at<uchar>(1, 1) = 255;
  mask.at<uchar>(2, 2) = 255;
  mask.at<uchar>(9, 9) = 255;
  mask.at<uchar>(0, 5) = 255;
  mask.at<uchar>(5, 0) = 255;
  const Selectivity s = selectivityOf(mask, cv::Rect(1, 1, 2, 2));
  EXPECT_DOUBLE_EQ(s.region, 0.5);
  EXPECT_DOUBLE_EQ(s.rest, 3.0 / 96.0);
  EXPECT_FALSE(s.coversBackground());
  EXPECT_EQ(describeSelectivity(s), "el 50.0 % del rectangulo y el 3.1 % del resto de la imagen");
  // The whole image as the region leaves no rest to cover.
  EXPECT_EQ(selectivityOf(mask, cv::Rect(0, 0, 10, 10)).rest, 0.0);

  struct WarningCase {
    double rest;
    bool warns;
    const char* line;
  };
  const WarningCase cases[] = {
      {0.05, false, ""},
      {0.0501, true,
       "estos limites cubren tambien el 5 % del fondo: arrastre solo sobre el objeto"},
      {0.66, true, "estos limites cubren tambien el 66 % del fondo: arrastre solo sobre el objeto"},
  };
  for (const WarningCase& c : cases) {
    SCOPED_TRACE(c.rest);
    Selectivity selectivity;
    selectivity.rest = c.rest;
    EXPECT_EQ(selectivity.coversBackground(), c.warns);
    if (c.warns) {
      EXPECT_EQ(backgroundWarning(selectivity), c.line);
    }
  }
}

struct RectangleCase {
  const char* text;
  std::optional<cv::Rect> expected;
};

TEST(ParseRectangle, AcceptsFourWholeNumbersWithARealArea) {
  const RectangleCase cases[] = {
      {"10,20,30,40", cv::Rect(10, 20, 30, 40)},
      {"0,0,1,1", cv::Rect(0, 0, 1, 1)},
      {"10,20,0,40", std::nullopt},
      {"10,20,30,0", std::nullopt},
      {"-1,20,30,40", std::nullopt},
      {"10,20,30", std::nullopt},
      {"10,20,30,40,50", std::nullopt},
      {"10,,30,40", std::nullopt},
      {"10,20,30,40,", std::nullopt},
      {"10, 20,30,40", std::nullopt},
      {"10,20,3e1,40", std::nullopt},
      {"10,20,999999,40", std::nullopt},
      {"", std::nullopt},
  };
  for (const RectangleCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(parseRectangle(c.text), c.expected);
  }
}

}  // namespace

}  // namespace stereo
