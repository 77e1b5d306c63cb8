#include "object_report.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TurnReport report(bool region, int valid, cv::Point3d median = {}) {
  TurnReport r;
  r.frame = 7;
  r.elapsedMs = 1234;
  r.regionFound = region;
  if (region) {
    r.centroid = {339.96, 250.04};
    r.area = 400;
    r.measurement.validPixels = valid;
    r.measurement.median = median;
  }
  return r;
}

struct LineCase {
  std::string name;
  TurnReport report;
  std::string line;
  std::string label;
};

TEST(ObjectReport, OneCsvLinePerTurnWithEmptyFieldsForWhatWasNotMeasured) {
  EXPECT_EQ(csvHeader(), "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm");
  const std::vector<LineCase> cases = {
      {"measured", report(true, 390, {-12.34, 5.06, 1198.45}),
       "7,1234,1,340.0,250.0,400,97.5,-12.3,5.1,1198.5", "1198 mm"},
      {"one valid pixel is enough", report(true, 1, {0, 0, 700}),
       "7,1234,1,340.0,250.0,400,0.2,0.0,0.0,700.0", "700 mm"},
      {"a region without any valid disparity", report(true, 0), "7,1234,0,340.0,250.0,400,0.0,,,",
       "sin disparidad"},
      {"no region", report(false, 0), "7,1234,0,,,,,,,", "sin objeto"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvLine(c.report), c.line);
    EXPECT_EQ(distanceLabel(c.report), c.label);
    // As many fields as the header, whatever was measured.
    EXPECT_EQ(std::count(c.line.begin(), c.line.end(), ','), 9);
  }
}

}  // namespace
