/*
 * Checks the steps from a file of colour bounds to a cleaned mask: loading the bounds,
 * thresholding an image with them, joining two masks into one picture and removing specks and
 * pinholes. The loading tests write a small XML file into a scratch directory, capture stdout
 * around the load, and compare both the printed text and the filter left behind. The thresholding
 * tests build their filters in memory instead, so they do not depend on the reader. The cleaning
 * test takes its element from makeElement, whose shape is checked separately just before it.
 */
#include "stereo/measure/color_mask.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "scratch.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/file_hint.hpp"

namespace stereo {

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// Writes the entries in the order given; an empty list gives a valid storage file with no keys in
// it.
std::string colorXml(const Entries& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
  for (const auto& [key, value] : entries) {
    xml += "<" + key + ">" + std::to_string(value) + "</" + key + ">\n";
  }
  return xml + "</opencv_storage>\n";
}

// Keyed by the names used in the file, so a test can lay its entries over the defaults and compare
// the result in one go. The mode and the second hue range are not part of the map.
std::map<std::string, int> boundsByKey(const ColorFilter& f) {
  return {{"hH", f.hH}, {"hS", f.hS}, {"hV", f.hV}, {"lH", f.lH}, {"lS", f.lS}, {"lV", f.lV},
          {"hR", f.hR}, {"hG", f.hG}, {"hB", f.hB}, {"lR", f.lR}, {"lG", f.lG}, {"lB", f.lB}};
}

// With fileExists false the entries are not written anywhere and the load gets a path to a file
// that was not created.
struct ModeCase {
  std::string name;
  bool fileExists;
  Entries entries;
  bool expectHSV;
};

// A missing file is not a refusal: the load succeeds, prints nothing and leaves the default bounds
// in BGR mode, just as a file without keys does.
TEST(LoadColorFilter, ReadsTheBoundsAndChoosesHsvOnlyWhenAnHsvBoundIsSet) {
  const Entries bgrOnly = {{"hR", 200}, {"hG", 150}, {"hB", 100},
                           {"lR", 20},  {"lG", 15},  {"lB", 10}};
  // Twelve different values, so a bound read from another bound's key shows up.
  const Entries all = {{"hH", 1}, {"hS", 2}, {"hV", 3}, {"lH", 4},  {"lS", 5},  {"lV", 6},
                       {"hR", 7}, {"hG", 8}, {"hB", 9}, {"lR", 10}, {"lG", 11}, {"lB", 12}};
  std::vector<ModeCase> cases = {
      {"no file", false, {}, false},
      {"file without keys", true, {}, false},
      {"only BGR set", true, bgrOnly, false},
      {"all set", true, all, true},
  };
  // Each HSV key alone, with the value 1, must be enough to switch the mode.
  for (const std::string key : {"hH", "hS", "hV", "lH", "lS", "lV"}) {
    cases.push_back({"only " + key + " set", true, {{key, 1}}, true});
  }

  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path =
        c.fileExists ? dir.write("ColorDetecta.xml", colorXml(c.entries)) : dir.file("none.xml");
    ColorFilter filter;
    filter.hH = 99;  // whatever the filter held before must be replaced
    filter.modeHSV = true;

    testing::internal::CaptureStdout();
    const bool loaded = passed(loadColorFilter(filter, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(loaded);
    EXPECT_EQ(filter.modeHSV, c.expectHSV);
    // Keys absent from the file are expected at their defaults, so the 99 put in hH above must be
    // gone even when the file sets only BGR bounds.
    std::map<std::string, int> expected = boundsByKey(ColorFilter{});
    for (const auto& [key, value] : c.entries) {
      expected[key] = value;
    }
    EXPECT_EQ(boundsByKey(filter), expected);
  }
}

// Unlike a missing file, one that exists but cannot be parsed is refused, and the caller's filter
// keeps its values.
TEST(LoadColorFilter, RefusesAFileThatIsNotAStorageFile) {
  ScratchDir dir;
  const std::string path = dir.write("ColorDetecta.xml", "esto no es XML\n<<<\n");
  ColorFilter filter;
  filter.lG = 42;

  testing::internal::CaptureStdout();
  const bool loaded = passed(loadColorFilter(filter, path));
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(loaded);
  EXPECT_EQ(printed, "ERROR al leer " + path +
                         ": no es un fichero XML de OpenCV con los limites de color\n" +
                         fileHint(path, "colorpick") + "\n");
  EXPECT_EQ(filter.lG, 42);
}

struct BadValueCase {
  std::string name;
  std::string elements;  // inside <opencv_storage>
  std::string fault;     // after "ERROR en PATH: "
};

// The bounds share the matcher parameters' reader: a value is the number written or a line that
// names the key and the value as written.
TEST(LoadColorFilter, SaysWhatIsWrongWithAValueAsWritten) {
  // Each value is one a looser reader would take: 200.5 could be cut to 200, and 4294967300 is
  // 2^32 + 4, which kept to 32 bits becomes 4, a plausible bound. The out-of-range number is
  // reported without quotes, the values that are not integers with them.
  const std::vector<BadValueCase> cases = {
      {"text", "<hH>abc</hH>", "hH vale \"abc\" y debe ser un numero entero"},
      {"exponent", "<lS>1e20</lS>", "lS vale \"1e20\" y debe ser un numero entero"},
      {"fraction", "<hR>200.5</hR>", "hR vale \"200.5\" y debe ser un numero entero"},
      {"2^32 + 4", "<lB>4294967300</lB>",
       "lB vale 4294967300 y esta fuera del rango de un entero (-2147483648 a 2147483647)"},
  };
  for (const BadValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path =
        dir.write("ColorDetecta.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + c.elements +
                                          "\n</opencv_storage>\n");
    ColorFilter filter;
    filter.lG = 42;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(passed(loadColorFilter(filter, path)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR en " + path + ": " + c.fault + "\n" + fileHint(path, "colorpick") + "\n");
    EXPECT_EQ(filter.lG, 42);
  }
}

ColorFilter hsvFilter(cv::Vec3i low, cv::Vec3i high) {
  ColorFilter f;
  f.lH = low[0], f.lS = low[1], f.lV = low[2];
  f.hH = high[0], f.hS = high[1], f.hV = high[2];
  f.modeHSV = true;
  return f;
}

// The vectors are in OpenCV's channel order, blue first. The mode is left at its default, which
// has to be BGR for the cases that use this.
ColorFilter bgrFilter(cv::Vec3i lowBgr, cv::Vec3i highBgr) {
  ColorFilter f;
  f.lB = lowBgr[0], f.lG = lowBgr[1], f.lR = lowBgr[2];
  f.hB = highBgr[0], f.hG = highBgr[1], f.hR = highBgr[2];
  return f;
}

struct PixelCase {
  std::string name;
  ColorFilter filter;
  cv::Vec3b bgr;
  bool selected;
};

// Pixels with well-known 8-bit HSV values: pure green is (60, 255, 255), mid grey (0, 0, 128).
TEST(ThresholdColor, BoundsAreInclusiveInBothModes) {
  const cv::Vec3b green(0, 255, 0);
  const cv::Vec3b grey(128, 128, 128);
  const cv::Vec3b bgr(10, 20, 30);
  // Most failing cases miss by a single step, such as hue 60 against an upper bound of 59 or a
  // lower one of 61, so an exclusive comparison or a bound off by one is caught. The two pure red
  // cases against BGR bounds catch swapped channels.
  const std::vector<PixelCase> cases = {
      {"HSV on every bound", hsvFilter({60, 255, 255}, {60, 255, 255}), green, true},
      {"HSV hue above upper", hsvFilter({59, 0, 0}, {59, 255, 255}), green, false},
      {"HSV hue below lower", hsvFilter({61, 0, 0}, {179, 255, 255}), green, false},
      {"HSV on the lower S and V", hsvFilter({0, 0, 128}, {0, 10, 200}), grey, true},
      {"HSV saturation below lower", hsvFilter({0, 1, 0}, {179, 255, 255}), grey, false},
      {"HSV value above upper", hsvFilter({0, 0, 0}, {179, 255, 127}), grey, false},
      {"HSV value below lower", hsvFilter({0, 0, 129}, {179, 255, 255}), grey, false},
      {"BGR on every bound", bgrFilter({10, 20, 30}, {10, 20, 30}), bgr, true},
      {"BGR blue above upper", bgrFilter({0, 0, 0}, {9, 255, 255}), bgr, false},
      {"BGR green below lower", bgrFilter({0, 21, 0}, {255, 255, 255}), bgr, false},
      {"BGR red above upper", bgrFilter({0, 0, 0}, {255, 255, 29}), bgr, false},
      {"BGR red below lower", bgrFilter({0, 0, 31}, {255, 255, 255}), bgr, false},
      {"pure red passes the red bounds", bgrFilter({0, 0, 255}, {0, 0, 255}), {0, 0, 255}, true},
      {"pure red fails the blue bounds", bgrFilter({255, 0, 0}, {255, 0, 0}), {0, 0, 255}, false},
      {"hue range 170..10 does not wrap to red",
       hsvFilter({170, 0, 0}, {10, 255, 255}),
       {0, 0, 255},
       false},
      {"red is hue 0", hsvFilter({0, 255, 255}, {0, 255, 255}), {0, 0, 255}, true},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image(3, 4, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2]));
    const cv::Mat mask = thresholdColor(image, c.filter);
    ASSERT_EQ(mask.type(), CV_8UC1);
    ASSERT_EQ(mask.size(), image.size());
    // The image is one colour, so all 12 pixels must agree, and a selected pixel must be exactly
    // 255, not just nonzero.
    EXPECT_EQ(cv::countNonZero(mask == (c.selected ? 255 : 0)), image.total());
  }
}

// The other two channels are wide open, so the inverted one alone has to empty the mask; swapping
// the bounds into order would let random pixels through.
TEST(ThresholdColor, LowerAboveUpperSelectsNothing) {
  cv::Mat image(64, 64, CV_8UC3);
  cv::randu(image, 0, 256);
  const std::vector<std::pair<std::string, ColorFilter>> cases = {
      {"HSV hue", hsvFilter({100, 0, 0}, {50, 255, 255})},
      {"HSV saturation", hsvFilter({0, 200, 0}, {179, 100, 255})},
      {"BGR green", bgrFilter({0, 200, 0}, {255, 100, 255})},
  };
  for (const auto& [name, filter] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cv::countNonZero(thresholdColor(image, filter)), 0);
  }
}

struct SizeCase {
  std::string name;
  cv::Size first;   // width x height
  cv::Size second;  // width x height
};

// The masks are aligned at the top and the shorter one is padded with 0 below: 50x100 beside
// 70x120 gives 120x120, with rows 100 to 119 of the first 50 columns cleared. An empty mask takes
// no columns, so the other fills the whole result.
TEST(SideBySide, PlacesTheFirstMaskLeftAndTheSecondRightAndClearsTheRest) {
  const std::vector<SizeCase> cases = {
      {"two 640x480 masks", {640, 480}, {640, 480}},
      {"second taller", {50, 100}, {70, 120}},
      {"first taller", {70, 120}, {50, 100}},
      {"first empty", {0, 0}, {30, 20}},
      {"second empty", {30, 20}, {0, 0}},
  };
  cv::RNG rng(7);
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Random masks without a single zero, so a pixel copied to the wrong place or a part left
    // uncleared shows up.
    cv::Mat first(c.first, CV_8UC1), second(c.second, CV_8UC1);
    for (cv::Mat* mask : {&first, &second}) {
      if (!mask->empty()) {
        rng.fill(*mask, cv::RNG::UNIFORM, 1, 256);
      }
    }

    const cv::Mat composite = sideBySide(first, second);

    ASSERT_EQ(composite.type(), CV_8UC1);
    ASSERT_EQ(composite.cols, c.first.width + c.second.width);
    ASSERT_EQ(composite.rows, std::max(c.first.height, c.second.height));
    cv::Mat expected = cv::Mat::zeros(composite.size(), CV_8UC1);
    for (int y = 0; y < first.rows; ++y) {
      for (int x = 0; x < first.cols; ++x) {
        expected.at<uchar>(y, x) = first.at<uchar>(y, x);
      }
    }
    for (int y = 0; y < second.rows; ++y) {
      for (int x = 0; x < second.cols; ++x) {
        expected.at<uchar>(y, x + first.cols) = second.at<uchar>(y, x);
      }
    }
    // The infinity norm is the largest difference at a single pixel, so 0 means the two are
    // identical.
    EXPECT_EQ(cv::norm(composite, expected, cv::NORM_INF), 0.0);
  }
  // The usual masks: the second one starts at column 640.
  cv::Mat left = cv::Mat::zeros(480, 640, CV_8UC1), right = cv::Mat::zeros(480, 640, CV_8UC1);
  left.at<uchar>(17, 3) = 255;
  right.at<uchar>(17, 3) = 128;
  const cv::Mat composite = sideBySide(left, right);
  EXPECT_EQ(composite.at<uchar>(17, 3), 255);
  // Column 3 of the second mask lands at 640 + 3 = 643, and its 128 is copied as it is, not turned
  // into 255.
  EXPECT_EQ(composite.at<uchar>(17, 643), 128);
  EXPECT_EQ(cv::countNonZero(composite), 2);
}

// At this size the ellipse is a cross: a pixel's four direct neighbours count and its diagonal
// ones do not.
TEST(MakeElement, IsTheThreeByThreeEllipse) {
  const cv::Mat element = makeElement();
  const cv::Mat cross = (cv::Mat_<uchar>(3, 3) << 0, 1, 0, 1, 1, 1, 0, 1, 0);
  ASSERT_EQ(element.type(), CV_8UC1);
  ASSERT_EQ(element.size(), cv::Size(3, 3));
  EXPECT_EQ(cv::norm(element, cross, cv::NORM_INF), 0.0);
}

struct CleanCase {
  std::string name;
  cv::Mat mask;
  cv::Mat expected;
};

TEST(CleanMask, RemovesSpecksFillsPinholesAndKeepsTheBorder) {
  const cv::Mat white(12, 16, CV_8UC1, cv::Scalar(255));
  const cv::Mat black = cv::Mat::zeros(12, 16, CV_8UC1);
  cv::Mat speck = black.clone();
  speck.at<uchar>(5, 7) = 255;
  cv::Mat pinhole = white.clone();
  pinhole.at<uchar>(5, 7) = 0;
  // A strip two pixels wide does not survive the opening inside the image, but along the border
  // the outside counts as set.
  cv::Mat stripAlongBorders = black.clone();
  // Eroding with the cross keeps column 0, whose outside neighbour counts as set and whose right
  // neighbour is 255, but clears column 1, which touches the 0 in column 2. Dilating column 0 then
  // brings column 1 back. In the strip inside, columns 6 and 7 each touch a 0, so nothing is left
  // to grow from.
  stripAlongBorders.colRange(0, 2).setTo(255);
  stripAlongBorders.colRange(14, 16).setTo(255);
  cv::Mat stripAlongTopAndBottom = black.clone();
  stripAlongTopAndBottom.rowRange(0, 2).setTo(255);
  stripAlongTopAndBottom.rowRange(10, 12).setTo(255);
  cv::Mat stripInside = black.clone();
  stripInside.colRange(6, 8).setTo(255);
  // Copies of a cv::Mat share their pixels and cleanMask writes in place. Where mask and expected
  // are the same picture the mask is therefore a clone; otherwise expected would change with it
  // and the comparison could not fail.
  const std::vector<CleanCase> cases = {
      {"all 255 unchanged", white.clone(), white},
      {"all 0 unchanged", black.clone(), black},
      {"lone 255 removed", speck, black},
      {"lone 0 filled", pinhole, white},
      {"strips along the left and right border kept", stripAlongBorders.clone(), stripAlongBorders},
      {"strips along the top and bottom border kept", stripAlongTopAndBottom.clone(),
       stripAlongTopAndBottom},
      {"the same strip inside removed", stripInside, black},
  };
  const cv::Mat element = makeElement();
  for (CleanCase c : cases) {
    SCOPED_TRACE(c.name);
    // A result written to a newly allocated buffer would change this pointer, even with the right
    // pixels in it.
    const uchar* before = c.mask.data;
    cleanMask(c.mask, element);
    EXPECT_EQ(c.mask.data, before) << "cleaned in place";
    EXPECT_EQ(cv::norm(c.mask, c.expected, cv::NORM_INF), 0.0);
  }
}

}  // namespace

}  // namespace stereo
