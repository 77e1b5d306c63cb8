#include "stereo/measure/object_finder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "stereo/base/concurrency.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace {

// The matcher's block size when the parameter file gives none (StereoSGBM takes 0 as 5).
constexpr int kDefaultBlockSize = 5;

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

std::optional<ObjectRegion> findLargestRegion(const cv::Mat& mask, int minArea, cv::Point offset) {
  CV_Assert(mask.type() == CV_8UC1 && minArea >= 1);
  cv::Mat labels;
  cv::Mat stats;
  cv::Mat centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  // Label 0 is the background. Of regions of the same area the one whose box starts highest,
  // then leftmost, wins: a rule that does not depend on how the labelling numbers the regions.
  const auto comesFirst = [&](int label, int other) {
    const int* a = stats.ptr<int>(label);
    const int* b = stats.ptr<int>(other);
    if (a[cv::CC_STAT_AREA] != b[cv::CC_STAT_AREA]) {
      return a[cv::CC_STAT_AREA] > b[cv::CC_STAT_AREA];
    }
    if (a[cv::CC_STAT_TOP] != b[cv::CC_STAT_TOP]) {
      return a[cv::CC_STAT_TOP] < b[cv::CC_STAT_TOP];
    }
    return a[cv::CC_STAT_LEFT] < b[cv::CC_STAT_LEFT];
  };
  int best = 0;
  for (int label = 1; label < count; ++label) {
    if (stats.at<int>(label, cv::CC_STAT_AREA) >= minArea &&
        (best == 0 || comesFirst(label, best))) {
      best = label;
    }
  }
  if (best == 0) {
    return std::nullopt;
  }
  ObjectRegion region;
  region.mask = labels == best;
  region.offset = offset;
  region.box =
      cv::Rect(stats.at<int>(best, cv::CC_STAT_LEFT) + offset.x,
               stats.at<int>(best, cv::CC_STAT_TOP) + offset.y,
               stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT));
  region.area = stats.at<int>(best, cv::CC_STAT_AREA);
  region.centroid = cv::Point2d(centroids.at<double>(best, 0) + offset.x,
                                centroids.at<double>(best, 1) + offset.y);
  return region;
}

cv::Mat regionMaskIn(const ObjectRegion& region, const cv::Rect& window) {
  cv::Mat inWindow = cv::Mat::zeros(window.size(), CV_8UC1);
  const cv::Rect covered = cv::Rect(region.offset, region.mask.size()) & window;
  if (!covered.empty()) {
    region.mask(covered - region.offset).copyTo(inWindow(covered - window.tl()));
  }
  return inWindow;
}

int matchingMargin(const StereoParams& params) {
  const int blockSize = params.SADWindowSize > 0 ? params.SADWindowSize : kDefaultBlockSize;
  return blockSize / 2 + 1 + kAggregationMarginPx;
}

cv::Rect matchingWindow(const cv::Rect& box, cv::Size imageSize, const StereoParams& params) {
  // In 64 bits: the parameters are only known to keep minDisparity + 16 x numDisparity in an int.
  const std::int64_t margin = matchingMargin(params);
  const std::int64_t highest =
      std::int64_t{params.minDisparity} + 16 * std::int64_t{params.numDisparity};
  const std::int64_t left = box.x - margin - std::max<std::int64_t>(highest, 0);
  const std::int64_t right =
      std::int64_t{box.x} + box.width + margin + std::max<std::int64_t>(-params.minDisparity, 0);
  const std::int64_t top = std::int64_t{box.y} - margin;
  const std::int64_t bottom = std::int64_t{box.y} + box.height + margin;
  const auto clamp = [](std::int64_t value, int limit) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, limit));
  };
  const int x0 = clamp(left, imageSize.width);
  const int x1 = clamp(right, imageSize.width);
  const int y0 = clamp(top, imageSize.height);
  const int y1 = clamp(bottom, imageSize.height);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

int matchingBands() {
  const int cores = usableCores();
  return cores <= 0 ? 2 : std::min(cores, kMostBands);
}

void matchWindow(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                 cv::Mat& disparity, int bands) {
  matchWindow(
      [&](const cv::Range& rows) {
        return std::make_pair(left.rowRange(rows), right.rowRange(rows));
      },
      left.rows, params, disparity, bands);
}

void matchWindow(const WindowRows& rowsOf, int rows, const StereoParams& params, cv::Mat& disparity,
                 int bands) {
  const auto match = [&](const cv::Range& band, cv::Mat& bandDisparity) {
    const std::pair<cv::Mat, cv::Mat> images = rowsOf(band);
    createSgbmInMode(params)->compute(images.first, images.second, bandDisparity);
  };
  const int count = std::clamp(rows / kSmallestBandRows, 1, std::max(1, bands));
  if (count == 1) {
    match(cv::Range(0, rows), disparity);
    return;
  }
  // Why threads: the semi-global matcher (MODE_SGBM and MODE_HH) runs on one core, and matching
  // is most of a tracked turn. The bands depend on each other only within the margin, so every
  // band but the first is rectified and matched on a thread of its own while this one does the
  // first (runAtOnce), each by a matcher of its own (a matcher keeps its working buffer between
  // calls and cannot be shared). Threads of our own rather than OpenCV's pool, whose idle workers
  // spin on the cores the turn needs.
  const int overlap = matchingMargin(params);
  std::vector<cv::Range> kept(count), matched(count);
  for (int k = 0; k < count; ++k) {
    kept[k] = cv::Range(rows * k / count, rows * (k + 1) / count);
    matched[k] =
        cv::Range(std::max(0, kept[k].start - overlap), std::min(rows, kept[k].end + overlap));
  }
  std::vector<cv::Mat> bandDisparities(count);
  std::vector<std::function<void()>> bandMatches;
  for (int k = 0; k < count; ++k) {
    bandMatches.push_back([&, k] { match(matched[k], bandDisparities[k]); });
  }
  runAtOnce(bandMatches);
  disparity.create(rows, bandDisparities[0].cols, CV_16SC1);
  for (int k = 0; k < count; ++k) {
    const int from = kept[k].start - matched[k].start;
    bandDisparities[k].rowRange(from, from + kept[k].size()).copyTo(disparity.rowRange(kept[k]));
  }
}

cv::Rect matchableWindow(const cv::Rect& window, cv::Size imageSize, const StereoParams& params) {
  constexpr int kWideningStep = 16;
  const cv::Rect image(cv::Point(0, 0), imageSize);
  cv::Rect widened = window & image;
  while (!sgbmRefusal(params, widened.size()).empty()) {
    if (widened.width >= imageSize.width) {
      return image;
    }
    const int x0 = std::max(0, widened.x - kWideningStep);
    const int x1 = std::min(imageSize.width, widened.x + widened.width + kWideningStep);
    widened = cv::Rect(x0, widened.y, x1 - x0, widened.height);
  }
  return widened;
}

void rectifyWindow(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2,
                   const cv::Rect& window, cv::Mat& rectified) {
  cv::remap(raw, rectified, map1(window), map2(window), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
}

cv::Rect trackingWindow(const cv::Rect& box, cv::Size imageSize) {
  const int margin = std::max(box.width, box.height) / 4 + kTrackingMarginPx;
  const cv::Rect widened(box.x - margin, box.y - margin, box.width + 2 * margin,
                         box.height + 2 * margin);
  return widened & cv::Rect(cv::Point(0, 0), imageSize);
}

bool wholeInWindow(const cv::Rect& box, const cv::Rect& window, cv::Size imageSize) {
  const bool left = window.x == 0 || box.x - window.x >= kCleaningReachPx;
  const bool top = window.y == 0 || box.y - window.y >= kCleaningReachPx;
  const bool right =
      window.br().x == imageSize.width || window.br().x - box.br().x >= kCleaningReachPx;
  const bool bottom =
      window.br().y == imageSize.height || window.br().y - box.br().y >= kCleaningReachPx;
  return left && top && right && bottom;
}

cv::Mat windowDepthMatrix(const cv::Mat& Q, cv::Point offset) {
  CV_Assert(Q.rows == 4 && Q.cols == 4 && Q.channels() == 1);
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  // Q applied to (x + ox, y + oy, d, 1) is Q x shift applied to (x, y, d, 1).
  cv::Mat shift = cv::Mat::eye(4, 4, CV_64F);
  shift.at<double>(0, 3) = offset.x;
  shift.at<double>(1, 3) = offset.y;
  return q * shift;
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
