/*
 * Carries a box from pair to pair with a CSRT tracker and measures the object in it from the
 * turn's disparity. trackedBox makes a box without a tracker, moveBox starts or updates the
 * tracker and sets lost, and boxInTurn reads lost to choose between a bare report and
 * measureBoxIn. moveBox therefore comes before the turn's matching, which has to cover the new
 * place, and boxInTurn after it.
 */
#include "objectdepth/box_turn.hpp"

#include <opencv2/imgproc.hpp>

#include "stereo/measure/box_depth.hpp"

namespace stereo {

namespace {

void startTracker(const cv::Mat& left, TrackedBox& tracked) {
  tracked.tracker = cv::TrackerCSRT::create();
  tracked.tracker->init(left, tracked.box);
  // The clone owns its pixels, so the template does not depend on this pair's image later.
  tracked.appearance = left(tracked.box).clone();
}

// The box found again by its appearance round its last place, if the match is good enough.
bool searchAgain(const cv::Mat& left, TrackedBox& tracked) {
  const cv::Rect whole(cv::Point(0, 0), left.size());
  const cv::Rect& last = tracked.box;
  // Three box sizes a side, cut to the image: a 40x20 box at (10, 50) gives x from -30 to 90 and y
  // from 30 to 90, of which 90x60 from (0, 30) is left.
  const cv::Rect around =
      cv::Rect(last.x - last.width, last.y - last.height, 3 * last.width, 3 * last.height) & whole;
  // matchTemplate needs a template no larger than the image it searches.
  if (around.width < tracked.appearance.cols || around.height < tracked.appearance.rows) {
    return false;
  }
  cv::Mat scores;
  cv::matchTemplate(left(around), tracked.appearance, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
  // The negated form rejects a NaN score as well.
  if (!(best >= kResearchScore)) {
    return false;
  }
  // at is relative to around, hence the shift by its corner. The size is the template's, as the
  // tracker may have resized the last box.
  tracked.box = cv::Rect(around.tl() + at, tracked.appearance.size());
  tracked.tracker = cv::TrackerCSRT::create();
  tracked.tracker->init(left, tracked.box);
  return true;
}

}  // namespace

TrackedBox trackedBox(const std::string& kind, const std::string& name, const cv::Rect& box,
                      cv::Size imageSize) {
  return TrackedBox{kind,    name,      box & cv::Rect(cv::Point(0, 0), imageSize),
                    nullptr, cv::Mat(), false};
}

FinderReport measureBoxIn(const MatchedDisparity& matched, const StereoCalibration& calibration,
                          const StereoParams& params, const std::string& kind,
                          const std::string& name, const cv::Rect& box) {
  FinderReport report = boxReport(kind, name, box);
  // A box even partly outside the matched window goes back unmeasured, which finderFields gives as
  // no_depth.
  if (box.empty() || (box & matched.window) != box || matched.disparity.empty()) {
    return report;
  }
  const std::optional<BoxDepth> depth =
      measureBox(matched.disparity, matched.window, box, calibration.Q, params.minDisparity,
                 params.SADWindowSize);
  if (depth && depth->measurement.validPixels > 0) {
    report.measured = depth->measurement;
    report.objectPercent = depth->objectPercent(box);
    report.depthStep = depthStep(calibration.Q, depth->measurement.median.z);
    report.depthError = depthError(calibration.Q, depth->measurement.median.z, kMatchingErrorPx);
  }
  return report;
}

void moveBox(PairParts& pair, TrackedBox& tracked) {
  pair.rectifyWhole();
  const cv::Rect whole(cv::Point(0, 0), pair.size());
  const cv::Mat left = pair.left(whole);
  tracked.lost = false;
  // OpenCV's tracker refuses some boxes (too small, too close to the edge) with an exception:
  // the box then counts as lost, never as the program's end.
  try {
    if (!tracked.tracker) {
      startTracker(left, tracked);
    } else {
      cv::Rect moved;
      // A box moved wholly off the image counts as a loss too; one partly off is cut to it.
      const bool kept = tracked.tracker->update(left, moved) && (moved & whole).area() > 0;
      if (kept) {
        tracked.box = moved & whole;
      } else {
        // If the search fails without an exception, box and tracker stay, so the next turn tries
        // both again from the same place.
        tracked.lost = !searchAgain(left, tracked);
      }
    }
  } catch (const cv::Exception&) {
    // Without a tracker the next call goes through startTracker, which takes a new appearance at
    // the box as it then stands.
    tracked.tracker.release();
    tracked.lost = true;
  }
}

FinderReport boxInTurn(const TrackedBox& tracked, const MatchedDisparity& matched,
                       const StereoCalibration& calibration, const StereoParams& params) {
  if (tracked.lost) {
    FinderReport report = boxReport(tracked.kind, tracked.name, tracked.box);
    report.lost = true;
    return report;
  }
  return measureBoxIn(matched, calibration, params, tracked.kind, tracked.name, tracked.box);
}

}  // namespace stereo
