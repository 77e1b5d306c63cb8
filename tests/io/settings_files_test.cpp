/*
 * Writes the matcher settings and the colour bounds to files in a scratch folder and reads them
 * back, so that writer and loader are held to the same keys. Both writers return an empty string
 * on success and both loaders return true; each test asserts this before comparing fields, since a
 * failed step would leave nothing worth comparing. Each comparison is made on a newly declared
 * object that the loader has filled.
 */
#include <string>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

// Each field a value of its own, negative where the matcher allows it, so that a key written
// under the wrong name or read into the wrong field shows.
TEST(SettingsFiles, MatcherSettingsReadBackAsWritten) {
  const ScratchDir dir;
  // Positional, so the values must follow the order of the struct's fields: the third, 7, is
  // SADWindowSize and the last is the mode.
  const StereoParams written{-3, 5, 7, 11, 13, -1, 19, 23, 29, 31, cv::StereoSGBM::MODE_SGBM_3WAY};
  for (const std::string name : {"ParametrosStereo.xml", "ParametrosStereo.yml"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(writeStereoParams(written, dir.file(name), "comentario"), "");
    StereoParams read;
    ASSERT_TRUE(loadStereoParams(read, dir.file(name)));
    EXPECT_EQ(read.minDisparity, -3);
    EXPECT_EQ(read.numDisparity, 5);
    EXPECT_EQ(read.SADWindowSize, 7);
    EXPECT_EQ(read.P1, 11);
    EXPECT_EQ(read.P2, 13);
    EXPECT_EQ(read.disp12MaxDiff, -1);
    EXPECT_EQ(read.preFilterCap, 19);
    EXPECT_EQ(read.uniquenessRatio, 23);
    EXPECT_EQ(read.speckleWindow, 29);
    EXPECT_EQ(read.speckleRange, 31);
    EXPECT_EQ(read.mode, cv::StereoSGBM::MODE_SGBM_3WAY);
  }
}

TEST(SettingsFiles, ColourBoundsReadBackAsWrittenInEitherMode) {
  struct Case {
    std::string name;
    ColorFilter filter;
    bool modeHSV;
  };
  ColorFilter hsv;
  hsv.hH = 10, hsv.hS = 250, hsv.hV = 240, hsv.lH = 1, hsv.lS = 90, hsv.lV = 60;
  hsv.hR = 200, hsv.hG = 50, hsv.hB = 40, hsv.lR = 120, hsv.lG = 2, hsv.lB = 3;
  ColorFilter bgr;
  bgr.hR = 255, bgr.hG = 70, bgr.hB = 60, bgr.lR = 130, bgr.lG = 4, bgr.lB = 5;
  const ScratchDir dir;
  for (const Case& c : {Case{"HSV bounds", hsv, true}, Case{"BGR bounds", bgr, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name + ".xml");
    ASSERT_EQ(writeColorFilter(c.filter, path), "");
    ColorFilter read;
    ASSERT_TRUE(loadColorFilter(read, path));
    EXPECT_EQ(read.modeHSV, c.modeHSV);
    // Twelve bounds are compared in either mode, so those of the colour space not in use must
    // survive as well. Both arrays keep one order: key 6 is hR in each.
    const int expected[] = {c.filter.hH, c.filter.hS, c.filter.hV, c.filter.lH,
                            c.filter.lS, c.filter.lV, c.filter.hR, c.filter.hG,
                            c.filter.hB, c.filter.lR, c.filter.lG, c.filter.lB};
    const int actual[] = {read.hH, read.hS, read.hV, read.lH, read.lS, read.lV,
                          read.hR, read.hG, read.hB, read.lR, read.lG, read.lB};
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(actual[i], expected[i]) << "key " << i;
    }
  }
}

}  // namespace

}  // namespace stereo
