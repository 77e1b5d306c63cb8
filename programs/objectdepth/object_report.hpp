#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "stereo/measure/zone.hpp"

namespace stereo {

// What objectdepth says about one object in one turn: a CSV or JSON line on the console, a
// sentence in the status bar and a drawing in its window.

// The kinds of line: an object of a colour, or a zone's nearest obstacle.
inline const char* const kColorKind = "color";
inline const char* const kZoneKind = "zone";

// What a zone's pixels say besides its nearest obstacle.
struct ZoneFigures {
  bool hasMedian = false;   // some valid pixel of the zone is within its limits
  double medianMm = 0;      // median Z of those pixels
  double validPercent = 0;  // their share of the zone's pixels, %
};

// What one turn found of one object or zone.
struct TurnReport {
  int frame = 0;                    // turn number, from 0
  long long elapsedMs = 0;          // from the program's start to the pair's grab
  std::string kind = kColorKind;    // kColorKind or kZoneKind
  std::string object;               // the object's name (the stem of its colour file) or the zone's
  bool regionFound = false;         // a region of at least the smallest area (a zone: an obstacle
                                    // supported by at least --min-area pixels) was found
  cv::Point2d centroid;             // its centroid, rectified left image px
  int area = 0;                     // its area, px
  ObjectMeasurement measurement;    // its points; none without a region. With --smooth the median
                                    // point is the median over the object's last measurements
  std::string refusal;              // why the pixels do not support a measurement (a reason token,
                                    // see measurementRefusal), "" when they do
  bool sizeCut = false;             // the region touches the image's border: its size is unknown
  double depthStep = 0;             // depthStep at the reported Z; meaningful when found()
  double depthError = 0;            // the error to expect on Z, mm; meaningful when found()
  std::optional<double> skewMs;     // right grab minus left grab of this pair, when known
  std::optional<ZoneFigures> zone;  // a zone's line only
  double validShare = -1;           // a zone: its valid pixels' share, %; -1: from the region
  double latencyMs = 0;             // from the pair's grab to the line's print

  // The object was found and measured: a region whose pixels support a measurement.
  bool found() const { return regionFound && measurement.validPixels > 0 && refusal.empty(); }
  // Percentage of the region's pixels with a valid disparity (0 without a region); a zone's line
  // gives the share of the zone's pixels.
  double validPercent() const;
  // The reason field: why found is 0 ("sin_region", "sin_obstaculo", "pocos_validos",
  // "fuera_de_rango", "imagenes_identicas", ...), "borde" for a measured object whose size is
  // cut by the image's border, "" otherwise.
  std::string reason() const;
};

// The fields of a line, by name, in the order of the CSV header: the ten of the first version
// (frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm) then
// object,width_mm,height_mm,dz_mm,spread_mm,latency_ms, then, the same for every kind of line,
// kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct. Centroid, percentage, lengths and
// the latency with one decimal. An empty text is a field without a value: without a region every
// field after found but object, latency_ms, kind and reason; with a region but not found, the
// lengths; width and height of an object cut by the border and of a zone; skew_ms when unknown;
// the zone fields of an object.
std::vector<std::pair<std::string, std::string>> reportFields(const TurnReport& report);

// A line's fields (name, text as the CSV writes it) as one CSV row, and as one JSON object: an
// empty text is null, object, kind and reason are strings, the rest numbers.
using LineFields = std::vector<std::pair<std::string, std::string>>;
std::string csvOf(const LineFields& fields);
std::string jsonOf(const LineFields& fields);

// The header line: the fields' names joined by commas.
std::string csvHeader();

// The turn's CSV line, without the line end: the fields' texts joined by commas.
std::string csvLine(const TurnReport& report);

// The same fields as one JSON object on one line, in the same order and with the same texts:
// numbers as in the CSV, null for an empty field, object, kind and reason as JSON strings.
std::string jsonLine(const TurnReport& report);

// A line of the stream that is not a measurement (the end of the cameras, an error), in the
// stream's format: "# " and the text in CSV, so that a CSV reader takes it as a comment;
// with json, the object {"kind":"event","event":event,"message":text}.
std::string eventLine(const std::string& event, const std::string& text, bool json);

// The same in words (Spanish), for the window's status bar: the object's name and, when measured,
// its distance with its spread ("a 1336 ± 4 mm"), the depth step and its size.
std::string statusText(const TurnReport& report, int minArea);

// The label drawn beside the object: its name and the rounded Z with the unit
// ("pelota: 1198 mm"), "sin disparidad" for a region without any valid disparity, "sin objeto"
// without a region.
std::string distanceLabel(const TurnReport& report);

// The colour of the slot-th line's drawings (objects and zones in the order of their lines), the
// same in both windows: a few saturated colours in turn.
cv::Scalar slotColour(int slot);

// One object drawn into view (the rectified left image, 8-bit BGR): the region's outline and a
// cross at its centroid in slotColour, and the label beside it. Without a region (region null)
// the label goes to the left edge, in the slot-th line from the top, so that several objects do
// not overlap.
void drawObject(cv::Mat& view, const ObjectRegion* region, const TurnReport& report, int slot);

// One zone drawn into view: its rectangle in slotColour and, when it has an obstacle, a ring at
// the obstacle's centre with the label beside it; otherwise the label inside the rectangle's
// top-left corner.
void drawZone(cv::Mat& view, const Zone& zone, const TurnReport& report, int slot);

}  // namespace stereo
