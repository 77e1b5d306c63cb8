#include "objectdepth/marker_turn.hpp"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

// The disparity of a marker the right image does not show (around, in the rectified image) without
// the columns whose match, at the marker's own disparity, falls outside the right image, where a
// marker partly out of it is: the census matcher keeps there the disparities no larger than the
// column (cv::StereoSGBM leaves every column left of the highest disparity searched without one),
// and gave a marker at 600 mm whose left half the right image misses the wall's disparity there
// (1016 mm, side 893 mm). The marker's own disparity is the median of the columns where every
// disparity searched fits; with none of those the map is kept as it is.
cv::Mat seenInBothColumns(const cv::Mat& disparity, const cv::Rect& around,
                          const StereoParams& params) {
  const int none = 16 * (params.minDisparity - 1);
  const int highest = params.minDisparity + 16 * params.numDisparity;
  const int surely = std::clamp(highest - around.x, 0, disparity.cols);
  std::vector<short> values;
  for (int row = 0; row < disparity.rows; ++row) {
    const short* in = disparity.ptr<short>(row);
    for (int col = surely; col < disparity.cols; ++col) {
      if (in[col] > none) {
        values.push_back(in[col]);
      }
    }
  }
  if (values.empty()) {
    return disparity;
  }
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  const int own = (values[values.size() / 2] + 15) / 16;
  cv::Mat kept = disparity.clone();
  kept.colRange(0, std::clamp(own - around.x, 0, disparity.cols)).setTo(none);
  return kept;
}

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
        const cv::Mat disparity =
            seenInBothColumns(matched.disparity(around - matched.window.tl()), around, params);
        report.pose = markerFromDisparity(sighting.left, disparity, around, calibration.Q,
                                          params.minDisparity);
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
