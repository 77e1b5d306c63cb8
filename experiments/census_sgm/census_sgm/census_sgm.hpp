#pragma once

// Semi-global matching of census-transformed grey images, the core of the census matcher
// (census_matcher.hpp):
// 1. the census code of every pixel: which of its neighbours in the block are brighter than it
//    (censusCodes);
// 2. the cost of matching the left image's pixel (x, y) at disparity d: the Hamming distance of
//    its code and that of the right image's (x - d, y), summed over a window around the pixel
//    (the block, or a larger one);
// 3. those costs aggregated along five paths, as cv::StereoSGBM's MODE_SGBM does: from the left,
//    the right, the top, the top left and the top right, with a penalty P1 for a step of 1 px
//    between neighbours on a path and P2 for a larger one;
// 4. the cheapest disparity, kept where its cost beats every other but its neighbours' by
//    uniquenessRatio percent, refined to 1/16 px by a parabola through it and its neighbours,
//    and left out where the right image's map, made from the same costs, disagrees with it by more
//    than disp12MaxDiff.
// Plain loops over the disparities that the compiler vectorises; one thread.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

struct CensusSgmSettings {
  int minDisparity = 0;     // px, the smallest disparity searched
  int numDisparities = 16;  // px, how many are searched from minDisparity (1 or more)
  int block = 5;            // px, odd, 3 to 9: the census window
  int p1 = 0;               // cost of a 1 px step between neighbours on a path (0 or more)
  int p2 = 0;               // cost of a larger step; held above p1 and within kLargestCensusP2
  int uniquenessRatio = 0;  // percent, 0 to 99: how much the best cost must beat the others by
                            // (all but its neighbours); 0: no such check
  int disp12MaxDiff = 1;    // px, the left-right check's tolerance; 0 or less counts as 1
  int window = 0;           // px, odd: the window the Hamming costs are summed on, its area times
                            // the census bits at most kLargestCensusWindowBits; 0: the block
};

// The census code of a pixel: one bit per neighbour in the block, in row order from the top left
// neighbour (the highest bit), the centre skipped, 1 where the neighbour is brighter than the
// centre. Up to a block of 7 every neighbour (48 bits at 7); at 9, every second pixel of every
// second row (the 5 x 5 grid of the block, 24 bits). Pixels past the image's border are those of
// the border.
inline constexpr int kLargestFullCensusBlock = 7;
int censusBitCount(int block);

// The census codes of an 8-bit grey image, row after row (rows x cols codes).
std::vector<std::uint64_t> censusCodes(const cv::Mat& grey, int block);

// The most bits a summed cost holds (the window's area times the census bits, 7 x 7 x 48): with
// five paths and kLargestCensusP2 their sum stays within 16 bits.
inline constexpr int kLargestCensusWindowBits = 7 * 7 * 48;

// The largest P2 taken: the costs of the five paths are summed in 16 bits.
inline constexpr int kLargestCensusP2 = 3000;

// The matcher's working memory, kept from pair to pair so that a turn allocates nothing new while
// the size and range stay.
class CensusSgm {
 public:
  // Matches two 8-bit grey images of one size (CV_8UC1). disparity becomes CV_16S of their size,
  // 16 x disparity, 16 x (minDisparity - 1) where there is none: where the cost has no clear
  // minimum and where the left-right check fails. Where x - d lies off the right image, the
  // right image's border column stands for it (the census matcher leaves such matches out).
  void compute(const cv::Mat& left, const cv::Mat& right, const CensusSgmSettings& settings,
               cv::Mat& disparity);

 private:
  void prepare(const cv::Mat& left, const cv::Mat& right, const CensusSgmSettings& settings,
               int window, int p1);

  std::vector<std::uint64_t> leftCodes_, rightCodes_;
  std::vector<std::int16_t> pixelCosts_, rowSums_, costs_, sums_;
  std::vector<std::int16_t> paths_, pathMinima_, horizontal_;
  std::vector<std::int16_t> rightDisparities_, rightCosts_;
};

}  // namespace stereo
