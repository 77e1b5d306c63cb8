#pragma once

// People (--people) and faces (--faces) in objectdepth: the detector runs every K turns, which it
// is too slow to do in every one, and the boxes it found are followed by the tracker in between
// and measured as any box is.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/objdetect.hpp>

#include "objectdepth/box_turn.hpp"

namespace stereo {

constexpr int kDefaultDetectEvery = 10;

// One detector and what it found.
struct Detections {
  std::string kind;                              // "person" or "face"
  std::optional<cv::CascadeClassifier> cascade;  // for faces
  int every = kDefaultDetectEvery;               // K: the detector runs every K turns
  int turnsSinceRun = 0;
  bool ran = false;      // it has run at least once
  double lastRunMs = 0;  // how long its last run took
  int runs = 0;
  std::vector<TrackedBox> boxes;  // what it found, followed since
};

// A detector of people (no cascade) or faces (the cascade) that runs every K turns.
Detections detectionsOf(const std::string& kind, std::optional<cv::CascadeClassifier> cascade,
                        int every);

// The turn's people or faces found or followed in this pair (rectified whole): on the
// detector's turns (the first, then every every-th) the detector's boxes (kind person or face,
// objects person1... face1... numbered left to right in that turn) with their trackers started,
// in the other turns the same boxes moved by their trackers (moveBox).
void findOrFollow(PairParts& pair, Detections& detections);

// Their reports after findOrFollow, left to right: each box measured (boxInTurn) from the turn's
// disparity, which covers them. Frame, elapsed time and latency are left to the caller.
std::vector<FinderReport> measureDetections(const Detections& detections,
                                            const MatchedDisparity& matched,
                                            const StereoCalibration& calibration,
                                            const StereoParams& params);

// "detector de personas: 412 ms cada 10 turnos": how long its last run took and how often it runs.
std::string detectorText(const Detections& detections);

}  // namespace stereo
