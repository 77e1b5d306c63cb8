// The second hue range of the colour file (hH2, lH2), for an object whose hues run across
// 179/0: written and read back, read as twelve keys alone by a reader that knows only those, and
// thresholded with the first range.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scratch.hpp"
#include "stereo/io/file_hint.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

// Flattens a filter so that one EXPECT_EQ compares both hue ranges, the other bounds and the two
// flags, and prints both sides when they differ. A field left out here would go unchecked by the
// tests that compare through it.
std::vector<int> fieldsOf(const ColorFilter& f) {
  return {f.hH,
          f.hS,
          f.hV,
          f.lH,
          f.lS,
          f.lV,
          f.hR,
          f.hG,
          f.hB,
          f.lR,
          f.lG,
          f.lB,
          f.hH2,
          f.lH2,
          f.modeHSV ? 1 : 0,
          f.secondHue ? 1 : 0};
}

// The second range is given low bound first. The BGR bounds are filled in too, so a written file
// carries values for both modes.
ColorFilter redFilter(bool secondHue, int lH2, int hH2) {
  ColorFilter f;
  f.lH = 0, f.hH = 9, f.lS = 130, f.hS = 255, f.lV = 60, f.hV = 255;
  f.lB = 2, f.hB = 90, f.lG = 10, f.hG = 140, f.lR = 60, f.hR = 255;
  f.modeHSV = true;
  f.secondHue = secondHue;
  f.lH2 = lH2;
  f.hH2 = hH2;
  return f;
}

struct RoundTripCase {
  const char* name;
  ColorFilter filter;
};

TEST(HueRanges, WrittenAndReadBackTheSameWithTheSecondRangeOnlyWhenThereIsOne) {
  ColorFilter bgrOnly = redFilter(false, 0, 0);
  // Reading chooses HSV as soon as one of these six bounds is set, so all go to 0: with hH left at
  // 9 the filter would come back with modeHSV true.
  bgrOnly.lH = bgrOnly.hH = bgrOnly.lS = bgrOnly.hS = bgrOnly.lV = bgrOnly.hV = 0;
  bgrOnly.modeHSV = false;
  // A second range from 0 to 0 has the same numbers as no second range, so only the presence of
  // its keys in the file can tell the two apart.
  const RoundTripCase cases[] = {
      {"one hue range", redFilter(false, 0, 0)},
      {"red across 179/0", redFilter(true, 175, 179)},
      {"a second range of hue 0 alone", redFilter(true, 0, 0)},
      {"BGR bounds", bgrOnly},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.file("ColorDetecta.xml");
    ASSERT_EQ(writeColorFilter(c.filter, path, "a comment"), "");
    cv::FileStorage storage(path, cv::FileStorage::READ);
    EXPECT_EQ(!storage["hH2"].empty() && !storage["lH2"].empty(), c.filter.secondHue);
    ColorFilter read;
    read.hH2 = 77;  // whatever the filter held before must be replaced
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loadColorFilter(read, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fieldsOf(read), fieldsOf(c.filter));
  }
}

TEST(HueRanges, AReaderOfTheTwelveKeysGetsTheFirstRange) {
  ScratchDir dir;
  const std::string path = dir.file("ColorDetecta.xml");
  const ColorFilter written = redFilter(true, 175, 179);
  ASSERT_EQ(writeColorFilter(written, path), "");
  // OpenCV's integer read of each of the twelve entries, as a reader that knows only them does.
  cv::FileStorage storage(path, cv::FileStorage::READ);
  ColorFilter twelve;
  const std::pair<const char*, int ColorFilter::*> keys[] = {
      {"hH", &ColorFilter::hH}, {"hS", &ColorFilter::hS}, {"hV", &ColorFilter::hV},
      {"lH", &ColorFilter::lH}, {"lS", &ColorFilter::lS}, {"lV", &ColorFilter::lV},
      {"hR", &ColorFilter::hR}, {"hG", &ColorFilter::hG}, {"hB", &ColorFilter::hB},
      {"lR", &ColorFilter::lR}, {"lG", &ColorFilter::lG}, {"lB", &ColorFilter::lB}};
  for (const auto& [key, field] : keys) {
    storage[key] >> twelve.*field;
  }
  // The twelve keys do not carry the mode, so it is set by hand. For the comparison to hold,
  // withOneHueRange must leave hH2, lH2 and secondHue at the defaults that twelve still has.
  twelve.modeHSV = true;
  EXPECT_EQ(fieldsOf(twelve), fieldsOf(withOneHueRange(written)));
}

// Pixels of hue 2 and 177 (OpenCV's scale), both red, and of hue 90.
TEST(HueRanges, BothRangesPassTheirHuesAndTheFirstAloneOnlyItsOwn) {
  cv::Mat hsv(1, 3, CV_8UC3);
  hsv.at<cv::Vec3b>(0, 0) = {2, 200, 200};
  hsv.at<cv::Vec3b>(0, 1) = {177, 200, 200};
  hsv.at<cv::Vec3b>(0, 2) = {90, 200, 200};
  cv::Mat image;
  cv::cvtColor(hsv, image, cv::COLOR_HSV2BGR);
  cv::Mat back;
  cv::cvtColor(image, back, cv::COLOR_BGR2HSV);
  // 8-bit BGR rounds, so the hues are checked after the round trip: a 177 that came back as 174
  // would fall outside 175 to 179 and upset the cases below.
  ASSERT_EQ(back.at<cv::Vec3b>(0, 0)[0], 2);
  ASSERT_EQ(back.at<cv::Vec3b>(0, 1)[0], 177);

  const ColorFilter both = redFilter(true, 175, 179);
  const struct {
    const char* name;
    ColorFilter filter;
    std::vector<uchar> passing;
  } cases[] = {
      {"both ranges", both, {255, 255, 0}},
      {"the first range alone", withOneHueRange(both), {255, 0, 0}},
      {"a second range outside its S bounds",
       [&] {
         // The S bounds hold for both hue ranges: saturation 200 is under 201, so neither hue 2
         // nor hue 177 passes.
         ColorFilter f = both;
         f.lS = 201;
         return f;
       }(),
       {0, 0, 0}},
      {"a second range from 179 to 175 selects nothing", redFilter(true, 179, 175), {255, 0, 0}},
      {"a second range is not used in BGR mode",
       [&] {
         // The lower bounds of 255 lie above the upper blue 90 and green 140, so no pixel can pass
         // in BGR mode; a 255 in the mask would mean the hue ranges were used.
         ColorFilter f = both;
         f.modeHSV = false;
         f.lB = f.lG = f.lR = 255;
         return f;
       }(),
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat mask = thresholdColor(image, c.filter);
    EXPECT_EQ(std::vector<uchar>(mask.begin<uchar>(), mask.end<uchar>()), c.passing);
  }
}

TEST(HueRanges, AValueOfTheSecondRangeThatIsNotANumberIsRefusedByItsKey) {
  ScratchDir dir;
  const std::string path = dir.write("ColorDetecta.xml",
                                     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hH>9</hH>\n"
                                     "<hH2>abc</hH2>\n</opencv_storage>\n");
  ColorFilter filter;
  // lG is not in the file, so finding 42 afterwards shows that a refused load neither clears the
  // bound nor puts a default in it.
  filter.lG = 42;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(passed(loadColorFilter(filter, path)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR en " + path + ": hH2 vale \"abc\" y debe ser un numero entero\n" +
                fileHint(path, "colorpick") + "\n");
  EXPECT_EQ(filter.lG, 42);
}

}  // namespace

}  // namespace stereo
