#include "stereo/measure/object_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace {

double medianOf(std::vector<float>& values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) {
    return upper;
  }
  // After nth_element everything before the middle is no greater than it: the largest of those
  // is the other middle value.
  const double lower = *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2.0;
}

// The q quantile (0 <= q <= 1) of values taken as samples of a continuous quantity: the k-th of
// n sorted values stands at (k + 0.5) / n, and between two values the quantile is interpolated
// linearly (clamped to the first and last value). For n pixel centres spread evenly over an
// interval, the q quantile is then the point a share q along the interval itself, not along the
// span of the centres, which is one pixel shorter. Reorders values (two partial selections, not a
// sort).
double quantile(std::vector<float>& values, double q) {
  const double last = static_cast<double>(values.size() - 1);
  const double position = std::clamp(q * static_cast<double>(values.size()) - 0.5, 0.0, last);
  const std::size_t below = static_cast<std::size_t>(std::floor(position));
  std::nth_element(values.begin(), values.begin() + below, values.end());
  const double lower = values[below];
  if (below + 1 >= values.size()) {
    return lower;
  }
  // Everything after the selected value is no smaller: the next one is the smallest of those.
  const double upper = *std::min_element(values.begin() + below + 1, values.end());
  return lower + (position - static_cast<double>(below)) * (upper - lower);
}

}  // namespace

double robustExtent(std::vector<float>& values) {
  if (values.size() < 2) {
    return 0.0;
  }
  const double spread = quantile(values, 1.0 - kExtentTail) - quantile(values, kExtentTail);
  return spread / (1.0 - 2.0 * kExtentTail);
}

double robustSpread(std::vector<float>& values) {
  if (values.empty()) {
    return 0.0;
  }
  const double centre = medianOf(values);
  std::vector<float> deviations(values.size());
  std::transform(values.begin(), values.end(), deviations.begin(),
                 [&](float v) { return static_cast<float>(std::abs(v - centre)); });
  constexpr double kNormalScale = 1.4826;  // 1 / the 0.75 quantile of the standard normal
  return kNormalScale * medianOf(deviations);
}

double depthStep(const cv::Mat& Q, double z) {
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  const double focal = std::abs(q.at<double>(2, 3));
  const double inverseBaseline = std::abs(q.at<double>(3, 2));
  return z * z * inverseBaseline / focal * kDisparityStepPx;
}

cv::Mat regionPoints(const cv::Mat& disparity, const cv::Mat& Q, const cv::Mat& region,
                     int minDisparity) {
  CV_Assert(disparity.type() == CV_16SC1 && region.type() == CV_8UC1 &&
            disparity.size() == region.size() && Q.rows == 4 && Q.cols == 4);
  cv::Matx44d q;
  Q.convertTo(q, CV_64F);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cv::Mat points(disparity.size(), CV_32FC3, cv::Scalar::all(nan));
  const std::int64_t invalid = (std::int64_t{minDisparity} - 1) * 16;
  for (int row = 0; row < disparity.rows; ++row) {
    const short* disp = disparity.ptr<short>(row);
    const uchar* inRegion = region.ptr<uchar>(row);
    cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    for (int col = 0; col < disparity.cols; ++col) {
      if (inRegion[col] == 0 || disp[col] <= invalid) {
        continue;
      }
      const cv::Vec4d homogeneous = q * cv::Vec4d(col, row, disp[col] / 16.0, 1.0);
      const double inverseW = 1.0 / homogeneous[3];
      point[col] = cv::Vec3f(static_cast<float>(homogeneous[0] * inverseW),
                             static_cast<float>(homogeneous[1] * inverseW),
                             static_cast<float>(homogeneous[2] * inverseW));
    }
  }
  return points;
}

ObjectMeasurement measureObject(const cv::Mat& points, const cv::Mat& disparity,
                                const cv::Mat& region, int minDisparity) {
  CV_Assert(points.type() == CV_32FC3 && disparity.type() == CV_16SC1 && region.type() == CV_8UC1 &&
            points.size() == disparity.size() && points.size() == region.size());
  const std::int64_t invalid = (std::int64_t{minDisparity} - 1) * 16;
  std::vector<float> xs, ys, zs;
  for (int row = 0; row < region.rows; ++row) {
    const uchar* inRegion = region.ptr<uchar>(row);
    const short* disp = disparity.ptr<short>(row);
    const cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    for (int col = 0; col < region.cols; ++col) {
      const cv::Vec3f& p = point[col];
      if (inRegion[col] != 0 && disp[col] > invalid && std::isfinite(p[0]) && std::isfinite(p[1]) &&
          std::isfinite(p[2]) && p[2] != kMissingDepth) {
        xs.push_back(p[0]);
        ys.push_back(p[1]);
        zs.push_back(p[2]);
      }
    }
  }
  ObjectMeasurement measurement;
  measurement.validPixels = static_cast<int>(zs.size());
  if (!zs.empty()) {
    measurement.median = cv::Point3d(medianOf(xs), medianOf(ys), medianOf(zs));
    measurement.spread = robustSpread(zs);
    measurement.width = robustExtent(xs);
    measurement.height = robustExtent(ys);
  }
  return measurement;
}

ObjectMeasurement measureRegion(const ObjectRegion& region, const cv::Mat& disparity,
                                const cv::Rect& window, const cv::Mat& Q, int minDisparity) {
  const cv::Mat boxDisparity = disparity(region.box - window.tl());
  const cv::Mat boxRegion = regionMaskIn(region, region.box);
  const cv::Mat points =
      regionPoints(boxDisparity, windowDepthMatrix(Q, region.box.tl()), boxRegion, minDisparity);
  return measureObject(points, boxDisparity, boxRegion, minDisparity);
}

}  // namespace stereo
