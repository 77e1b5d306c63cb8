/*
 * Picks the largest connected region out of a mask and handles the windows in which it is searched
 * for. findLargestRegion reports box and centroid in image coordinates but leaves the mask in its
 * own, tied together by offset, which regionMaskIn uses to redraw the mask over another window.
 * trackingWindow proposes where to search next, and wholeInWindow tells whether a region found
 * there can be taken as complete.
 */
#include "stereo/measure/object_region.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace stereo {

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
    // best == 0 means none chosen yet; testing it first keeps comesFirst from comparing a region
    // with the background's row.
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
  // The statistics count from the mask's corner: with offset (100, 50), a left of 7 becomes column
  // 107.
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
    // Both sides are views of equal size and type, so copyTo writes into inWindow itself. A mask
    // at (100, 50) and a window at (120, 60) read from (20, 10) and write to (0, 0).
    region.mask(covered - region.offset).copyTo(inWindow(covered - window.tl()));
  }
  return inWindow;
}

cv::Rect trackingWindow(const cv::Rect& box, cv::Size imageSize) {
  // A box of 80 x 40 gets 80 / 4 + 16 = 36 px on each side, so 152 x 112 before the cut to the
  // image.
  const int margin = std::max(box.width, box.height) / 4 + kTrackingMarginPx;
  const cv::Rect widened(box.x - margin, box.y - margin, box.width + 2 * margin,
                         box.height + 2 * margin);
  return widened & cv::Rect(cv::Point(0, 0), imageSize);
}

bool wholeInWindow(const cv::Rect& box, const cv::Rect& window, cv::Size imageSize) {
  // A side on the image's border passes at any distance, as there is nothing beyond it. Elsewhere
  // a box at column 104 in a window from 100 fails, with 4 px against 5.
  const bool left = window.x == 0 || box.x - window.x >= kCleaningReachPx;
  const bool top = window.y == 0 || box.y - window.y >= kCleaningReachPx;
  const bool right =
      window.br().x == imageSize.width || window.br().x - box.br().x >= kCleaningReachPx;
  const bool bottom =
      window.br().y == imageSize.height || window.br().y - box.br().y >= kCleaningReachPx;
  return left && top && right && bottom;
}

}  // namespace stereo
