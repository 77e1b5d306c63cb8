#pragma once

// What objectdepth says about a thing found otherwise than by its colour (a printed marker, a
// tracked box, a person, a face): a line with the fields of every objectdepth line and the
// finders' own after them, a sentence for the status bar and a drawing.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/measure/marker_finder.hpp"
#include "stereo/measure/object_measurement.hpp"

namespace stereo {

// The finders' own fields, which follow csvHeader()'s on every line when a finder runs, by name:
// side_mm, yaw_deg, pitch_deg (a marker's) and scale_pct (the measured side against
// --marker-size, in %; empty without it). Empty on the lines of colours and zones.
const std::vector<std::string>& finderFieldNames();

// One thing found by a finder in one turn.
struct FinderReport {
  int frame = 0;
  long long elapsedMs = 0;
  std::string kind;                           // "marker", "box"
  std::string object;                         // "marker<ID>", "box<N>"
  MarkerCorners corners{};                    // left image px: the marker's, or the box's clockwise
  std::optional<MarkerPose> pose;             // a marker's; none when it could not be measured
  std::optional<ObjectMeasurement> measured;  // a box's object (measureBox), when measured
  double objectPercent = 0;            // a box's: % of its pixels that are its object's points
  bool lost = false;                   // a box's: its tracker lost it and it was not found again
  bool leftOnly = false;               // seen in the left image only
  std::optional<double> scalePercent;  // sideScaleErrorPercent against the true side
  double depthStep = 0;                // depthStep at its Z, when measured
  double depthError = 0;               // depthError at its Z for kMatchingErrorPx, when measured
  double latencyMs = 0;

  // The centre of its corners and the area of their quadrilateral, left image px.
  cv::Point2d centre() const;
  double area() const;
};

// A report of kind and object for a box (image px), its four corners clockwise from top-left.
FinderReport boxReport(const std::string& kind, const std::string& object, const cv::Rect& box);

// The line's fields in order: those of csvHeader() as for a colour object (the marker's centre px
// and quadrilateral's area; valid_pct 100 when measured, 0 otherwise; width and height its side;
// spread empty; for a box its centre and area, the % of its pixels that are its object's, the
// object's median point, size and spread; kind marker, box, person or face; z_err_mm its
// depthError; reason empty when measured, for a marker left_only when seen in the left image
// only and measured from the dense disparity inside it, not_measured when that failed too, for a
// box lost when its tracker lost it and it was not found again round its last place, no_depth
// when it has no valid disparity; skew_ms and the zone fields empty), then finderFieldNames().
// Numbers, angles and % with one decimal.
std::vector<std::pair<std::string, std::string>> finderFields(const FinderReport& report);

// The CSV line and the JSON object (as jsonLine writes one: null for an empty field, object, kind
// and reason as strings), without the line end.
std::string finderCsvLine(const FinderReport& report);
std::string finderJsonLine(const FinderReport& report);

// The finder fields a colour or zone line carries when finders run beside it, all empty: ",,,,"
// to append to its CSV line, and its JSON object (jsonLine) with them as null.
std::string colorLineFinderTail();
std::string withFinderNulls(const std::string& jsonObject);

// In words for the status bar: the marker, its distance, its side and turn; with a scale
// difference above kScaleWarningPercent, a warning to check the calibration's scale.
std::string finderStatusText(const FinderReport& report);

// The marker's quadrilateral and its label drawn into view (the rectified left image, BGR).
void drawFinder(cv::Mat& view, const FinderReport& report);

}  // namespace stereo
