/*
 * Runs a person or face detector on some turns and moves its boxes with their trackers on the
 * others. The caller keeps one Detections between turns: findOrFollow updates its boxes and its
 * turn count, and measureDetections and detectorText only read it. Measuring therefore comes after
 * findOrFollow in the same turn, or the boxes are those of an earlier pair.
 */
#include "objectdepth/people_turn.hpp"

#include <cstdio>

#include "stereo/measure/people_finder.hpp"

namespace stereo {

namespace {

std::vector<cv::Rect> detect(const cv::Mat& left, Detections& detections) {
  const auto start = std::chrono::steady_clock::now();
  // The presence of the cascade picks the detector; kind only names the objects and the text.
  std::vector<cv::Rect> found =
      detections.cascade ? findFaces(*detections.cascade, left) : findPeople(left);
  detections.lastRunMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++detections.runs;
  return found;
}

}  // namespace

Detections detectionsOf(const std::string& kind, std::optional<cv::CascadeClassifier> cascade,
                        int every) {
  Detections detections;
  detections.kind = kind;
  detections.cascade = std::move(cascade);
  detections.every = every;
  return detections;
}

void findOrFollow(PairParts& pair, Detections& detections) {
  pair.rectifyWhole();
  const cv::Rect whole(cv::Point(0, 0), pair.size());
  // With every = 10, the run leaves the count at 0 and nine followed turns raise it to 9; on the
  // next, 9 + 1 reaches 10 and the detector runs again. With every at 1 or less it runs on every
  // turn.
  const bool due = !detections.ran || detections.turnsSinceRun + 1 >= detections.every;
  if (!due) {
    ++detections.turnsSinceRun;
    for (TrackedBox& box : detections.boxes) {
      moveBox(pair, box);
    }
    return;
  }
  const std::vector<cv::Rect> found = detect(pair.left(whole), detections);
  // The old boxes go with their trackers, even when nothing was found. Names restart at 1, so
  // person1 may be someone else after a new run.
  detections.boxes.clear();
  for (const cv::Rect& box : found) {
    // The size is read before the box is added, so the first box gets 0 + 1.
    detections.boxes.push_back(
        trackedBox(detections.kind, detections.kind + std::to_string(detections.boxes.size() + 1),
                   box, pair.size()));
    moveBox(pair, detections.boxes.back());  // starts its tracker
  }
  detections.ran = true;
  detections.turnsSinceRun = 0;
}

std::vector<FinderReport> measureDetections(const Detections& detections,
                                            const MatchedDisparity& matched,
                                            const StereoCalibration& calibration,
                                            const StereoParams& params) {
  std::vector<FinderReport> reports;
  for (const TrackedBox& box : detections.boxes) {
    reports.push_back(boxInTurn(box, matched, calibration, params));
  }
  return reports;
}

std::string detectorText(const Detections& detections) {
  // snprintf cuts a text longer than the buffer instead of writing past it; the return copies the
  // buffer into the string.
  char text[120];
  std::snprintf(text, sizeof text, "detector de %s: %.0f ms cada %d turnos",
                detections.kind == "face" ? "caras" : "personas", detections.lastRunMs,
                detections.every);
  return text;
}

}  // namespace stereo
