#pragma once

// The markers of one turn of objectdepth (--markers): found in both rectified images, paired by
// ID and measured from their corners, or from the dense disparity inside one seen on the left only.

#include <optional>
#include <vector>

#include "objectdepth/finder_report.hpp"
#include "objectdepth/object_turn.hpp"

namespace stereo {

struct MarkerSettings {
  int dictionary = 0;            // OpenCV's predefined dictionary (markerDictionary)
  std::optional<double> sideMm;  // --marker-size: the true side of their black square
  bool fullFrame = false;        // match the whole frame for a marker seen on the left only
};

// Every marker of the dictionary in the pair (rectified whole), ordered by ID, each measured
// (triangulateMarker, or markerFromDisparity for one seen in the left image only) with its depth
// step and, with sideMm, its scale difference. Frame, elapsed time and latency are left to the
// caller.
std::vector<FinderReport> measureMarkers(PairParts& pair, const StereoCalibration& calibration,
                                         const StereoParams& params,
                                         const MarkerSettings& settings);

}  // namespace stereo
