// The report of what the rig can measure: which disparities it assumes the matcher searches, and
// figures that follow from Q as Z = f B / d.

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereocalib/range_report.hpp"

namespace stereo {

namespace {

// One row of the table: the settings text to write and the search expected from it. Both
// disparities are inclusive, so `largest` is the first plus the count minus one.
struct SearchCase {
  const char* name;
  const char* fileContent;  // nullptr: no file
  int first;
  int largest;
  const char* sourcePart;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SearchCase.
void PrintTo(const SearchCase& c, std::ostream* out) {
  *out << c.name;
}

const char* const kSampleParams = R"(<?xml version="1.0"?>
<opencv_storage>
<minDisparity>0</minDisparity><numDisparity>4</numDisparity><SADWindowSize>5</SADWindowSize>
<P1>50</P1><P2>1600</P2><disp12MaxDiff>1</disp12MaxDiff><preFilterCap>63</preFilterCap>
<uniquenessRatio>10</uniquenessRatio><speckleWindow>100</speckleWindow><speckleRange>2</speckleRange>
</opencv_storage>
)";

// The count is in units of 16 but the minimum is in pixels: 2 gives 32 disparities, from 10 to 10
// + 32 - 1 = 41.
const char* const kShiftedParams = R"(<?xml version="1.0"?>
<opencv_storage><minDisparity>10</minDisparity><numDisparity>2</numDisparity></opencv_storage>
)";

// Well-formed XML with an empty range, which must end in the same 0..63 as having no file.
const char* const kNoRangeParams = R"(<?xml version="1.0"?>
<opencv_storage><minDisparity>0</minDisparity><numDisparity>0</numDisparity></opencv_storage>
)";

class DisparitySearchFrom : public ::testing::TestWithParam<SearchCase> {};

TEST_P(DisparitySearchFrom, MatcherParametersWhenUsable) {
  const SearchCase& c = GetParam();
  e2e::TempDir folder;
  const std::string path = folder.path() + "/ParametrosStereo.xml";
  if (c.fileContent != nullptr) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // disparitySearch reads it.
    std::ofstream(path) << c.fileContent;
  }
  testing::internal::CaptureStdout();
  const DisparitySearch search = disparitySearch(cv::Size(640, 480), path);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(search.firstDisparity, c.first);
  EXPECT_EQ(search.largest(), c.largest);
  // Four of the five cases expect 0..63, so only this text tells settings that were read from the
  // fallback.
  EXPECT_NE(search.source.find(c.sourcePart), std::string::npos) << search.source;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisparitySearchFrom,
    ::testing::Values(SearchCase{"NoFile", nullptr, 0, 63, "se suponen 64"},
                      SearchCase{"SampleSettings", kSampleParams, 0, 63, "numDisparity 4"},
                      SearchCase{"ShiftedSearch", kShiftedParams, 10, 41, "minDisparity 10"},
                      SearchCase{"NoDisparitiesAtAll", kNoRangeParams, 0, 63,
                                 "no vale para el emparejador"},
                      SearchCase{"NotAStorageFile", "no es XML", 0, 63, "no se pudo leer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A rig rectified with zero disparity at infinity: f = 500 px, B = 60 mm.
cv::Mat zeroDisparityQ(double focal, double baseline) {
  // Q(3,3) stays zero, so W = d / B and Z = f / W = f B / d; a disparity of 30 px gives 500 / (30
  // / 60) = 1000 mm.
  cv::Mat Q = cv::Mat::zeros(4, 4, CV_64F);
  Q.at<double>(0, 0) = 1.0;
  Q.at<double>(1, 1) = 1.0;
  Q.at<double>(0, 3) = -320.0;
  Q.at<double>(1, 3) = -240.0;
  Q.at<double>(2, 3) = focal;
  Q.at<double>(3, 2) = 1.0 / baseline;
  return Q;
}

TEST(RigRange, FiguresFollowFromFocalLengthAndBaseline) {
  DisparitySearch search;
  search.firstDisparity = 10;
  search.count = 32;
  const RigRange range = rigRange(zeroDisparityQ(500.0, 60.0), search);
  EXPECT_DOUBLE_EQ(range.focalPx, 500.0);
  EXPECT_DOUBLE_EQ(range.baselineMm, 60.0);
  EXPECT_EQ(range.largestDisparity, 41);
  EXPECT_DOUBLE_EQ(range.nearestMm, 30000.0 / 41.0);
  EXPECT_DOUBLE_EQ(range.atOnePixelMm, 30000.0);
  // Fatal on a mismatch, because the next checks index into the vector.
  ASSERT_EQ(range.depthSteps.size(), 4u);
  // At 1 m: d = 30 px; a sixteenth of a pixel less, 29.9375 px, is 2.09 mm farther.
  EXPECT_DOUBLE_EQ(range.depthSteps[1].first, 1000.0);
  EXPECT_NEAR(range.depthSteps[1].second, 30000.0 / 29.9375 - 1000.0, 0.01);

  const std::vector<std::string> lines = rangeReport(range, search);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].find("linea base 60.00 mm, focal 500.0 px"), 2u) << lines[1];
  EXPECT_NE(lines[2].find("10..41 px"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("731.7 mm (disparidad 41 px)"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("30000.0 mm"), std::string::npos) << lines[4];
  // These steps match the first-order Z² / (16 f B): 1000² / 480000 = 2.08 mm. The exact
  // difference at 1 m is 2.09 mm, which is why the check above allows 0.01.
  EXPECT_NE(lines[5].find("0.52 mm a 500 mm, 2.08 mm a 1000 mm, 8.33 mm a 2000 mm, "
                          "52.08 mm a 5000 mm"),
            std::string::npos)
      << lines[5];
}

}  // namespace

}  // namespace stereo
