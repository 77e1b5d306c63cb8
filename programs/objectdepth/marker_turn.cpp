#include "objectdepth/marker_turn.hpp"

#include <opencv2/imgproc.hpp>

#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

cv::Rect boxOf(const MarkerCorners& corners, cv::Size imageSize) {
  const std::vector<cv::Point2f> polygon(corners.begin(), corners.end());
  return cv::boundingRect(polygon) & cv::Rect(cv::Point(0, 0), imageSize);
}

}  // namespace

std::vector<MarkerSighting> sightMarkers(PairParts& pair, const MarkerSettings& settings) {
  pair.rectifyWhole();
  const cv::Rect whole(cv::Point(0, 0), pair.size());
  return findMarkers(pair.left(whole), pair.right(whole), settings.dictionary);
}

std::vector<cv::Rect> leftOnlyBoxes(const std::vector<MarkerSighting>& sightings,
                                    cv::Size imageSize) {
  std::vector<cv::Rect> boxes;
  for (const MarkerSighting& sighting : sightings) {
    if (!sighting.right) {
      boxes.push_back(boxOf(sighting.left, imageSize));
    }
  }
  return boxes;
}

std::vector<FinderReport> measureMarkers(const std::vector<MarkerSighting>& sightings,
                                         const MatchedDisparity& matched,
                                         const StereoCalibration& calibration,
                                         const StereoParams& params,
                                         const MarkerSettings& settings) {
  std::vector<FinderReport> reports;
  for (const MarkerSighting& sighting : sightings) {
    FinderReport report;
    report.kind = "marker";
    report.object = "marker" + std::to_string(sighting.id);
    report.corners = sighting.left;
    report.leftOnly = !sighting.right;
    if (sighting.right) {
      report.pose = triangulateMarker(sighting, calibration.Q);
    } else if (!matched.disparity.empty()) {
      // The part of the turn's disparity round it: its box with room for the edge that
      // markerFromDisparity shrinks its quadrilateral by.
      const std::vector<cv::Point2f> polygon(sighting.left.begin(), sighting.left.end());
      const cv::Rect box = cv::boundingRect(polygon);
      const cv::Rect around =
          cv::Rect(box.x - 2, box.y - 2, box.width + 4, box.height + 4) & matched.window;
      if (!around.empty()) {
        report.pose =
            markerFromDisparity(sighting.left, matched.disparity(around - matched.window.tl()),
                                around, calibration.Q, params.minDisparity);
      }
    }
    if (report.pose) {
      report.depthStep = depthStep(calibration.Q, report.pose->centre.z);
      report.depthError = depthError(calibration.Q, report.pose->centre.z, kMatchingErrorPx);
      if (settings.sideMm) {
        report.scalePercent = sideScaleErrorPercent(report.pose->side, *settings.sideMm);
      }
    }
    reports.push_back(report);
  }
  return reports;
}

}  // namespace stereo
