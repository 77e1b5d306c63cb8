#pragma once

// The markers of one turn of objectdepth (--markers): found in both rectified images, paired by
// ID and measured from their corners, or from the dense disparity inside one seen on the left only.

#include <optional>
#include <vector>

#include "objectdepth/finder_report.hpp"
#include "objectdepth/matched_disparity.hpp"
#include "objectdepth/object_turn.hpp"

namespace stereo {

struct MarkerSettings {
  int dictionary = 0;            // OpenCV's predefined dictionary (markerDictionary)
  std::optional<double> sideMm;  // --marker-size: the true side of their black square
};

// Every marker of the dictionary in the pair (rectified whole), ordered by ID (findMarkers).
std::vector<MarkerSighting> sightMarkers(PairParts& pair, const MarkerSettings& settings);

// What of the image the turn's disparity must cover for these markers: the box of each one seen
// in the left image only (image px, cut to imageSize); nothing for those seen in both.
std::vector<cv::Rect> leftOnlyBoxes(const std::vector<MarkerSighting>& sightings,
                                    cv::Size imageSize);

// Each marker measured (triangulateMarker, or markerFromDisparity from the turn's disparity for
// one seen in the left image only, when matched covers its box) with its depth step and, with
// sideMm, its scale difference, in the order of sightings. Frame, elapsed time and latency are
// left to the caller.
std::vector<FinderReport> measureMarkers(const std::vector<MarkerSighting>& sightings,
                                         const MatchedDisparity& matched,
                                         const StereoCalibration& calibration,
                                         const StereoParams& params,
                                         const MarkerSettings& settings);

}  // namespace stereo
