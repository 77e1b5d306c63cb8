#include "objectdepth/marker_turn.hpp"

#include <opencv2/imgproc.hpp>

#include "stereo/measure/object_measurement.hpp"

namespace stereo {

std::vector<FinderReport> measureMarkers(PairParts& pair, const StereoCalibration& calibration,
                                         const StereoParams& params,
                                         const MarkerSettings& settings) {
  pair.rectifyWhole();
  const cv::Rect whole(cv::Point(0, 0), pair.size());
  std::vector<FinderReport> reports;
  for (const MarkerSighting& sighting :
       findMarkers(pair.left(whole), pair.right(whole), settings.dictionary)) {
    FinderReport report;
    report.kind = "marker";
    report.object = "marker" + std::to_string(sighting.id);
    report.corners = sighting.left;
    report.leftOnly = !sighting.right;
    if (sighting.right) {
      report.pose = triangulateMarker(sighting, calibration.Q);
    } else {
      std::vector<cv::Point2f> polygon(sighting.left.begin(), sighting.left.end());
      const cv::Rect box = cv::boundingRect(polygon) & whole;
      cv::Rect window;
      const cv::Mat disparity = disparityAround(pair, box, params, settings.fullFrame, window);
      report.pose =
          markerFromDisparity(sighting.left, disparity, window, calibration.Q, params.minDisparity);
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
