#include "stereo/measure/box_depth.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "stereo/calib/window_rectification.hpp"

namespace stereo {

namespace {

struct Mode {
  int first = 0, last = 0;  // bins, inclusive
  int count = 0;
};

// The counts smoothed over kModeSmoothBins bins: the matcher's disparity steps of 1/16 px leave
// some bins of 1 % with one step more than their neighbours, which would split a mode.
constexpr int kModeSmoothBins = 5;
std::vector<double> smoothed(const std::vector<int>& bins) {
  const int n = static_cast<int>(bins.size());
  const int reach = kModeSmoothBins / 2;
  std::vector<double> out(bins.size(), 0.0);
  for (int k = 0; k < n; ++k) {
    for (int j = std::max(0, k - reach); j <= std::min(n - 1, k + reach); ++j) {
      out[k] += bins[j] / static_cast<double>(kModeSmoothBins);
    }
  }
  return out;
}

// How far a mode reaches from its peak in one direction (step -1 or +1): while the smoothed count
// stays at or above floor, and until it rises again after a valley below half the peak's.
int reachOf(const std::vector<double>& h, int peak, int step, double floor) {
  const int n = static_cast<int>(h.size());
  double lowest = h[peak];
  int end = peak;
  for (int next = peak + step; next >= 0 && next < n; next += step) {
    if (h[next] < floor || (h[next] > lowest && lowest < 0.5 * h[peak])) {
      break;
    }
    lowest = std::min(lowest, h[next]);
    end = next;
  }
  return end;
}

// The modes of a histogram, nearest (lowest bin) first, each counted in the raw counts.
std::vector<Mode> modesOf(const std::vector<int>& bins) {
  const std::vector<double> h = smoothed(bins);
  const int n = static_cast<int>(h.size());
  std::vector<Mode> modes;
  for (int peak = 0; peak < n; ++peak) {
    const bool isPeak = h[peak] > 0 && (peak == 0 || h[peak] > h[peak - 1]) &&
                        (peak == n - 1 || h[peak] >= h[peak + 1]);
    const bool inside = !modes.empty() && peak <= modes.back().last;
    if (!isPeak || inside) {
      continue;
    }
    const double floor = kModeEdgeShare * h[peak];
    Mode mode{reachOf(h, peak, -1, floor), reachOf(h, peak, +1, floor), 0};
    if (!modes.empty()) {
      mode.first = std::max(mode.first, modes.back().last + 1);
    }
    for (int k = mode.first; k <= mode.last; ++k) {
      mode.count += bins[k];
    }
    modes.push_back(mode);
  }
  return modes;
}

// The mode's pixels that its size is taken from: without the columns that hold fewer than
// kSizeColumnShare of the mode's median column (the wall that the right image does not see
// beside a nearer object, where the matcher extends the object's disparity over some rows), and
// eroded left and right by the matcher's block half size (its block straddles the object's edge
// with the nearer disparity winning).
cv::Mat sizeMask(const cv::Mat& objectMask, int blockSize) {
  cv::Mat counts;
  cv::reduce(objectMask / 255, counts, 0, cv::REDUCE_SUM, CV_32S);
  std::vector<int> filled;
  for (int col = 0; col < counts.cols; ++col) {
    if (counts.at<int>(col) > 0) {
      filled.push_back(counts.at<int>(col));
    }
  }
  cv::Mat mask = objectMask.clone();
  if (filled.empty()) {
    return mask;
  }
  std::nth_element(filled.begin(), filled.begin() + filled.size() / 2, filled.end());
  const double least = kSizeColumnShare * filled[filled.size() / 2];
  for (int col = 0; col < counts.cols; ++col) {
    if (counts.at<int>(col) < least) {
      mask.col(col).setTo(0);
    }
  }
  const int half = std::max(0, blockSize / 2);
  if (half > 0) {
    // Beyond the box the object may go on: the box's own sides erode nothing (erode's default
    // border).
    cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 1)));
  }
  return mask;
}

}  // namespace

std::optional<BoxDepth> measureBox(const cv::Mat& disparity, const cv::Rect& window,
                                   const cv::Rect& box, const cv::Mat& Q, int minDisparity,
                                   int blockSize) {
  const cv::Mat boxDisparity = disparity(box - window.tl());
  const cv::Mat all(box.size(), CV_8UC1, cv::Scalar(255));
  const cv::Mat points =
      regionPoints(boxDisparity, windowDepthMatrix(Q, box.tl()), all, minDisparity);
  std::vector<float> zs;
  for (int row = 0; row < points.rows; ++row) {
    const cv::Vec3f* p = points.ptr<cv::Vec3f>(row);
    for (int col = 0; col < points.cols; ++col) {
      if (std::isfinite(p[col][2]) && p[col][2] > 0) {
        zs.push_back(p[col][2]);
      }
    }
  }
  if (zs.empty()) {
    return std::nullopt;
  }
  const double binWidth = std::log1p(kModeBinShare);
  const double nearest = *std::min_element(zs.begin(), zs.end());
  const double farthest = *std::max_element(zs.begin(), zs.end());
  const auto binOf = [&](double z) {
    return static_cast<int>(std::floor(std::log(z / nearest) / binWidth));
  };
  std::vector<int> bins(static_cast<std::size_t>(binOf(farthest)) + 1, 0);
  for (float z : zs) {
    ++bins[binOf(z)];
  }
  const std::vector<Mode> modes = modesOf(bins);
  const int least = static_cast<int>(std::ceil(kModeLeastShare * zs.size()));
  auto chosen =
      std::find_if(modes.begin(), modes.end(), [&](const Mode& m) { return m.count >= least; });
  if (chosen == modes.end()) {
    chosen = std::max_element(modes.begin(), modes.end(),
                              [](const Mode& a, const Mode& b) { return a.count < b.count; });
  }
  BoxDepth depth;
  depth.validPixels = static_cast<int>(zs.size());
  depth.lowZ = nearest * std::exp(chosen->first * binWidth);
  depth.highZ = nearest * std::exp((chosen->last + 1) * binWidth);
  depth.objectMask = cv::Mat(box.size(), CV_8UC1, cv::Scalar(0));
  for (int row = 0; row < points.rows; ++row) {
    const cv::Vec3f* p = points.ptr<cv::Vec3f>(row);
    uchar* mask = depth.objectMask.ptr<uchar>(row);
    for (int col = 0; col < points.cols; ++col) {
      const float z = p[col][2];
      if (std::isfinite(z) && z > 0) {
        const int bin = binOf(z);
        mask[col] = bin >= chosen->first && bin <= chosen->last ? 255 : 0;
      }
    }
  }
  depth.measurement = measureObject(points, boxDisparity, depth.objectMask, minDisparity);
  const ObjectMeasurement sized =
      measureObject(points, boxDisparity, sizeMask(depth.objectMask, blockSize), minDisparity);
  if (sized.validPixels > 0) {
    depth.measurement.width = sized.width;
    depth.measurement.height = sized.height;
    depth.measurement.sizePixels = sized.sizePixels;
  }
  return depth;
}

}  // namespace stereo
