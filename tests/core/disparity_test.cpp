/*
 * Follows the matcher settings from an XML file to a disparity image: loading, refusing unusable
 * counts, building OpenCV's StereoSGBM and converting its fixed-point result. Parameter files are
 * generated from key and value maps, and paramsByKey turns the loaded struct back into such a map,
 * so one comparison covers the ten fields. The two conversions get tiny maps with results worked
 * out by hand. The last test runs the chain on a texture with a known shift, using the sample
 * parameters.
 */
#include "disparity.hpp"

#include <climits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

const std::string kSampleParams = std::string(STEREO_SAMPLE_DATA_DIR) + "/ParametrosStereo.xml";

// A new matcher parameter needs an entry here and in kDistinct; without them the comparisons
// cannot notice that it is lost or mixed up.
std::map<std::string, int> paramsByKey(const StereoParams& p) {
  return {{"minDisparity", p.minDisparity},
          {"numDisparity", p.numDisparity},
          {"SADWindowSize", p.SADWindowSize},
          {"P1", p.P1},
          {"P2", p.P2},
          {"disp12MaxDiff", p.disp12MaxDiff},
          {"preFilterCap", p.preFilterCap},
          {"uniquenessRatio", p.uniquenessRatio},
          {"speckleWindow", p.speckleWindow},
          {"speckleRange", p.speckleRange}};
}

// The entry {"P1", 11} becomes <P1>11</P1>. Keys are written as they stand, so they must be valid
// XML element names.
std::string paramsXml(const std::map<std::string, int>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
  for (const auto& [key, value] : entries) {
    xml += "<" + key + ">" + std::to_string(value) + "</" + key + ">\n";
  }
  return xml + "</opencv_storage>\n";
}

// Every key with a value of its own, so that a key read into the wrong field shows.
const std::map<std::string, int> kDistinct = {{"minDisparity", -3},
                                              {"numDisparity", 5},
                                              {"SADWindowSize", 7},
                                              {"P1", 11},
                                              {"P2", 13},
                                              {"disp12MaxDiff", 17},
                                              {"preFilterCap", 19},
                                              {"uniquenessRatio", 23},
                                              {"speckleWindow", 29},
                                              {"speckleRange", 31}};

// leftOut has no effect when fileExists is false, because nothing is written then.
struct ParamsCase {
  std::string name;
  bool fileExists;
  std::vector<std::string> leftOut;
};

TEST(LoadStereoParams, ReadsEveryKeyAndGivesZeroForWhatIsMissing) {
  const std::vector<ParamsCase> cases = {
      {"all keys", true, {}},
      {"without P2", true, {"P2"}},
      {"without numDisparity and speckleRange", true, {"numDisparity", "speckleRange"}},
      {"no file", false, {}},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::map<std::string, int> written = kDistinct;
    for (const std::string& key : c.leftOut) {
      written.erase(key);
    }
    // dir.write() creates the file, while the other branch just names a path at which this test
    // has put nothing.
    const std::string path =
        c.fileExists ? dir.write("Params.xml", paramsXml(written)) : dir.file("none.xml");
    StereoParams params;
    params.P1 = 1234;  // replaced even when the file is missing

    testing::internal::CaptureStdout();
    // A missing file counts as success and prints nothing; the caller gets default parameters.
    EXPECT_TRUE(loadStereoParams(params, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The expectation starts from a default StereoParams and takes over the keys that were
    // written. In the case without P2, P1 is expected to be 11 while P2 keeps its default instead
    // of 13.
    std::map<std::string, int> expected = paramsByKey(StereoParams{});
    if (c.fileExists) {
      for (const auto& [key, value] : written) {
        expected[key] = value;
      }
    }
    EXPECT_EQ(paramsByKey(params), expected);
  }
}

// Unlike a missing file, an unreadable one is a failure, and it must leave the caller's parameters
// as they were: P1 still holds 1234 afterwards.
TEST(LoadStereoParams, RefusesAFileThatIsNotAStorageFile) {
  ScratchDir dir;
  const std::string path = dir.write("Params.xml", "<<< no es un fichero de parametros");
  StereoParams params;
  params.P1 = 1234;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadStereoParams(params, path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR al leer " + path +
                ": no es un fichero XML o YAML de OpenCV con los parametros del emparejador\n");
  EXPECT_EQ(params.P1, 1234);
}

TEST(CreateSgbm, PassesEveryParameterWithSixteenDisparitiesPerStepInModeHH) {
  ScratchDir dir;
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, dir.write("Params.xml", paramsXml(kDistinct))));
  const cv::Ptr<cv::StereoSGBM> sgbm = createSgbm(params);
  EXPECT_EQ(sgbm->getMinDisparity(), -3);
  // numDisparity counts steps of 16, so the 5 in the file gives 80. StereoSGBM needs a disparity
  // count divisible by 16, and this unit guarantees it.
  EXPECT_EQ(sgbm->getNumDisparities(), 80);
  EXPECT_EQ(sgbm->getBlockSize(), 7);
  EXPECT_EQ(sgbm->getP1(), 11);
  EXPECT_EQ(sgbm->getP2(), 13);
  EXPECT_EQ(sgbm->getDisp12MaxDiff(), 17);
  EXPECT_EQ(sgbm->getPreFilterCap(), 19);
  EXPECT_EQ(sgbm->getUniquenessRatio(), 23);
  EXPECT_EQ(sgbm->getSpeckleWindowSize(), 29);
  EXPECT_EQ(sgbm->getSpeckleRange(), 31);
  // The mode is fixed by createSgbm, as none of the keys in the file selects it.
  EXPECT_EQ(sgbm->getMode(), cv::StereoSGBM::MODE_HH);
}

struct RefusalCase {
  std::string name;
  int minDisparity;
  int numDisparity;
  std::string refusal;  // empty when accepted
};

TEST(SgbmRefusal, RefusesCountsTheMatcherCannotTake) {
  const std::string positive = " y debe ser un entero positivo (1 da 16 disparidades, 4 da 64)";
  // The limits are those of an int after multiplying by 16. 134217727 x 16 is 2147483632 and fits,
  // while 134217728 x 16 is 2^31 and does not. The sum with minDisparity has the same limit:
  // INT_MAX - 16 plus 16 is exactly INT_MAX and passes, one more is refused. The messages print
  // sums such as 2147483663, so the arithmetic has to be wider than a 32-bit int.
  const std::vector<RefusalCase> cases = {
      {"numDisparity 0", 0, 0, "numDisparity vale 0" + positive},
      {"numDisparity -1", 0, -1, "numDisparity vale -1" + positive},
      {"numDisparity INT_MIN", 0, INT_MIN, "numDisparity vale -2147483648" + positive},
      {"numDisparity 1", 0, 1, ""},
      {"numDisparity 4", 0, 4, ""},
      {"numDisparity 4 with a negative minDisparity", -64, 4, ""},
      {"largest count that fits in an int", 0, INT_MAX / 16, ""},
      {"count of 2^31", 0, 134217728,
       "numDisparity vale 134217728 y debe ser como mucho 134217727"},
      {"numDisparity INT_MAX", 0, INT_MAX,
       "numDisparity vale 2147483647 y debe ser como mucho 134217727"},
      {"minDisparity + count exactly INT_MAX", INT_MAX - 16, 1, ""},
      {"minDisparity + count past INT_MAX", INT_MAX - 15, 1,
       "minDisparity + 16 x numDisparity vale 2147483648 y debe ser como mucho 2147483647"},
      {"minDisparity INT_MAX", INT_MAX, 1,
       "minDisparity + 16 x numDisparity vale 2147483663 y debe ser como mucho 2147483647"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoParams params;
    params.minDisparity = c.minDisparity;
    params.numDisparity = c.numDisparity;
    // The refusal is returned as text and an empty string means accepted, so one field of the case
    // serves both outcomes.
    EXPECT_EQ(sgbmRefusal(params), c.refusal);

    testing::internal::CaptureStdout();
    // checkStereoParams must agree with sgbmRefusal on the same values, and it adds the file's
    // path in front of the reason when it prints.
    EXPECT_EQ(checkStereoParams(params, "../Data/P.xml"), c.refusal.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.refusal.empty() ? "" : "ERROR en ../Data/P.xml: " + c.refusal + "\n");
  }
}

// With equal minimum and maximum there is no range to stretch, and a scale of 255 / (max - min)
// would divide by zero. The result still has to be a valid 8-bit image of the same size.
TEST(ToDisplay, AConstantMapIsAllZero) {
  const cv::Mat disp(6, 9, CV_16S, cv::Scalar(80));
  cv::Mat disp8;
  toDisplay(disp, disp8);
  ASSERT_EQ(disp8.type(), CV_8UC1);
  ASSERT_EQ(disp8.size(), disp.size());
  EXPECT_EQ(cv::countNonZero(disp8), 0);
}

// The values span 256 units, from -16 to 240. The middle one gives (48 + 16) x 255 / 256 = 63.75,
// which rounds to 64.
TEST(ToDisplay, StretchesTheRangeToTheFullByte) {
  const cv::Mat disp = (cv::Mat_<short>(1, 3) << -16, 48, 240);
  cv::Mat disp8;
  toDisplay(disp, disp8);
  EXPECT_EQ(disp8.at<uchar>(0, 0), 0);
  EXPECT_EQ(disp8.at<uchar>(0, 1), 64);
  EXPECT_EQ(disp8.at<uchar>(0, 2), 255);
}

// StereoSGBM keeps four fractional bits, so 8 means half a pixel and 1 means 0.0625. Negative
// values keep their sign. Sixteenths are exact in a float, which is why plain equality works here.
TEST(ToPixels, DividesTheFixedPointBySixteen) {
  const cv::Mat disp = (cv::Mat_<short>(1, 5) << -16, 8, 0, 1, 1024);
  cv::Mat pixels;
  toPixels(disp, pixels);
  ASSERT_EQ(pixels.type(), CV_32FC1);
  EXPECT_EQ(pixels.at<float>(0, 0), -1.0f);
  EXPECT_EQ(pixels.at<float>(0, 1), 0.5f);
  EXPECT_EQ(pixels.at<float>(0, 2), 0.0f);
  EXPECT_EQ(pixels.at<float>(0, 3), 0.0625f);
  EXPECT_EQ(pixels.at<float>(0, 4), 64.0f);
}

// A random texture seen by the right camera 7 px further left: every point of the interior has
// disparity 7 with the sample parameters.
TEST(SemiGlobalMatcher, FindsTheShiftOfARandomTexture) {
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, kSampleParams));
  ASSERT_TRUE(sgbmRefusal(params).empty());
  constexpr int kShift = 7;
  // The extra 7 columns let both views be cut from one texture without padding. Column x of the
  // left view is column x of wide, and column x of the right view is column x + 7, so a left pixel
  // at 100 is found at 93 on the right.
  cv::Mat wide(240, 320 + kShift, CV_8UC3);
  // The fixed seed gives the same texture on every run, so a failure can be repeated.
  cv::RNG(1234).fill(wide, cv::RNG::UNIFORM, 0, 256);
  // clone() gives each view its own pixels instead of a window into wide.
  const cv::Mat left = wide.colRange(0, 320).clone();
  const cv::Mat right = wide.colRange(kShift, kShift + 320).clone();

  cv::Mat disp, pixels;
  createSgbm(params)->compute(left, right, disp);
  ASSERT_EQ(disp.type(), CV_16SC1);
  toPixels(disp, pixels);

  // The matcher has no answer in the first minDisparity + 16 x numDisparity columns, and the
  // block needs a margin of half its size.
  const int margin = params.SADWindowSize;
  // The width loses the unmatched columns and a margin on both sides. With minDisparity 0,
  // numDisparity 4 and a window of 5, the rectangle would start at column 69, be 320 - 64 - 10 =
  // 246 wide and end before column 315. Larger sample parameters shrink it, and they must leave a
  // positive width.
  const cv::Rect interior(params.minDisparity + 16 * params.numDisparity + margin, margin,
                          320 - (params.minDisparity + 16 * params.numDisparity) - 2 * margin,
                          240 - 2 * margin);
  const cv::Mat inside = pixels(interior);
  // The comparison makes a mask that is nonzero where a pixel is not exactly 7, so a count of 0
  // allows no exception. Fixed point holds 7 as 112, without rounding.
  EXPECT_EQ(cv::countNonZero(inside != static_cast<float>(kShift)), 0);
}

}  // namespace
