#pragma once

// The finders' part of one turn of objectdepth: the markers, boxes, people and faces found or
// moved into the pair first, so that the turn's one matching (measureTurn) covers them, then
// measured from its disparity.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "objectdepth/box_turn.hpp"
#include "objectdepth/finder_report.hpp"
#include "objectdepth/marker_turn.hpp"
#include "objectdepth/matched_disparity.hpp"
#include "objectdepth/people_turn.hpp"

namespace stereo {

// What the finders follow from turn to turn.
struct FinderThings {
  std::optional<MarkerSettings> markers;  // --markers
  std::vector<TrackedBox> boxes;          // --track and the drags
  std::vector<Detections> detectors;      // --people, --faces
  std::vector<MarkerSighting> sightings;  // the markers of the last locateThings
};

// The turn's things found or moved into this pair (rectified whole): the markers sighted
// (sightMarkers), each box moved (moveBox), each detector run or its boxes moved
// (findOrFollow). Returns the boxes the turn's matching is to cover for them (image px): the
// markers seen in the left image only, the boxes and detections not lost.
std::vector<cv::Rect> locateThings(PairParts& parts, FinderThings& things);

// The things of the last locateThings measured from the turn's disparity, in the order markers
// (by ID), boxes, then each detector's. Frame, elapsed time and latency are left to the caller.
std::vector<FinderReport> measureThings(const FinderThings& things, const MatchedDisparity& matched,
                                        const StereoCalibration& calibration,
                                        const StereoParams& params);

}  // namespace stereo
