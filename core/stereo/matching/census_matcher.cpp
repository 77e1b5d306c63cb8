#include "stereo/matching/census_matcher.hpp"

#include "stereo/matching/matcher_settings.hpp"

#include <algorithm>
#include <cstdint>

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

// cv::StereoSGBM's interface over contrib's census matcher, so that every program that takes a
// matcher in a mode (createSgbmInMode) takes this one too.
class CensusMatcher : public cv::StereoSGBM {
 public:
  void compute(cv::InputArray left, cv::InputArray right, cv::OutputArray disparity) override {
    cv::Mat leftGrey = grey(left.getMat());
    cv::Mat rightGrey = grey(right.getMat());
    const int block = censusBlockSize(blockSize_);
    cv::Ptr<cv::stereo::StereoBinarySGBM> census = cv::stereo::StereoBinarySGBM::create(
        minDisparity_, numDisparities_, block, p1_ / kCensusPenaltyDivisor,
        p2_ / kCensusPenaltyDivisor, disp12MaxDiff_, preFilterCap_,
        uniquenessRatio_ * kCensusUniquenessPercent / 100, speckleWindowSize_, speckleRange_,
        cv::stereo::StereoBinarySGBM::MODE_SGBM);
    // The dense census of the block up to 5x5, not the modified one: as accurate on the real
    // scenes (median bad > 2 px 11.9 % against 11.7 %, PianoL 77.5 % dense against 76.7 %) and
    // about a sixth faster on one core (108 against 126 ms per Middlebury pair). Contrib takes the
    // dense one up to 5 and the modified one up to 9.
    census->setBinaryKernelType(block <= kLargestDenseCensusBlock
                                    ? cv::stereo::CV_DENSE_CENSUS
                                    : cv::stereo::CV_MODIFIED_CENSUS_TRANSFORM);
    // Quadratic, not contrib's symmetric V: on scenegen's plate at 1600 mm the symmetric one put
    // 15 points of the plate more than 1 % off its depth (up to 1.27 %), the quadratic none; on
    // the real scenes it left 8 clicks of playground more than 10 % off instead of 12.
    census->setSubPixelInterpolationMethod(cv::stereo::CV_QUADRATIC_INTERPOLATION);
    cv::Mat map;
    census->compute(leftGrey, rightGrey, map);
    map = alignedRows(map, block, kFixedPoint * (minDisparity_ - 1));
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
};

}  // namespace

int censusBlockSize(int blockSize) {
  return std::clamp(effectiveBlockSize(blockSize), kSmallestCensusBlock, kLargestCensusBlock);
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
