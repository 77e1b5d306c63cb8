/*
 * Turns the disparity of an object's region into a median point, a width and height, and the
 * spread of its depth. measureRegion cuts the disparity and the mask to the region's box,
 * regionPoints reprojects them, and measureObject gathers the usable points and takes their
 * medians. Those medians set the depth band in which sizeWithinBand looks for the largest group
 * and measures between its edges. Nothing is kept between calls, but the median helpers reorder
 * the vectors handed to them. The refusal, border and depth error functions work on finished
 * figures alone.
 */
#include "stereo/measure/object_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace {

// Needs at least one value, since values[middle] is read unchecked; callers test for empty first.
// {4, 1, 3, 2} has middle 2, so upper is 3, lower is 2 and the result 2.5.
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

// One edge of a group of pixels: its outermost column (or row) and the direction of the pixels
// there, X / Z (or Y / Z), which is exact for every pixel of a column whatever the noise of its
// disparity and changes by 1 / f from column to column; and the depths near the edge.
struct Edge {
  explicit Edge(int line) : outermost(line) {}
  int outermost;  // the group's outermost column (or row) on this side
  std::vector<float> directions;
  std::vector<float> depths;
  // Takes every pixel of the group: the outermost line alone gives directions, while near, decided
  // by the caller, picks the depths.
  void add(int line, float direction, bool near, float depth) {
    if (line == outermost) {
      directions.push_back(direction);
    }
    if (near) {
      depths.push_back(depth);
    }
  }
  // The point at line (a column or row, fractional) on the direction line through this edge's
  // and the opposite edge's outermost pixels, at the median depth near this edge.
  double position(Edge& opposite, double line) {
    const double here = medianOf(directions);
    const double there = medianOf(opposite.directions);
    // The step is signed, so both edges of a pair get the same one. A group one line wide has no
    // second direction: its step is 0 and its size along that axis comes out as 0.
    const double step =
        opposite.outermost != outermost ? (there - here) / (opposite.outermost - outermost) : 0.0;
    // With outermost columns 100 and 139 the step spans 39 columns; asking for 99.5 and 139.5
    // carries each side half a step outwards, so 40 columns are measured.
    return (here + step * (line - outermost)) * edgeDepth();
  }
  // The kEdgeDepthQuantile of the depths near the edge.
  double edgeDepth() {
    // An outermost pixel is near and within its own span, so sizeWithinBand hands over at least
    // one depth; without this test size() - 1 would wrap around for an empty vector.
    if (depths.empty()) {
      return 0.0;
    }
    // The index is cut down to a whole number: 10 depths give 0.8 x 9 = 7.2, so the eighth
    // smallest.
    const std::size_t at = static_cast<std::size_t>(kEdgeDepthQuantile * (depths.size() - 1));
    std::nth_element(depths.begin(), depths.begin() + at, depths.end());
    return depths[at];
  }
};

// The stretch of an outermost row (column) that the group's pixels in it cover, from its first
// to its last pixel along the row (column), widened by kEdgeDepthPixels on either side.
struct Span {
  // Starting from the reversed extremes, the first add sets both ends, and an empty span holds
  // nothing.
  int first = std::numeric_limits<int>::max();
  int last = std::numeric_limits<int>::min();
  void add(int at) {
    first = std::min(first, at);
    last = std::max(last, at);
  }
  bool holds(int at) const {
    return at >= first - kEdgeDepthPixels && at <= last + kEdgeDepthPixels;
  }
};
struct Spans {
  Span left, right, top, bottom;
};

// Runs as a pass of its own because a span's last pixel must be known before holds can judge the
// first rows. The tests are independent: a corner pixel counts for two sides.
Spans outermostSpans(const cv::Mat& mask, const cv::Rect& box) {
  Spans spans;
  for (int row = box.y; row < box.br().y; ++row) {
    const uchar* in = mask.ptr<uchar>(row);
    for (int col = box.x; col < box.br().x; ++col) {
      if (in[col] == 0) {
        continue;
      }
      if (col == box.x) {
        spans.left.add(row);
      }
      if (col == box.br().x - 1) {
        spans.right.add(row);
      }
      if (row == box.y) {
        spans.top.add(col);
      }
      if (row == box.br().y - 1) {
        spans.bottom.add(col);
      }
    }
  }
  return spans;
}

}  // namespace

// For {1, 2, 3, 4, 100} the median is 3, the deviations are 2, 1, 0, 1 and 97 with median 1, and
// the spread is 1.48: the stray 100 has no pull.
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

// z and the baseline must share a unit. With f = 1000 px, B = 100 mm and z = 1000 mm, one pixel of
// error is 10 mm; at 2000 mm it is 40 mm.
double depthError(const cv::Mat& Q, double z, double disparityErrorPx) {
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  const double focal = std::abs(q.at<double>(2, 3));
  const double inverseBaseline = std::abs(q.at<double>(3, 2));
  return z * z * inverseBaseline / focal * disparityErrorPx;
}

double depthStep(const cv::Mat& Q, double z) {
  return depthError(Q, z, kDisparityStepPx);
}

// At a median Z of 1000 a spread of 2 gives max(6, 20) = 20, and a spread of 10 gives 30.
double sizeBandHalfWidth(double medianZ, double spread) {
  return std::max(kBandSpreads * spread, kBandShare * std::abs(medianZ));
}

BandSize sizeWithinBand(const cv::Mat& points, const cv::Mat& usable, double medianZ,
                        double halfWidth) {
  CV_Assert(points.type() == CV_32FC3 && usable.type() == CV_8UC1 &&
            points.size() == usable.size());
  cv::Mat band = cv::Mat::zeros(points.size(), CV_8UC1);
  for (int row = 0; row < points.rows; ++row) {
    const cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    const uchar* use = usable.ptr<uchar>(row);
    uchar* in = band.ptr<uchar>(row);
    for (int col = 0; col < points.cols; ++col) {
      // A NaN depth fails the comparison and so stays out of the band.
      in[col] = use[col] != 0 && std::abs(point[col][2] - medianZ) <= halfWidth ? 255 : 0;
    }
  }
  // No offset is passed, so the group's box and mask share the row and column numbers of points
  // and can index it directly.
  const std::optional<ObjectRegion> group = findLargestRegion(band, 1);
  BandSize size;
  if (!group) {
    return size;
  }
  const cv::Rect& box = group->box;
  const Spans spans = outermostSpans(group->mask, box);
  Edge left(box.x), right(box.br().x - 1), top(box.y), bottom(box.br().y - 1);
  for (int row = box.y; row < box.br().y; ++row) {
    const uchar* in = group->mask.ptr<uchar>(row);
    const cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    for (int col = box.x; col < box.br().x; ++col) {
      if (in[col] == 0) {
        continue;
      }
      const cv::Vec3f& p = point[col];
      // Near means the first two columns: 10 and 11 for a box starting at 10. If column 10 is set
      // in rows 20 to 30, only rows 18 to 32 give depths.
      left.add(col, p[0] / p[2], col < box.x + kEdgeDepthPixels && spans.left.holds(row), p[2]);
      right.add(col, p[0] / p[2], col >= box.br().x - kEdgeDepthPixels && spans.right.holds(row),
                p[2]);
      top.add(row, p[1] / p[2], row < box.y + kEdgeDepthPixels && spans.top.holds(col), p[2]);
      bottom.add(row, p[1] / p[2], row >= box.br().y - kEdgeDepthPixels && spans.bottom.holds(col),
                 p[2]);
    }
  }
  // The outer sides of the outermost pixels, each at its own depth.
  const double x0 = left.position(right, box.x - 0.5);
  const double x1 = right.position(left, box.br().x - 0.5);
  const double y0 = top.position(bottom, box.y - 0.5);
  const double y1 = bottom.position(top, box.br().y - 0.5);
  size.width = std::abs(x1 - x0);
  size.height = std::abs(y1 - y0);
  size.pixels = group->area;
  return size;
}

std::string measurementRefusal(const ObjectMeasurement& measurement, int regionArea,
                               double leastDisparityPx, double largestDisparityPx) {
  // Checked first because without valid pixels the median disparity is merely its initial 0. A
  // region of 100 pixels needs 50 valid ones, one of 1000 needs 400.
  if (measurement.validPixels < kLeastValidPixels ||
      measurement.validPixels < kLeastValidShare * regionArea) {
    return "pocos_validos";
  }
  if (measurement.medianDisparity < leastDisparityPx ||
      measurement.medianDisparity > largestDisparityPx - 1.0) {
    return "fuera_de_rango";
  }
  return std::string();
}

bool cutByBorder(const cv::Rect& box, cv::Size imageSize, int blindColumns) {
  // br() lies one past the last pixel, so equality with the image's width means the last column is
  // touched. The least of 1 makes a box at column 0 count as cut even without blind columns.
  return box.x < std::max(blindColumns, 1) || box.y <= 0 || box.br().x >= imageSize.width ||
         box.br().y >= imageSize.height;
}

cv::Mat regionPoints(const cv::Mat& disparity, const cv::Mat& Q, const cv::Mat& region,
                     int minDisparity) {
  CV_Assert(disparity.type() == CV_16SC1 && region.type() == CV_8UC1 &&
            disparity.size() == region.size() && Q.rows == 4 && Q.cols == 4);
  cv::Matx44d q;
  Q.convertTo(q, CV_64F);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cv::Mat points(disparity.size(), CV_32FC3, cv::Scalar::all(nan));
  // For minDisparity 0 this is -16, in sixteenths of a pixel. The 64-bit type keeps the product
  // from overflowing.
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
      // A W of 0 gives infinite or NaN coordinates here; the callers' isfinite tests drop them.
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
  std::vector<float> xs, ys, zs, ds;
  cv::Mat usable = cv::Mat::zeros(region.size(), CV_8UC1);
  for (int row = 0; row < region.rows; ++row) {
    const uchar* inRegion = region.ptr<uchar>(row);
    const short* disp = disparity.ptr<short>(row);
    const cv::Vec3f* point = points.ptr<cv::Vec3f>(row);
    for (int col = 0; col < region.cols; ++col) {
      const cv::Vec3f& p = point[col];
      // The four vectors and usable are filled together, so all figures rest on the same pixels.
      // Later each vector is reordered on its own, and equal indices no longer mean the same
      // pixel.
      if (inRegion[col] != 0 && disp[col] > invalid && std::isfinite(p[0]) && std::isfinite(p[1]) &&
          std::isfinite(p[2]) && p[2] != kMissingDepth) {
        xs.push_back(p[0]);
        ys.push_back(p[1]);
        zs.push_back(p[2]);
        ds.push_back(static_cast<float>(disp[col] / 16.0));
        usable.at<uchar>(row, col) = 255;
      }
    }
  }
  ObjectMeasurement measurement;
  measurement.validPixels = static_cast<int>(zs.size());
  // medianOf cannot take an empty vector; without points every figure keeps its initial 0.
  if (!zs.empty()) {
    measurement.median = cv::Point3d(medianOf(xs), medianOf(ys), medianOf(zs));
    measurement.spread = robustSpread(zs);
    measurement.medianDisparity = medianOf(ds);
    // Comes after the median and the spread because they set the band. It reads points and usable,
    // which the reordering leaves alone.
    const BandSize size =
        sizeWithinBand(points, usable, measurement.median.z,
                       sizeBandHalfWidth(measurement.median.z, measurement.spread));
    measurement.width = size.width;
    measurement.height = size.height;
    measurement.sizePixels = size.pixels;
  }
  return measurement;
}

ObjectMeasurement measureRegion(const ObjectRegion& region, const cv::Mat& disparity,
                                const cv::Rect& window, const cv::Mat& Q, int minDisparity) {
  // The box must lie inside window, and disparity must start at the window's corner: a box at
  // (260, 140) in a window at (200, 100) is cut out at (60, 40).
  const cv::Mat boxDisparity = disparity(region.box - window.tl());
  const cv::Mat boxRegion = regionMaskIn(region, region.box);
  const cv::Mat points =
      regionPoints(boxDisparity, windowDepthMatrix(Q, region.box.tl()), boxRegion, minDisparity);
  return measureObject(points, boxDisparity, boxRegion, minDisparity);
}

}  // namespace stereo
