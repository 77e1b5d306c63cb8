/*
 * Checks the text that object reports and events turn into, field by field and byte by byte. Small
 * builders fill a report with fixed figures, and a table pairs each variant with the CSV line, the
 * JSON line and the short label it must give. The three texts are made from the same report, so a
 * column that is empty in the CSV must be null in the JSON. The input figures carry more decimals
 * than the output keeps, which puts the rounding under test too. Events take a separate path, from
 * a name and a message to a comment line or a JSON object.
 */
#include "objectdepth/object_report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace stereo {

namespace {

// Without a region, the region and measurement fields keep their defaults, as in a turn that found
// nothing. With a region and valid at 0, the size, spread and depth figures are still filled in;
// the expected line leaves them empty, so the writer must decide by what was found and not by
// whether a figure is there.
TurnReport report(bool region, int valid, cv::Point3d median = {}) {
  TurnReport r;
  r.frame = 7;
  r.elapsedMs = 1234;
  r.object = "pelota";
  r.latencyMs = 41.26;
  if (region) {
    // These figures sit close to a rounding edge on either side: 339.96 must print as 340.0 and
    // 250.04 as 250.0.
    r.centroid = {339.96, 250.04};
    r.area = 400;
    r.regionFound = true;
    r.measurement.validPixels = valid;
    r.measurement.median = median;
    r.measurement.width = 150.04;
    r.measurement.height = 99.96;
    r.measurement.spread = 3.14;
    r.depthStep = 1.26;
    r.depthError = 5.04;
  }
  return r;
}

// Takes the report by value, so each case changes its own copy. The change is a plain function
// pointer, which only lambdas without captures convert to.
TurnReport with(TurnReport r, void (*change)(TurnReport&)) {
  change(r);
  return r;
}

// A zone's line: its nearest obstacle (or none) and its own figures.
TurnReport zone(bool obstacle) {
  TurnReport r = report(obstacle, obstacle ? 900 : 0, {10.0, -20.0, 1500.04});
  r.kind = kZoneKind;
  r.object = "sector2";
  // The share is given here and not worked out from the pixels: with an obstacle, 900 valid pixels
  // of an area of 900 would make 100 %, yet the line must say 88.8.
  r.validShare = 88.84;
  r.zone = ZoneFigures{true, 2003.96, 61.26};
  if (obstacle) {
    // Replaces the 400 that report() sets, which would be less than the 900 valid pixels.
    r.area = 900;
  } else {
    r.refusal = "sin_obstaculo";
  }
  return r;
}

// One report and the three texts it must give; the name only shows in the trace of a failure.
struct LineCase {
  std::string name;
  TurnReport report;
  std::string line;
  std::string json;
  std::string label;
};

TEST(ObjectReport, OneLinePerObjectWithEmptyFieldsForWhatWasNotMeasured) {
  // Today's sixteen columns first, in their order, then the same six for every kind of line.
  EXPECT_EQ(
      csvHeader(),
      "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,"
      "dz_mm,spread_mm,latency_ms,kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct");
  // The valid share of the colour cases is valid pixels over area: 390 / 400 gives 97.5. The found
  // column is 1 only when there is a Z to give, so a refused region keeps its position, area and
  // share but loses X, Y, Z, size, spread and errors. Empty CSV fields must stay in place, since a
  // reader finds its columns by counting commas.
  const std::vector<LineCase> cases = {
      {"measured", report(true, 390, {-12.34, 5.06, 1198.45}),
       "7,1234,1,340.0,250.0,400,97.5,-12.3,5.1,1198.5,pelota,150.0,100.0,1.3,3.1,41.3,color,5.0,,,"
       ",",
       R"({"frame":7,"t_ms":1234,"found":1,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":97.5,"X_mm":-12.3,"Y_mm":5.1,"Z_mm":1198.5,"object":"pelota",)"
       R"("width_mm":150.0,"height_mm":100.0,"dz_mm":1.3,"spread_mm":3.1,"latency_ms":41.3,)"
       R"("kind":"color","z_err_mm":5.0,"reason":null,"skew_ms":null,"zone_median_mm":null,)"
       R"("zone_valid_pct":null})",
       "pelota: 1198 mm"},
      {"measured, cut by the border, with the cameras' skew",
       with(report(true, 390, {-12.34, 5.06, 1198.45}),
            [](TurnReport& r) {
              // A cut object still counts as found and keeps its Z. Only its width and height are
              // dropped, since part of it lies outside the image, and the reason column says why.
              r.sizeCut = true;
              r.skewMs = -33.36;
            }),
       "7,1234,1,340.0,250.0,400,97.5,-12.3,5.1,1198.5,pelota,,,1.3,3.1,41.3,color,5.0,borde,"
       "-33.4,,",
       R"({"frame":7,"t_ms":1234,"found":1,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":97.5,"X_mm":-12.3,"Y_mm":5.1,"Z_mm":1198.5,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":1.3,"spread_mm":3.1,"latency_ms":41.3,)"
       R"("kind":"color","z_err_mm":5.0,"reason":"borde","skew_ms":-33.4,"zone_median_mm":null,)"
       R"("zone_valid_pct":null})",
       "pelota: 1198 mm"},
      {"refused: its pixels do not support a Z, which is left out",
       with(report(true, 390, {-12.34, 5.06, 42667.9}),
            [](TurnReport& r) { r.refusal = "fuera_de_rango"; }),
       "7,1234,0,340.0,250.0,400,97.5,,,,pelota,,,,,41.3,color,,fuera_de_rango,,,",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":97.5,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3,)"
       R"("kind":"color","z_err_mm":null,"reason":"fuera_de_rango","skew_ms":null,)"
       R"("zone_median_mm":null,"zone_valid_pct":null})",
       "pelota: sin medida (fuera_de_rango)"},
      {"a region without any valid disparity", report(true, 0),
       "7,1234,0,340.0,250.0,400,0.0,,,,pelota,,,,,41.3,color,,pocos_validos,,,",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":340.0,"y_px":250.0,"area_px":400,)"
       R"("valid_pct":0.0,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3,)"
       R"("kind":"color","z_err_mm":null,"reason":"pocos_validos","skew_ms":null,)"
       R"("zone_median_mm":null,"zone_valid_pct":null})",
       "pelota: sin disparidad"},
      {"no region", report(false, 0), "7,1234,0,,,,,,,,pelota,,,,,41.3,color,,sin_region,,,",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":null,"y_px":null,"area_px":null,)"
       R"("valid_pct":null,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"pelota",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3,)"
       R"("kind":"color","z_err_mm":null,"reason":"sin_region","skew_ms":null,)"
       R"("zone_median_mm":null,"zone_valid_pct":null})",
       "pelota: sin objeto"},
      {"a zone's nearest obstacle: no size, the zone's own figures", zone(true),
       "7,1234,1,340.0,250.0,900,88.8,10.0,-20.0,1500.0,sector2,,,1.3,3.1,41.3,zone,5.0,,,2004.0,"
       "61.3",
       R"({"frame":7,"t_ms":1234,"found":1,"x_px":340.0,"y_px":250.0,"area_px":900,)"
       R"("valid_pct":88.8,"X_mm":10.0,"Y_mm":-20.0,"Z_mm":1500.0,"object":"sector2",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":1.3,"spread_mm":3.1,"latency_ms":41.3,)"
       R"("kind":"zone","z_err_mm":5.0,"reason":null,"skew_ms":null,"zone_median_mm":2004.0,)"
       R"("zone_valid_pct":61.3})",
       "sector2: 1500 mm"},
      {"a zone without an obstacle keeps its valid share and median", zone(false),
       "7,1234,0,,,,88.8,,,,sector2,,,,,41.3,zone,,sin_obstaculo,,2004.0,61.3",
       R"({"frame":7,"t_ms":1234,"found":0,"x_px":null,"y_px":null,"area_px":null,)"
       R"("valid_pct":88.8,"X_mm":null,"Y_mm":null,"Z_mm":null,"object":"sector2",)"
       R"("width_mm":null,"height_mm":null,"dz_mm":null,"spread_mm":null,"latency_ms":41.3,)"
       R"("kind":"zone","z_err_mm":null,"reason":"sin_obstaculo","skew_ms":null,)"
       R"("zone_median_mm":2004.0,"zone_valid_pct":61.3})",
       "sector2: sin obstaculo"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvLine(c.report), c.line);
    EXPECT_EQ(jsonLine(c.report), c.json);
    EXPECT_EQ(distanceLabel(c.report), c.label);
    // As many fields as the header, whatever was measured.
    EXPECT_EQ(std::count(c.line.begin(), c.line.end(), ','), 21);
  }
  // The spread, the expected error and the depth step in the status bar.
  EXPECT_NE(statusText(cases[0].report, 200)
                .find("a 1198 \u00b1 5 mm (dispersion 3 mm, paso de disparidad 1.3 mm"),
            std::string::npos)
      << statusText(cases[0].report, 200);
}

// The lines that are not measurements: comments for a CSV reader, JSON objects for a JSON one,
// whatever bytes the message holds.
TEST(ObjectReport, EventsAreCommentsInCsvAndObjectsInJson) {
  // The CSV form carries the message alone; the event's name appears only in the JSON form.
  EXPECT_EQ(eventLine("fin_de_camaras", "Error en camaras", false), "# Error en camaras");
  EXPECT_EQ(eventLine("fin_de_camaras", "Error en camaras", true),
            R"({"kind":"event","event":"fin_de_camaras","message":"Error en camaras"})");
  // The space after \xff ends the hexadecimal escape; a hex digit straight after it would be read
  // as part of the same escape.
  const std::string awkward = "ERROR: la grabacion \"a\\b\" \xff no se pudo abrir";
  // Parsing is a check in itself: unescaped quotes or a raw invalid byte would make parse throw
  // and fail the test. Comparing parsed values leaves the way of escaping open.
  const nlohmann::json parsed = nlohmann::json::parse(eventLine("error", awkward, true));
  EXPECT_EQ(parsed["kind"], "event");
  EXPECT_EQ(parsed["event"], "error");
  // The quotes and the backslash kept; the byte that is not UTF-8 replaced, not refused.
  EXPECT_EQ(parsed["message"], "ERROR: la grabacion \"a\\b\" \ufffd no se pudo abrir");
}

}  // namespace

}  // namespace stereo
