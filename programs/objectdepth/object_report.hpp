#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

// What objectdepth says about one object in one turn: a CSV or JSON line on the console, a
// sentence in the status bar and a drawing in its window.

// What one turn found of one object.
struct TurnReport {
  int frame = 0;                  // turn number, from 0
  long long elapsedMs = 0;        // from the program's start to the pair's grab
  std::string object;             // the object's name: the stem of its colour file
  bool regionFound = false;       // a region of at least the smallest area was found
  cv::Point2d centroid;           // its centroid, rectified left image px
  int area = 0;                   // its area, px
  ObjectMeasurement measurement;  // its points; none without a region. With --smooth the median
                                  // point is the median over the object's last measurements
  double depthStep = 0;           // depthStep at the reported Z; meaningful when found()
  double latencyMs = 0;           // from the pair's grab to the line's print

  // The object was found and measured: a region with at least one valid disparity.
  bool found() const { return regionFound && measurement.validPixels > 0; }
  // Percentage of the region's pixels with a valid disparity (0 without a region).
  double validPercent() const;
};

// The fields of a line, by name, in the order of the CSV header: the ten of the first version
// (frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm) then
// object,width_mm,height_mm,dz_mm,spread_mm,latency_ms. Centroid, percentage, lengths and the
// latency with one decimal. An empty text is a field without a value: without a region every
// field after found but object and latency_ms; with a region but no valid disparity, the six
// lengths.
std::vector<std::pair<std::string, std::string>> reportFields(const TurnReport& report);

// The header line: the fields' names joined by commas.
std::string csvHeader();

// The turn's CSV line, without the line end: the fields' texts joined by commas.
std::string csvLine(const TurnReport& report);

// The same fields as one JSON object on one line, in the same order and with the same texts:
// numbers as in the CSV, null for an empty field, the object's name as a JSON string.
std::string jsonLine(const TurnReport& report);

// The same in words (Spanish), for the window's status bar: the object's name and, when measured,
// its distance with its spread ("a 1336 ± 4 mm"), the depth step and its size.
std::string statusText(const TurnReport& report, int minArea);

// The label drawn beside the object: its name and the rounded Z with the unit
// ("pelota: 1198 mm"), "sin disparidad" for a region without any valid disparity, "sin objeto"
// without a region.
std::string distanceLabel(const TurnReport& report);

// One object drawn into view (the rectified left image, 8-bit BGR): the region's outline, a
// cross at its centroid and the label beside it. Without a region (region null) the label goes
// to the left edge, in the slot-th line from the top, so that several objects do not overlap.
void drawObject(cv::Mat& view, const ObjectRegion* region, const TurnReport& report, int slot);

}  // namespace stereo
