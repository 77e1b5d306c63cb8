#include "stereo/matching/census_matcher.hpp"

#include "stereo/matching/matcher_settings.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stereo.hpp>

namespace stereo {

namespace {

constexpr int kFixedPoint = 16;  // the map holds 16 x disparity

// Contrib's census matcher (OpenCV 4.6) puts its map one row low at blocks of 5 and 7: on a
// square of random texture 60 px high in front of a wall (tests/matching, census pair) its
// disparities ran from rows 61 to 120 instead of 60 to 119, at 9 from 60 to 119. Moving the map
// up a row lowered bad > 2 px on each of the four Middlebury scenes by 0.3 to 0.5 points. The last
// row is left without a disparity.
cv::Mat alignedRows(const cv::Mat& map, int blockSize, int none) {
  if ((blockSize != 5 && blockSize != 7) || map.rows < 2) {
    return map;
  }
  cv::Mat aligned(map.size(), map.type(), cv::Scalar(none));
  map.rowRange(1, map.rows).copyTo(aligned.rowRange(0, map.rows - 1));
  return aligned;
}

// A step between neighbours: (1, 0) along a row, (0, 1) along a column.
struct Step {
  int dx;
  int dy;
};

// The colour cost of matching the left image's pixel (x, y) at this disparity (16 x), over it and
// its two neighbours across the pass (across a row pass, the rows above and below): the right
// image is read at x - disparity to the 1/16 px, between its two columns there (linear
// interpolation), so that a disparity and the ones a pixel either side of it are judged at their
// own positions. Rounded to the whole pixel, a true disparity near a half (36.5) cost about the
// same at 36 and 37, and the outline rows of a plate at 900 mm took one a pixel off (its height
// 124.7 instead of 123.1 mm of 120). -1 where x - disparity is off the right image.
int colourCost(const cv::Mat& left, const cv::Mat& right, cv::Point p, int value, Step across) {
  const int shifted = kFixedPoint * p.x - value;  // x - disparity, 16 x
  if (shifted < 0) {
    return -1;
  }
  const int x0 = shifted / kFixedPoint, weight = shifted % kFixedPoint;  // weight / 16 on x0 + 1
  const int reach = weight > 0 ? 1 : 0;
  if (x0 + reach >= right.cols) {
    return -1;
  }
  const int channels = left.channels();
  int cost = 0;  // 16 x
  for (int k = -1; k <= 1; ++k) {
    const int y = p.y + k * across.dy, xl = p.x + k * across.dx, xq = x0 + k * across.dx;
    if (y < 0 || y >= left.rows || xl < 0 || xl >= left.cols || xq < 0 ||
        xq + reach >= right.cols) {
      continue;
    }
    const std::uint8_t* l = left.ptr<std::uint8_t>(y) + xl * channels;
    const std::uint8_t* q = right.ptr<std::uint8_t>(y) + xq * channels;
    for (int c = 0; c < channels; ++c) {
      const int between = (kFixedPoint - weight) * q[c] + weight * q[c + reach * channels];
      cost += std::abs(kFixedPoint * l[c] - between);
    }
  }
  return (cost + kFixedPoint / 2) / kFixedPoint;
}

// The cheapest of a disparity and those a pixel either side (the outline of a round thing lies a
// pixel or so farther than the surface beside it): its colour cost and the disparity, or -1.
std::pair<int, int> cheapestAround(const cv::Mat& left, const cv::Mat& right, cv::Point p,
                                   int value, Step across) {
  std::pair<int, int> best{-1, value};
  for (const int shift : {0, -kFixedPoint, kFixedPoint}) {
    const int cost = colourCost(left, right, p, value + shift, across);
    if (cost >= 0 && (best.first < 0 || cost < best.first)) {
      best = {cost, value + shift};
    }
  }
  return best;
}

bool isJump(int a, int b, int none) {
  return (a > none) != (b > none) || (a > none && std::abs(a - b) > kFixedPoint * kEdgeStepPx);
}

// The pixels within kEdgeReach of a jump between neighbours a step apart (255), the others 0.
cv::Mat nearJumps(const cv::Mat& map, Step step, int none) {
  cv::Mat near(map.size(), CV_8U, cv::Scalar(0));
  for (int y = 0; y + step.dy < map.rows; ++y) {
    for (int x = 0; x + step.dx < map.cols; ++x) {
      if (!isJump(map.at<std::int16_t>(y, x), map.at<std::int16_t>(y + step.dy, x + step.dx),
                  none)) {
        continue;
      }
      for (int k = 1 - kEdgeReach; k <= kEdgeReach; ++k) {
        const int nx = x + k * step.dx, ny = y + k * step.dy;
        if (nx >= 0 && nx < map.cols && ny >= 0 && ny < map.rows) {
          near.at<std::uint8_t>(ny, nx) = 255;
        }
      }
    }
  }
  return near;
}

// A pixel with a disparity: its own, or the nearest other one on either side along step within
// kEdgeReach when that costs less than half its own.
int switchedAtJump(const cv::Mat& map, const cv::Mat& left, const cv::Mat& right, cv::Point p,
                   Step step, int none) {
  const Step across{step.dy, step.dx};
  const int own = map.at<std::int16_t>(p);
  const int ownCost = colourCost(left, right, p, own, across);
  int best = own, bestCost = ownCost;
  for (const int sign : {-1, 1}) {
    for (int k = 1; k <= kEdgeReach; ++k) {
      const cv::Point from(p.x + sign * k * step.dx, p.y + sign * k * step.dy);
      if (from.x < 0 || from.x >= map.cols || from.y < 0 || from.y >= map.rows) {
        break;
      }
      const int other = map.at<std::int16_t>(from);
      if (other <= none || std::abs(other - own) <= kFixedPoint * kEdgeStepPx) {
        continue;
      }
      const auto [cost, value] = cheapestAround(left, right, p, other, across);
      if (cost >= 0 && 2 * cost < ownCost && cost < bestCost) {
        best = value;
        bestCost = cost;
      }
      break;  // the nearest other disparity on this side only
    }
  }
  return best;
}

// A pixel without a disparity at the right end of a run of them along a row whose right neighbour
// is nearer than the pixel left of the run by more than kEdgeStepPx: the band of the wall that a
// thing hides from the right camera, whose last pixel is often the thing's outline. It takes the
// neighbour's disparity (or one a pixel either side) when that costs at most the neighbour's own
// plus kEdgeCostFloor per channel and row.
int filledAtOcclusion(const cv::Mat& map, const cv::Mat& left, const cv::Mat& right, cv::Point p,
                      int none) {
  const std::int16_t* row = map.ptr<std::int16_t>(p.y);
  if (p.x + 1 >= map.cols || row[p.x + 1] <= none) {
    return row[p.x];
  }
  int before = p.x - 1;
  while (before >= 0 && row[before] <= none) {
    --before;
  }
  const int near = row[p.x + 1];
  if (before < 0 || near - row[before] <= kFixedPoint * kEdgeStepPx) {
    return row[p.x];
  }
  const Step across{0, 1};
  const auto [cost, value] = cheapestAround(left, right, p, near, across);
  const int nearCost = colourCost(left, right, cv::Point(p.x + 1, p.y), near, across);
  const int samples = left.channels() * 3;
  const bool fits = cost >= 0 && nearCost >= 0 && cost <= nearCost + kEdgeCostFloor * samples &&
                    cost <= kOutlineCostCap * samples;
  return fits ? value : row[p.x];
}

// cv::StereoSGBM's interface over contrib's census matcher, so that every program that takes a
// matcher in a mode (createSgbmInMode) takes this one too.
class CensusMatcher : public cv::StereoSGBM {
 public:
  void compute(cv::InputArray left, cv::InputArray right, cv::OutputArray disparity) override {
    cv::Mat leftGrey = grey(left.getMat());
    cv::Mat rightGrey = grey(right.getMat());
    const int block = censusBlockSize(blockSize_);
    cv::stereo::StereoBinarySGBM& census = contribMatcher(block);
    cv::Mat map;
    census.compute(leftGrey, rightGrey, map);
    map = alignedRows(map, block, kFixedPoint * (minDisparity_ - 1));
    refineEdges(map, left.getMat(), right.getMat(), minDisparity_);
    invalidateUntrusted(map, minDisparity_, numDisparities_, blockSize_);
    leaveOutSmallRegions(map, minDisparity_);
    map.copyTo(disparity);
  }
  int getMinDisparity() const override { return minDisparity_; }
  void setMinDisparity(int value) override { minDisparity_ = value; }
  int getNumDisparities() const override { return numDisparities_; }
  void setNumDisparities(int value) override { numDisparities_ = value; }
  int getBlockSize() const override { return blockSize_; }
  void setBlockSize(int value) override { blockSize_ = value; }
  int getSpeckleWindowSize() const override { return speckleWindowSize_; }
  void setSpeckleWindowSize(int value) override { speckleWindowSize_ = value; }
  int getSpeckleRange() const override { return speckleRange_; }
  void setSpeckleRange(int value) override { speckleRange_ = value; }
  int getDisp12MaxDiff() const override { return disp12MaxDiff_; }
  void setDisp12MaxDiff(int value) override { disp12MaxDiff_ = value; }
  int getPreFilterCap() const override { return preFilterCap_; }
  void setPreFilterCap(int value) override { preFilterCap_ = value; }
  int getUniquenessRatio() const override { return uniquenessRatio_; }
  void setUniquenessRatio(int value) override { uniquenessRatio_ = value; }
  int getP1() const override { return p1_; }
  void setP1(int value) override { p1_ = value; }
  int getP2() const override { return p2_; }
  void setP2(int value) override { p2_ = value; }
  int getMode() const override { return kCensusMode; }
  void setMode(int) override {}

 private:
  // Contrib's matcher with these settings, kept while they stay: making one anew for every pair
  // cost a fifth of the pair's time on one core (Piano at 64 disparities, one thread: 104 against
  // 82 ms for the compute alone).
  cv::stereo::StereoBinarySGBM& contribMatcher(int block) {
    const std::array<int, 10> settings = {
        minDisparity_,    numDisparities_,    block,        p1_, p2_, disp12MaxDiff_, preFilterCap_,
        uniquenessRatio_, speckleWindowSize_, speckleRange_};
    if (census_ && settings == made_) {
      return *census_;
    }
    census_ = cv::stereo::StereoBinarySGBM::create(
        minDisparity_, numDisparities_, block, p1_ / kCensusPenaltyDivisor,
        p2_ / kCensusPenaltyDivisor, disp12MaxDiff_, preFilterCap_,
        uniquenessRatio_ * kCensusUniquenessPercent / 100, speckleWindowSize_, speckleRange_,
        cv::stereo::StereoBinarySGBM::MODE_SGBM);
    // The dense census of the block up to 5x5, not the modified one: as accurate on the real
    // scenes (median bad > 2 px 11.9 % against 11.7 %, PianoL 77.5 % dense against 76.7 %) and
    // about a sixth faster on one core (108 against 126 ms per Middlebury pair). Contrib takes the
    // dense one up to 5 and the modified one up to 9.
    census_->setBinaryKernelType(block <= kLargestDenseCensusBlock
                                     ? cv::stereo::CV_DENSE_CENSUS
                                     : cv::stereo::CV_MODIFIED_CENSUS_TRANSFORM);
    // Quadratic, not contrib's symmetric V: on scenegen's plate at 1600 mm the symmetric one put
    // 15 points of the plate more than 1 % off its depth (up to 1.27 %), the quadratic none; on
    // the real scenes it left 8 clicks of playground more than 10 % off instead of 12.
    census_->setSubPixelInterpolationMethod(cv::stereo::CV_QUADRATIC_INTERPOLATION);
    made_ = settings;
    return *census_;
  }

  static cv::Mat grey(const cv::Mat& image) {
    if (image.channels() == 1) {
      return image;
    }
    cv::Mat converted;
    cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
    return converted;
  }

  int minDisparity_ = 0;
  int numDisparities_ = 16;
  int blockSize_ = 5;
  int speckleWindowSize_ = 0;
  int speckleRange_ = 0;
  int disp12MaxDiff_ = 0;
  int preFilterCap_ = 0;
  int uniquenessRatio_ = 0;
  int p1_ = 0;
  int p2_ = 0;
  cv::Ptr<cv::stereo::StereoBinarySGBM> census_;
  std::array<int, 10> made_{};
};

}  // namespace

int censusBlockSize(int blockSize) {
  return std::clamp(effectiveBlockSize(blockSize), kSmallestCensusBlock, kLargestCensusBlock);
}

void refineEdges(cv::Mat& disparity, const cv::Mat& left, const cv::Mat& right, int minDisparity) {
  CV_Assert(disparity.type() == CV_16SC1 && left.depth() == CV_8U && left.type() == right.type() &&
            left.size() == disparity.size() && right.size() == disparity.size());
  const int none = kFixedPoint * (minDisparity - 1);
  // Along the rows, then along the columns, each from the map before it.
  for (const Step step : {Step{1, 0}, Step{0, 1}}) {
    const cv::Mat before = disparity.clone();
    const cv::Mat near = nearJumps(before, step, none);
    for (int y = 0; y < before.rows; ++y) {
      const std::uint8_t* marked = near.ptr<std::uint8_t>(y);
      std::int16_t* out = disparity.ptr<std::int16_t>(y);
      for (int x = 0; x < before.cols; ++x) {
        const cv::Point p(x, y);
        if (marked[x] == 0) {
          continue;
        }
        if (before.at<std::int16_t>(p) > none) {
          out[x] = static_cast<std::int16_t>(switchedAtJump(before, left, right, p, step, none));
        } else if (step.dx == 1) {
          out[x] = static_cast<std::int16_t>(filledAtOcclusion(before, left, right, p, none));
        }
      }
    }
  }
}

void invalidateUntrusted(cv::Mat& disparity, int minDisparity, int numDisparities, int blockSize) {
  CV_Assert(disparity.type() == CV_16SC1);
  const int none = kFixedPoint * (minDisparity - 1);
  // Within one pixel of the ends: below 16 x (min + 1) or above 16 x (min + count - 2).
  const int lowest = kFixedPoint * (minDisparity + 1);
  const int highest = kFixedPoint * (minDisparity + numDisparities - 2);
  // The columns whose match on the right image lies in it with the whole block.
  const int half = effectiveBlockSize(blockSize) / 2;
  const int end = disparity.cols + std::min(minDisparity, 0);
  for (int y = 0; y < disparity.rows; ++y) {
    std::int16_t* row = disparity.ptr<std::int16_t>(y);
    for (int x = 0; x < disparity.cols; ++x) {
      const int value = row[x];
      const bool inRange = value >= lowest && value <= highest;
      const bool inRight = x < end && kFixedPoint * (x - half) >= value;
      if (value > none && !(inRange && inRight)) {
        row[x] = static_cast<std::int16_t>(none);
      }
    }
  }
}

void leaveOutSmallRegions(cv::Mat& disparity, int minDisparity) {
  CV_Assert(disparity.type() == CV_16SC1);
  const int smallest = disparity.cols * disparity.cols / kSmallestRegionShare;
  if (smallest > 0) {
    cv::filterSpeckles(disparity, kFixedPoint * (minDisparity - 1), smallest,
                       kFixedPoint * kRegionStepPx);
  }
}

cv::Ptr<cv::StereoSGBM> createCensusMatcher() {
  return cv::makePtr<CensusMatcher>();
}

}  // namespace stereo
