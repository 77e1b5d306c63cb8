// objectdepth's marker lines: every line's fields then the finders' own, the reason of a marker
// seen on the left only, and the status bar's warning on the calibration's scale.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "objectdepth/finder_report.hpp"
#include "objectdepth/object_report.hpp"

namespace stereo {

namespace {

// Builds a marker with a 100 mm nominal side. scalePercent sets both the side and the reported
// scale, so the two agree: 0.4 gives 100.4 mm. The pose is always set here; tests that need
// another state change their own copy.
FinderReport measuredMarker(double scalePercent) {
  FinderReport report;
  report.frame = 3;
  report.kind = "marker";
  report.object = "marker7";
  // A 50 px square: its centre (125, 75) and area 2500 are the x_px, y_px and area_px expected in
  // the lines below.
  report.corners = {cv::Point2f(100, 50), cv::Point2f(150, 50), cv::Point2f(150, 100),
                    cv::Point2f(100, 100)};
  MarkerPose pose;
  // The pose values carry more decimals than the lines print, so rounding is checked too: -25.35
  // comes out as -25.4 and 1000.04 as 1000.0.
  pose.centre = cv::Point3d(-25.35, 4.02, 1000.04);
  pose.side = 100.0 * (1.0 + scalePercent / 100.0);
  pose.yawDeg = 20.04;
  pose.pitchDeg = -0.36;
  report.pose = pose;
  report.scalePercent = scalePercent;
  report.depthStep = 1.98;
  report.depthError = 7.92;
  return report;
}

TEST(FinderReport, MarkerLineHasEveryLinesFieldsThenTheFindersOwn) {
  const std::string line = finderCsvLine(measuredMarker(0.4));
  // Width and height both repeat the side. The gap after 2.0 is spread_mm; the four after 7.9 are
  // reason, skew_ms and the two zone fields.
  EXPECT_EQ(line,
            "3,0,1,125.0,75.0,2500,100.0,-25.4,4.0,1000.0,marker7,100.4,100.4,2.0,,0.0,marker,7.9,"
            ",,,,100.4,20.0,-0.4,0.4");
  std::string header = csvHeader();
  for (const std::string& name : finderFieldNames()) {
    header += "," + name;
  }
  EXPECT_EQ(header.substr(header.find(",kind,")),
            ",kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct,side_mm,yaw_deg,"
            "pitch_deg,scale_pct");
  // Equal comma counts mean equal column counts, which holds because no name or value here
  // contains a comma.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','),
            std::count(line.begin(), line.end(), ','));
  // A colour line under the same header: the marker fields empty, so its columns stay in place.
  TurnReport colour;
  colour.object = "rojo";
  const std::string colourLine = csvLine(colour) + colorLineFinderTail();
  EXPECT_EQ(std::count(header.begin(), header.end(), ','),
            std::count(colourLine.begin(), colourLine.end(), ','));
  // Cutting from the last side_mm to the end also checks that the nulls go inside the object,
  // before its closing brace.
  EXPECT_EQ(withFinderNulls(jsonLine(colour))
                .substr(withFinderNulls(jsonLine(colour)).rfind(",\"side_mm\"")),
            ",\"side_mm\":null,\"yaw_deg\":null,\"pitch_deg\":null,\"scale_pct\":null}");
  EXPECT_EQ(
      finderJsonLine(measuredMarker(0.4)),
      "{\"frame\":3,\"t_ms\":0,\"found\":1,\"x_px\":125.0,\"y_px\":75.0,\"area_px\":2500,"
      "\"valid_pct\":100.0,\"X_mm\":-25.4,\"Y_mm\":4.0,\"Z_mm\":1000.0,\"object\":\"marker7\","
      "\"width_mm\":100.4,\"height_mm\":100.4,\"dz_mm\":2.0,\"spread_mm\":null,"
      "\"latency_ms\":0.0,\"kind\":\"marker\",\"z_err_mm\":7.9,\"reason\":null,"
      "\"skew_ms\":null,\"zone_median_mm\":null,\"zone_valid_pct\":null,\"side_mm\":100.4,"
      "\"yaw_deg\":20.0,\"pitch_deg\":-0.4,\"scale_pct\":0.4}");
}

TEST(FinderReport, ReasonSaysHowAMarkerSeenOnTheLeftOnlyWasMeasured) {
  FinderReport leftOnly = measuredMarker(0.0);
  leftOnly.leftOnly = true;
  // The reason directly follows z_err_mm, and the error is still reported: a left-only marker with
  // a pose counts as measured.
  EXPECT_NE(finderCsvLine(leftOnly).find(",marker,7.9,left_only,"), std::string::npos);
  EXPECT_NE(finderStatusText(leftOnly).find("solo en la imagen izquierda"), std::string::npos);
  FinderReport unmeasured = leftOnly;
  unmeasured.pose.reset();
  // Without a pose, not_measured replaces left_only although leftOnly is still set, and dz_mm and
  // z_err_mm are empty although the report holds both values. The pixel fields remain, since they
  // come from the corners.
  EXPECT_EQ(finderCsvLine(unmeasured),
            "3,0,0,125.0,75.0,2500,0.0,,,,marker7,,,,,0.0,marker,,not_measured,,,,,,,");
}

TEST(FinderReport, StatusBarWarnsOnlyAboveTwoPercentEitherWay) {
  const struct {
    double scalePercent;
    bool warns;
  } cases[] = {{1.9, false}, {-1.9, false}, {2.1, true}, {-2.1, true}, {5.0, true}};
  // The cases lie on both sides of the limit for each sign; exactly 2 % is not covered.
  for (const auto& c : cases) {
    const std::string text = finderStatusText(measuredMarker(c.scalePercent));
    EXPECT_EQ(text.find("AVISO") != std::string::npos, c.warns) << c.scalePercent << ": " << text;
  }
  EXPECT_EQ(finderStatusText(measuredMarker(5.0)),
            "Turno 3, marker7: a 1000 mm, lado 105.0 mm, giro 20.0 / -0.4 grados, escala +5.0 %; "
            "AVISO: difiere mas del 2 % de --marker-size, revise la escala de la calibracion "
            "(--square de stereocalib)");
}

}  // namespace

}  // namespace stereo
