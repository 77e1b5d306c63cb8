/*
 * Finds the nearest obstacle inside a zone of the image from its disparity, and divides an image
 * into side-by-side zones. countedPixels reprojects the zone and keeps the pixels within its depth
 * and height limits; nearestObstacle sorts these by depth and takes the nearest run dense enough
 * to be an obstacle. Closeness is judged by depth alone: the pixels of a run need not touch in the
 * image.
 */
#include "stereo/measure/zone.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

// One pixel within the limits, with col and row in image coordinates. countedPixels fills it by
// position, so the order of the fields matters.
struct Counted {
  float z;
  float x;
  float y;
  int col;
  int row;
};

// Works on a copy, so the caller's vector keeps its order. The vector must not be empty.
double medianOf(std::vector<float> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) {
    return upper;
  }
  return (*std::max_element(values.begin(), values.begin() + middle) + upper) / 2.0;
}

// Both ends of each limit are included. X is not tested: sideways the zone is bounded by its
// rectangle.
bool withinLimits(const Zone& zone, const cv::Vec3f& p) {
  return p[2] >= zone.nearMm && p[2] <= zone.farMm && p[1] >= zone.yMinMm && p[1] <= zone.yMaxMm;
}

// The zone's pixels that count, with the zone's valid count.
std::vector<Counted> countedPixels(const Zone& zone, const cv::Mat& disparity,
                                   const cv::Rect& window, const cv::Mat& Q, int minDisparity,
                                   double leastDisparityPx, int& validPixels) {
  const cv::Rect rect = zone.rect - window.tl();
  const cv::Mat zoneDisparity = disparity(rect);
  const cv::Mat all(rect.size(), CV_8UC1, cv::Scalar(255));
  const cv::Mat points =
      regionPoints(zoneDisparity, windowDepthMatrix(Q, zone.rect.tl()), all, minDisparity);
  // Rounded up so that no disparity below the least passes: 1.03 px is 16.48 sixteenths, so 17.
  const int least = static_cast<int>(std::ceil(leastDisparityPx * 16.0));
  std::vector<Counted> counted;
  validPixels = 0;
  for (int row = 0; row < points.rows; ++row) {
    const cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    const short* disp = zoneDisparity.ptr<short>(row);
    for (int col = 0; col < points.cols; ++col) {
      const cv::Vec3f& p = point[col];
      if (disp[col] < least || !std::isfinite(p[2])) {
        continue;
      }
      // Counted before the limits are applied, so a zone that was seen but is clear differs from
      // one without depth.
      ++validPixels;
      if (withinLimits(zone, p)) {
        counted.push_back({p[2], p[0], p[1], col + zone.rect.x, row + zone.rect.y});
      }
    }
  }
  return counted;
}

}  // namespace

ZoneObstacle nearestObstacle(const Zone& zone, const cv::Mat& disparity, const cv::Rect& window,
                             const cv::Mat& Q, int minDisparity, int minArea,
                             double leastDisparityPx) {
  CV_Assert(disparity.type() == CV_16SC1 && disparity.size() == window.size() && minArea >= 1 &&
            (zone.rect & window) == zone.rect);
  ZoneObstacle obstacle;
  std::vector<Counted> counted = countedPixels(zone, disparity, window, Q, minDisparity,
                                               leastDisparityPx, obstacle.validPixels);
  obstacle.inLimits = static_cast<int>(counted.size());
  if (counted.empty()) {
    obstacle.refusal = "nada_en_limites";
    return obstacle;
  }
  // The search below relies on this order: as the depth of first grows, so does its reach, and end
  // need not move back.
  std::sort(counted.begin(), counted.end(),
            [](const Counted& a, const Counted& b) { return a.z < b.z; });
  std::vector<float> zs(counted.size());
  std::transform(counted.begin(), counted.end(), zs.begin(), [](const Counted& c) { return c.z; });
  obstacle.medianMm = medianOf(zs);
  // The nearest depth with minArea pixels within its tolerance behind it: one pass of two ends.
  std::size_t end = 0;
  for (std::size_t first = 0; first < counted.size(); ++first) {
    const double reach = counted[first].z * (1.0 + kObstacleToleranceShare);
    // Keeps end - first from wrapping around, both being unsigned.
    end = std::max(end, first);
    while (end < counted.size() && counted[end].z <= reach) {
      ++end;
    }
    // With minArea 3, depths 500, 900, 905 and 910 and a share of 0.05, 500 reaches 525 and has 1
    // pixel; 900 reaches 945 and has 3, so the obstacle starts at 900. The whole run is used, even
    // beyond minArea.
    if (end - first >= static_cast<std::size_t>(minArea)) {
      std::vector<float> xs, ys, obstacleZs;
      double cols = 0, rows = 0;
      for (std::size_t k = first; k < end; ++k) {
        xs.push_back(counted[k].x);
        ys.push_back(counted[k].y);
        obstacleZs.push_back(counted[k].z);
        cols += counted[k].col;
        rows += counted[k].row;
      }
      const double n = static_cast<double>(end - first);
      obstacle.found = true;
      obstacle.area = static_cast<int>(end - first);
      obstacle.point = cv::Point3d(medianOf(xs), medianOf(ys), medianOf(obstacleZs));
      obstacle.centre = cv::Point2d(cols / n, rows / n);
      obstacle.spread = robustSpread(obstacleZs);
      return obstacle;
    }
  }
  // There were pixels within the limits but no dense run; inLimits and medianMm are still filled
  // in.
  obstacle.refusal = "sin_obstaculo";
  return obstacle;
}

std::vector<Zone> sectorZones(int count, cv::Size size) {
  CV_Assert(count >= 1 && count <= size.width);
  std::vector<Zone> zones;
  const int width = size.width / count;
  for (int k = 0; k < count; ++k) {
    Zone zone;
    zone.name = "sector" + std::to_string(k + 1);
    const int x = k * width;
    // The last sector takes the remainder: 640 columns in 3 give 213, 213 and 214.
    zone.rect = cv::Rect(x, 0, k + 1 == count ? size.width - x : width, size.height);
    zones.push_back(zone);
  }
  return zones;
}

}  // namespace stereo
