#pragma once

// Boxes followed from turn to turn by OpenCV's CSRT tracker and measured by the object they hold
// (measureBox): the boxes of --track and of a drag in the window, and the people and faces the
// detectors found.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>

#include "objectdepth/finder_report.hpp"
#include "objectdepth/matched_disparity.hpp"
#include "objectdepth/object_turn.hpp"

namespace stereo {

// A box being followed.
struct TrackedBox {
  std::string kind;              // "box"
  std::string name;              // "box1", ...
  cv::Rect box;                  // where it is, rectified left image px
  cv::Ptr<cv::Tracker> tracker;  // started at its first turn
  cv::Mat appearance;            // its left pixels when it was started or found again
  bool lost = false;             // in the last turn moveBox moved it
};

// When the tracker loses a box it is searched for again by its appearance (normalised
// correlation) in the box grown by its own size on every side, and taken where the correlation
// is at least kResearchScore.
constexpr double kResearchScore = 0.6;

// A box of the given kind and name, to be started on its first turn; box is cut to the image.
TrackedBox trackedBox(const std::string& kind, const std::string& name, const cv::Rect& box,
                      cv::Size imageSize);

// Follows one box into this pair (rectified whole): its first turn starts the tracker where it
// was given; afterwards the tracker moves it, or, when the tracker loses it, the search round its
// last place. tracked.lost says whether that failed too (it then stays where it was).
void moveBox(PairParts& pair, TrackedBox& tracked);

// The box's report for this turn after moveBox: reason lost when it was lost, otherwise its
// object measured (measureBoxIn) from the turn's disparity, which covers it.
FinderReport boxInTurn(const TrackedBox& tracked, const MatchedDisparity& matched,
                       const StereoCalibration& calibration, const StereoParams& params);

// The boxes' object measured in a box already placed in this pair (no tracking), from the turn's
// disparity (matched.window holds the box; a box it does not hold is not measured). Frame,
// elapsed time and latency are left to the caller.
FinderReport measureBoxIn(const MatchedDisparity& matched, const StereoCalibration& calibration,
                          const StereoParams& params, const std::string& kind,
                          const std::string& name, const cv::Rect& box);

}  // namespace stereo
