#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace stereo {

// The object of a colour mask: the largest region of the mask, and where it is looked for in the
// next turn.

// One 8-connected region of a mask that covers the part of the image whose top-left corner is at
// offset (the whole image when offset is 0); box and centroid in the image's pixel coordinates.
struct ObjectRegion {
  cv::Mat mask;          // CV_8UC1 the size of the searched mask: 255 on the region, 0 elsewhere
  cv::Point offset;      // where the mask's top-left pixel is in the image
  cv::Rect box;          // the region's bounding box, image px
  int area = 0;          // number of pixels, >= 1
  cv::Point2d centroid;  // mean column and row of its pixels, image px
};

// The largest 8-connected region of the set (non-zero) pixels of a CV_8UC1 mask whose area is at
// least minArea pixels (minArea >= 1); nothing when no region is that large. Of regions of the
// same area, the one whose bounding box starts highest, then leftmost, wins. The mask covers the
// image from offset on.
std::optional<ObjectRegion> findLargestRegion(const cv::Mat& mask, int minArea,
                                              cv::Point offset = cv::Point(0, 0));

// The region's mask over a window of the image (image coordinates): 255 where the region is, 0
// elsewhere, including where the region's mask does not reach.
cv::Mat regionMaskIn(const ObjectRegion& region, const cv::Rect& window);

// The part of the image where an object found in the last turn inside box is looked for in this
// one: box widened on every side by a quarter of its larger side and kTrackingMarginPx, cut to
// the image. An object that moved or grew further is found by the whole frame's search in the
// same turn (see wholeInWindow), so the margin trades only speed: each turn masks the whole
// window, and a pair of cameras at 30 pairs/s rarely sees an object move a quarter of its size.
constexpr int kTrackingMarginPx = 16;
cv::Rect trackingWindow(const cv::Rect& box, cv::Size imageSize);

// A region found in a window of the image is the one the whole image would give when its box
// keeps kCleaningReachPx from every side of the window that is not the image's border: the
// cleaning (opening then closing with a 3x3 element) makes each pixel from the mask within 4 px,
// and a region that does not reach the window's edge has no connection beyond it. False
// otherwise: the region may go on beyond the window.
constexpr int kCleaningReachPx = 5;
bool wholeInWindow(const cv::Rect& box, const cv::Rect& window, cv::Size imageSize);

}  // namespace stereo
