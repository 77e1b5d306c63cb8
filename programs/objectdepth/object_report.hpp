#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "object_finder.hpp"

// What objectdepth says about one turn: a CSV line on the console, a sentence in the status bar
// and a drawing in its window.

// What one turn found.
struct TurnReport {
  int frame = 0;                  // turn number, from 0
  long long elapsedMs = 0;        // from the program's start to the pair's acquisition
  bool regionFound = false;       // a region of at least the smallest area was found
  cv::Point2d centroid;           // its centroid, rectified left image px
  int area = 0;                   // its area, px
  ObjectMeasurement measurement;  // its median point; none without a region

  // The object was found and measured: a region with at least one valid disparity.
  bool found() const { return regionFound && measurement.validPixels > 0; }
  // Percentage of the region's pixels with a valid disparity (0 without a region).
  double validPercent() const;
};

// "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm"
std::string csvHeader();

// The turn's CSV line, without the line end. Centroid, percentage and point with one decimal.
// Without a region every field after found is empty; a region without any valid disparity gives
// found 0 with its centroid, area and 0.0 % and the three coordinates empty.
std::string csvLine(const TurnReport& report);

// The same in words (Spanish), for the window's status bar.
std::string statusText(const TurnReport& report, int minArea);

// The label drawn beside the object: the rounded Z with the unit ("1198 mm"), "sin disparidad"
// for a region without any valid disparity, "sin objeto" without a region.
std::string distanceLabel(const TurnReport& report);

// The rectified left image (8-bit BGR) with the region's outline, a cross at its centroid and
// the label beside it; the label alone in a corner when there is no region (region may be null).
cv::Mat objectView(const cv::Mat& rectifiedLeft, const ObjectRegion* region,
                   const TurnReport& report);
