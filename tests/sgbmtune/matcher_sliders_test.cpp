// The sliders of "Parametros SGBM": positions and values, the ranges that follow the image and the
// file, and the settings that must never reach the matcher, checked against the matcher itself in
// processes of their own.

#include "sgbmtune/matcher_sliders.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

const cv::Size kVga(640, 480);

// The repository's Data/ParametrosStereo.xml.
StereoParams shippedParams() {
  return StereoParams{0, 4, 5, 600, 2400, 1, 31, 10, 100, 2};
}

const MatcherSlider& sliderOf(const std::vector<MatcherSlider>& sliders, const std::string& key) {
  const auto found = std::find_if(sliders.begin(), sliders.end(),
                                  [&](const MatcherSlider& s) { return key == s.key; });
  if (found == sliders.end()) {
    throw std::runtime_error("no slider for " + key);
  }
  return *found;
}

TEST(MatcherSliders, EveryPositionOfEverySliderGivesItsOwnValueAndComesBack) {
  const std::vector<MatcherSlider> sliders = matcherSliders(kVga, shippedParams());
  ASSERT_EQ(sliders.size(), 10u);
  for (std::size_t k = 0; k < sliders.size(); ++k) {
    SCOPED_TRACE(sliders[k].key);
    ASSERT_LT(sliders[k].lowestPosition, sliders[k].highestPosition);
    std::vector<int> positions = positionsOf(sliders, shippedParams());
    for (int position = sliders[k].lowestPosition; position <= sliders[k].highestPosition;
         ++position) {
      positions[k] = position;
      const StereoParams params = paramsAt(sliders, positions);
      ASSERT_EQ(positionsOf(sliders, params), positions) << "position " << position;
      if (sliders[k].scale == SliderScale::kOddBlock) {
        ASSERT_EQ(params.SADWindowSize % 2, 1) << "position " << position;
      }
    }
  }
  EXPECT_TRUE(
      sameParams(paramsAt(sliders, positionsOf(sliders, shippedParams())), shippedParams()));
}

// The ranges follow the image: the disparity range reaches exactly the width, negative values are
// reachable where they mean something, and the block size reaches one size the matcher must not
// get, while the size just below it is accepted.
TEST(MatcherSliders, RangesFollowTheImageAndTheBlockSliderEndsOnARefusedSize) {
  for (const cv::Size size : {kVga, cv::Size(320, 240), cv::Size(1280, 720), cv::Size(480, 640)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::vector<MatcherSlider> sliders = matcherSliders(size, shippedParams());
    const MatcherSlider& numDisparity = sliderOf(sliders, "numDisparity");
    EXPECT_EQ(valueAt(numDisparity, numDisparity.highestPosition) * 16, size.width);
    EXPECT_EQ(valueAt(numDisparity, numDisparity.lowestPosition), 1);
    EXPECT_LT(valueAt(sliderOf(sliders, "minDisparity"),
                      sliderOf(sliders, "minDisparity").lowestPosition),
              0);
    const MatcherSlider& disp12 = sliderOf(sliders, "disp12MaxDiff");
    EXPECT_EQ(valueAt(disp12, disp12.lowestPosition), -1);

    const MatcherSlider& block = sliderOf(sliders, "SADWindowSize");
    StereoParams params = shippedParams();
    params.SADWindowSize = valueAt(block, block.highestPosition);
    EXPECT_GT(params.SADWindowSize, std::min(size.width, size.height));
    EXPECT_NE(tuningRefusal(params, size), "");
    params.SADWindowSize = valueAt(block, block.highestPosition - 1);
    EXPECT_EQ(tuningRefusal(params, size), "");
    EXPECT_EQ(valueAt(block, block.lowestPosition), 1);
  }
}

// A file value outside a slider's range widens the range, so that the sliders start on exactly
// the file's settings; a block size the slider cannot show starts on the one the matcher uses.
TEST(MatcherSliders, StartOnTheFilesValuesOutsideTheirRanges) {
  struct Case {
    const char* name;
    int StereoParams::*field;
    int fileValue;
    int shownValue;
  };
  const Case cases[] = {
      {"P2 above its range", &StereoParams::P2, 50000, 50000},
      {"P1 above its range", &StereoParams::P1, 9000, 9000},
      {"minDisparity below its range", &StereoParams::minDisparity, -300, -300},
      {"disp12MaxDiff below -1", &StereoParams::disp12MaxDiff, -5, -5},
      {"speckleWindow above its range", &StereoParams::speckleWindow, 5000, 5000},
      {"preFilterCap above 127", &StereoParams::preFilterCap, 200, 200},
      {"even block size", &StereoParams::SADWindowSize, 4, 5},
      {"block size 0, the matcher's 5", &StereoParams::SADWindowSize, 0, 5},
      {"negative block size, the matcher's 5", &StereoParams::SADWindowSize, -3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StereoParams file = shippedParams();
    file.*c.field = c.fileValue;
    const std::vector<MatcherSlider> sliders = matcherSliders(kVga, file);
    const std::vector<int> positions = positionsOf(sliders, file);
    for (std::size_t k = 0; k < sliders.size(); ++k) {
      EXPECT_GE(positions[k], sliders[k].lowestPosition) << sliders[k].key;
      EXPECT_LE(positions[k], sliders[k].highestPosition) << sliders[k].key;
    }
    StereoParams shown = file;
    shown.*c.field = c.shownValue;
    EXPECT_TRUE(sameParams(paramsAt(sliders, positions), shown))
        << describeParams(paramsAt(sliders, positions));
  }
}

// What effectiveBlockSize says the matcher does with a block size, checked on the matcher's map.
TEST(MatcherSliders, BlockSizeShownGivesTheSameMapAsTheFilesValue) {
  cv::RNG random(3);
  cv::Mat coarse(60, 80, CV_8UC3);
  random.fill(coarse, cv::RNG::UNIFORM, 0, 256);
  cv::Mat left;
  cv::resize(coarse, left, cv::Size(320, 240), 0, 0, cv::INTER_LINEAR);
  cv::Mat right = cv::Mat::zeros(left.size(), left.type());
  left.colRange(8, left.cols).copyTo(right.colRange(0, right.cols - 8));
  for (int fileValue : {-3, 0, 2, 4, 6, 10}) {
    SCOPED_TRACE("SADWindowSize " + std::to_string(fileValue));
    StereoParams file = shippedParams();
    file.SADWindowSize = fileValue;
    StereoParams shown = file;
    shown.SADWindowSize = effectiveBlockSize(fileValue);
    EXPECT_EQ(shown.SADWindowSize % 2, 1);
    cv::Mat fromFile, fromSlider;
    createSgbm(file)->compute(left, right, fromFile);
    createSgbm(shown)->compute(left, right, fromSlider);
    EXPECT_EQ(cv::norm(fromFile, fromSlider, cv::NORM_INF), 0.0);
  }
}

TEST(TuningRefusal, NamesWhatTheMatcherCannotUse) {
  struct Case {
    const char* name;
    StereoParams params;
    cv::Size size;
    const char* refusal;  // a part of the message; "" for accepted settings
  };
  const StereoParams shipped = shippedParams();
  const auto with = [&](int minDisparity, int numDisparity, int block) {
    StereoParams params = shipped;
    params.minDisparity = minDisparity;
    params.numDisparity = numDisparity;
    params.SADWindowSize = block;
    return params;
  };
  const auto census = [&](int block) {
    StereoParams params = with(0, 4, block);
    params.mode = kCensusMode;
    return params;
  };
  const Case cases[] = {
      {"the shipped settings", shipped, kVga, ""},
      {"no disparity range (the core's refusal)", with(0, 0, 5), kVga, "numDisparity vale 0"},
      {"block taller than the image", with(0, 4, 481), kVga, "no cabe en la imagen de 640x480"},
      {"even block whose odd size is taller than the image", with(0, 4, 480), kVga,
       "(el emparejador usa 481)"},
      {"largest block that fits", with(0, 4, 479), kVga, ""},
      {"block that crashes the matcher", with(0, 4, 30001), kVga, "no cabe"},
      {"block that fits the image but not a small one", with(0, 4, 241), cv::Size(320, 240),
       "no cabe en la imagen de 320x240"},
      {"half block below 16 searched columns", with(96, 33, 31), kVga, ""},
      {"half block as wide as 16 searched columns", with(96, 33, 33), kVga,
       "solo se busca en 16 columnas"},
      {"largest block on 16 columns with minDisparity 0", with(0, 39, 31), kVga, ""},
      {"one step more on 16 columns", with(0, 39, 33), kVga, "hasta 31"},
      {"largest block on 128 columns left by a negative minDisparity", with(-128, 32, 255), kVga,
       ""},
      {"one step more on those 128 columns", with(-128, 32, 257), kVga,
       "solo se busca en 128 columnas"},
      {"no column searched: nothing to read", with(0, 40, 479), kVga, ""},
      {"minDisparity past the width", with(700, 4, 479), kVga, ""},
      {"census, largest block it compares", census(9), kVga, ""},
      {"census, one size more", census(11), kVga,
       "SADWindowSize vale 11 y con mode CENSUS el emparejador solo compara bloques impares de 3 "
       "a 9"},
      {"census, an even block from the file", census(4), kVga, "SADWindowSize vale 4 y con mode"},
      {"census, block 0 from the file", census(0), kVga, "SADWindowSize vale 0 y con mode"},
      {"census, a negative block", census(-1), kVga, "SADWindowSize vale -1 y con mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = tuningRefusal(c.params, c.size);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
}

// In mode CENSUS the blocks refused are exactly those the census matcher would not compare as
// given (it takes them as another block), and every block accepted is matched without a throw.
TEST(TuningRefusal, CensusBlocksRefusedAreThoseItsMatcherDoesNotCompare) {
  cv::Mat left(120, 160, CV_8UC3);
  cv::randu(left, 0, 256);
  cv::Mat right;
  cv::copyMakeBorder(left.colRange(8, left.cols), right, 0, 0, 0, 8, cv::BORDER_REPLICATE);
  StereoParams params = shippedParams();
  params.mode = kCensusMode;
  for (int block = -1; block <= 13; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    params.SADWindowSize = block;
    const bool refused = !tuningRefusal(params, left.size()).empty();
    EXPECT_EQ(refused, censusBlockSize(block) != block);
    if (!refused) {
      cv::Mat disp;
      EXPECT_NO_THROW(createSgbmInMode(params)->compute(left, right, disp));
      EXPECT_GT(cv::countNonZero(disp > 0), 0);
    }
  }
}

// The experiment behind tuningRefusal, repeated on every build: settings across the sliders'
// ranges, above all at the edge of what is refused, run through the matcher in a process of
// their own. Whatever tuningRefusal accepts must compute and end normally.
class MatcherInAChildProcess : public ::testing::Test {
 protected:
  static e2e::Completed probe(const StereoParams& p) {
    e2e::Launch launch;
    launch.program = e2e::binPath("matcher_probe");
    for (int value : {p.minDisparity, p.numDisparity, p.SADWindowSize, p.P1, p.P2, p.disp12MaxDiff,
                      p.preFilterCap, p.uniquenessRatio, p.speckleWindow, p.speckleRange}) {
      launch.args.push_back(std::to_string(value));
    }
    return e2e::run(launch, 120);
  }
};

TEST_F(MatcherInAChildProcess, EverySettingAcceptedComputesAtTheEdgesOfTheRanges) {
  std::vector<StereoParams> settings;
  const StereoParams shipped = shippedParams();
  // For disparity ranges that leave many, few and no columns searched, the largest block
  // accepted: one step short of what is refused.
  for (int minDisparity : {-128, 0, 96}) {
    for (int numDisparity : {1, 4, 31, 33, 39, 40}) {
      StereoParams params = shipped;
      params.minDisparity = minDisparity;
      params.numDisparity = numDisparity;
      int largest = 1;
      for (int block = 1; block <= 481; block += 2) {
        params.SADWindowSize = block;
        if (tuningRefusal(params, kVga).empty()) {
          largest = block;
        }
      }
      params.SADWindowSize = largest;
      settings.push_back(params);
    }
  }
  // The other seven keys all at the lowest ends of their sliders, then all at the highest, with
  // the smallest block.
  const std::vector<MatcherSlider> sliders = matcherSliders(kVga, shipped);
  for (const bool highest : {false, true}) {
    StereoParams params = shipped;
    params.SADWindowSize = 1;
    for (const MatcherSlider& slider : sliders) {
      if (slider.field != &StereoParams::minDisparity &&
          slider.field != &StereoParams::numDisparity &&
          slider.field != &StereoParams::SADWindowSize) {
        params.*slider.field =
            valueAt(slider, highest ? slider.highestPosition : slider.lowestPosition);
      }
    }
    settings.push_back(params);
  }
  for (const StereoParams& params : settings) {
    SCOPED_TRACE(describeParams(params));
    ASSERT_EQ(tuningRefusal(params, kVga), "");
    const e2e::Completed done = probe(params);
    ASSERT_TRUE(done.status.has_value()) << "still running at the deadline";
    EXPECT_EQ(*done.status, 0) << done.out << done.err;
    EXPECT_EQ(done.out.rfind("ok ", 0), 0u) << done.out;
  }
}

}  // namespace

}  // namespace stereo
