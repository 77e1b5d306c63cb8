#include "objectdepth/object_report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stereo {

namespace {

TurnReport report(bool region, int valid, cv::Point3d median = {}) {
  TurnReport r;
  r.frame = 7;
  r.elapsedMs = 1234;
  r.object = "pelota";
  r.latencyMs = 41.26;
  if (region) {
    r.centroid = {339.96, 250.04};
    r.area = 400;
    r.regionFound = true;
    r.measurement.validPixels = valid;
    r.measurement.median = median;
    r.measurement.width = 150.04;
    r.measurement.height = 99.96;
    r.measurement.spread = 3.14;
    r.depthStep = 1.26;
  }
  return r;
}

struct LineCase {
  std::string name;
  TurnReport report;
  std::string line;
  std::string json;
  std::string label;
};

TEST(ObjectReport, OneLinePerObjectWithEmptyFieldsForWhatWasNotMeasured) {
  EXPECT_EQ(csvHeader(),
            "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,"
            "dz_mm,spread_mm,latency_ms");
  const std::vector<LineCase> cases = {
      {"measured", report(true, 390, {-12.34, 5.06, 1198.45}),
       "7,1234,1,340.0,250.0,400,97.5,-12.3,5.1,1198.5,pelota,150.0,100.0,1.3,3.1,41.3",
       R"({"frame":7,"t_ms":1234,"found":1,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":97.5,"X_mm":-12.3,"Y_mm":5.1,"Z_mm":1198.5,"object":"pelota",)"
       R"("width_mm":150.0,"height_mm":100.0,"dz_mm":1.3,"spread_mm":3.1,"latency_ms":41.3})",
       "pelota: 1198 mm"},
      {"a region without any valid disparity", report(true, 0),
       "7,1234,0,340.0,250.0,400,0.0,,,,pelota,,,,,41.3",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":0.0,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3})",
       "pelota: sin disparidad"},
      {"no region", report(false, 0), "7,1234,0,,,,,,,,pelota,,,,,41.3",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":null,"y_px":null,"area_px":null,)"
       R"("valid_pct":null,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3})",
       "pelota: sin objeto"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvLine(c.report), c.line);
    EXPECT_EQ(jsonLine(c.report), c.json);
    EXPECT_EQ(distanceLabel(c.report), c.label);
    // As many fields as the header, whatever was measured.
    EXPECT_EQ(std::count(c.line.begin(), c.line.end(), ','), 15);
  }
  // The spread and the depth step in the status bar.
  EXPECT_NE(statusText(cases[0].report, 200).find("a 1198 \u00b1 3 mm (paso de disparidad 1.3 mm"),
            std::string::npos)
      << statusText(cases[0].report, 200);
}

}  // namespace

}  // namespace stereo
