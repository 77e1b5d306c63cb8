/*
 * Does the finders' work on both sides of the turn's matching: locateThings places everything and
 * returns the boxes to cover, and measureThings reads the resulting disparity. FinderThings
 * carries the sightings and boxes between the two, so both must be given the same pair, in that
 * order.
 */
#include "objectdepth/finder_turn.hpp"

namespace stereo {

std::vector<cv::Rect> locateThings(PairParts& parts, FinderThings& things) {
  std::vector<cv::Rect> boxes;
  things.sightings.clear();
  if (things.markers) {
    things.sightings = sightMarkers(parts, *things.markers);
    boxes = leftOnlyBoxes(things.sightings, parts.size());
  }
  for (TrackedBox& box : things.boxes) {
    moveBox(parts, box);
    // boxInTurn reports a lost box without measuring it, so the matching need not cover it.
    if (!box.lost) {
      boxes.push_back(box.box);
    }
  }
  for (Detections& detector : things.detectors) {
    findOrFollow(parts, detector);
    for (const TrackedBox& box : detector.boxes) {
      if (!box.lost) {
        boxes.push_back(box.box);
      }
    }
  }
  return boxes;
}

std::vector<FinderReport> measureThings(const FinderThings& things, const MatchedDisparity& matched,
                                        const StereoCalibration& calibration,
                                        const StereoParams& params) {
  std::vector<FinderReport> found;
  if (things.markers) {
    // This replaces the whole list, so the markers have to come before the boxes and detections
    // appended below.
    found = measureMarkers(things.sightings, matched, calibration, params, *things.markers);
  }
  for (const TrackedBox& box : things.boxes) {
    found.push_back(boxInTurn(box, matched, calibration, params));
  }
  for (const Detections& detector : things.detectors) {
    for (FinderReport& report : measureDetections(detector, matched, calibration, params)) {
      found.push_back(report);
    }
  }
  return found;
}

}  // namespace stereo
