#include "stereo/matching/window_matching.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "stereo/matching/census_matcher.hpp"

namespace stereo {

namespace {

// The matcher's block size when the parameter file gives none (StereoSGBM takes 0 as 5).
constexpr int kDefaultBlockSize = 5;

// The block's half and the prefilter's and cost's one pixel: the rows and columns around a pixel
// that its matching cost reads.
int costMargin(const StereoParams& params) {
  const int blockSize = params.SADWindowSize > 0 ? params.SADWindowSize : kDefaultBlockSize;
  return blockSize / 2 + 1;
}

}  // namespace

int matchingMargin(const StereoParams& params) {
  const int paths = params.mode == kCensusMode ? kCensusAggregationMarginPx : kAggregationMarginPx;
  return costMargin(params) + paths;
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
  WindowMatcher(bands).match(rowsOf, rows, params, disparity, bands);
}

namespace {

bool sameParams(const StereoParams& a, const StereoParams& b) {
  const auto fields = [](const StereoParams& p) {
    return std::tie(p.minDisparity, p.numDisparity, p.SADWindowSize, p.P1, p.P2, p.disp12MaxDiff,
                    p.preFilterCap, p.uniquenessRatio, p.speckleWindow, p.speckleRange, p.mode);
  };
  return fields(a) == fields(b);
}

}  // namespace

int bandsWorthMatching(int rows, const StereoParams& params, int cores) {
  return bandsWorthMatching(rows, matchingMargin(params), cores);
}

int wholeFrameBandOverlap(const StereoParams& params) {
  return costMargin(params) + kAggregationMarginPx;
}

int bandsWorthMatching(int rows, int overlap, int cores) {
  const int most = std::clamp(cores <= 0 ? 2 : cores, 1, kMostBands);
  int bands = 1;
  while (bands < most && rows / (bands + 1) >= kSmallestBandRows &&
         2.0 * overlap * bands <= kMostExtraRows * rows) {
    ++bands;
  }
  return bands;
}

void WindowMatcher::runBands(const std::vector<std::function<void()>>& bandMatches,
                             bool everyCore) {
  const bool signalled = everyCore && static_cast<bool>(onBands_);
  // The end is signalled also when a band throws (runAtOnce rethrows once all have ended).
  struct Ended {
    const std::function<void(bool)>* signal;
    ~Ended() {
      if (signal != nullptr) {
        (*signal)(false);
      }
    }
  };
  if (signalled) {
    onBands_(true);
  }
  const Ended ended{signalled ? &onBands_ : nullptr};
  workers_.runAtOnce(bandMatches);
}

cv::Ptr<cv::StereoSGBM> WindowMatcher::matcherOf(std::size_t band, const StereoParams& params) {
  if (matchers_.size() <= band) {
    matchers_.resize(band + 1);
    made_.resize(band + 1);
  }
  if (!matchers_[band] || !sameParams(made_[band], params)) {
    matchers_[band] = createSgbmInMode(params);
    made_[band] = params;
  }
  return matchers_[band];
}

void WindowMatcher::match(const WindowRows& rowsOf, int rows, const StereoParams& params,
                          cv::Mat& disparity) {
  match(rowsOf, rows, params, disparity, bandsWorthMatching(rows, params, cores_));
}

void WindowMatcher::matchFrame(const WindowRows& rowsOf, int rows, const StereoParams& params,
                               cv::Mat& disparity, int overlap) {
  matchInBands(rowsOf, rows, params, disparity, bandsWorthMatching(rows, overlap, cores_), overlap);
}

void WindowMatcher::match(const WindowRows& rowsOf, int rows, const StereoParams& params,
                          cv::Mat& disparity, int bands) {
  matchInBands(rowsOf, rows, params, disparity, bands, matchingMargin(params));
}

void WindowMatcher::matchInBands(const WindowRows& rowsOf, int rows, const StereoParams& params,
                                 cv::Mat& disparity, int bands, int overlap) {
  const int count = std::clamp(rows / kSmallestBandRows, 1, std::max(1, bands));
  // Each band's matcher is taken before the bands start, on this thread.
  std::vector<cv::Ptr<cv::StereoSGBM>> matchers;
  for (int k = 0; k < count; ++k) {
    matchers.push_back(matcherOf(static_cast<std::size_t>(k), params));
  }
  const auto match = [&](int k, const cv::Range& band, cv::Mat& bandDisparity) {
    const std::pair<cv::Mat, cv::Mat> images = rowsOf(band);
    matchers[k]->compute(images.first, images.second, bandDisparity);
  };
  if (count == 1) {
    match(0, cv::Range(0, rows), disparity);
    return;
  }
  // Why threads: the semi-global matcher (MODE_SGBM and MODE_HH) runs on one core, and matching
  // is most of a tracked turn. The bands depend on each other only within the margin, so every
  // band but the first is rectified and matched on a worker of its own while this thread does the
  // first (Workers::runAtOnce), each by a matcher of its own (a matcher keeps its working buffer
  // between calls and cannot be shared). Workers of our own rather than OpenCV's pool, whose idle
  // workers spin on the cores the turn needs.
  std::vector<cv::Range> kept(count), matched(count);
  for (int k = 0; k < count; ++k) {
    kept[k] = cv::Range(rows * k / count, rows * (k + 1) / count);
    matched[k] =
        cv::Range(std::max(0, kept[k].start - overlap), std::min(rows, kept[k].end + overlap));
  }
  std::vector<cv::Mat> bandDisparities(count);
  std::vector<std::function<void()>> bandMatches;
  for (int k = 0; k < count; ++k) {
    bandMatches.push_back([&, k] { match(k, matched[k], bandDisparities[k]); });
  }
  runBands(bandMatches, count >= cores_);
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

}  // namespace stereo
