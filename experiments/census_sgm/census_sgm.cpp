#include "census_sgm/census_sgm.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

// The loops over the disparities are built twice, for the processors with AVX2 and for the others
// (the baseline SSE2); the first is taken where the processor has it. On this project's machine
// the AVX2 build's 16 costs per instruction and popcnt made a pair about twice as fast as SSE2's.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define STEREO_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define STEREO_VECTOR_CLONES
#endif

namespace stereo {

namespace {

using Cost = std::int16_t;
constexpr int kFixedPoint = 16;  // the map holds 16 x disparity
constexpr int kMaxCost = 32767;
// The directions of the paths kept from the row above: from the top left, the top, the top right.
constexpr int kPathsAbove = 3;

// The costs of one row: the Hamming distance of each left code and the right one d further left,
// for d from minDisparity on; where that lies off the right image, the code of its border column
// (on the real scenes of tests/data/real a little better than the highest count: 0.1 point of bad
// pixels at the median, 0.6 of density on the lighting pair).
STEREO_VECTOR_CLONES
void hammingRow(const std::uint64_t* left, const std::uint64_t* right, int width, int minD, int D,
                Cost* out) {
  for (int x = 0; x < width; ++x) {
    Cost* o = out + static_cast<std::ptrdiff_t>(x) * D;
    const std::uint64_t code = left[x];
    const int lo = std::clamp(x - minD - (width - 1), 0, D), hi = std::clamp(x - minD + 1, lo, D);
    std::fill(o, o + lo, static_cast<Cost>(__builtin_popcountll(code ^ right[width - 1])));
    for (int d = lo; d < hi; ++d) {
      o[d] = static_cast<Cost>(__builtin_popcountll(code ^ right[x - minD - d]));
    }
    std::fill(o + hi, o + D, static_cast<Cost>(__builtin_popcountll(code ^ right[0])));
  }
}

// The sums of one row's costs over the block's width (half = block / 2), the border column
// standing for those past it.
STEREO_VECTOR_CLONES
void boxRow(const Cost* pixel, int width, int D, int half, Cost* out) {
  for (int d = 0; d < D; ++d) {
    int sum = (half + 1) * pixel[d];
    for (int k = 1; k <= half; ++k) {
      sum += pixel[static_cast<std::ptrdiff_t>(std::min(k, width - 1)) * D + d];
    }
    out[d] = static_cast<Cost>(sum);
  }
  for (int x = 1; x < width; ++x) {
    const Cost* add = pixel + static_cast<std::ptrdiff_t>(std::min(x + half, width - 1)) * D;
    const Cost* sub = pixel + static_cast<std::ptrdiff_t>(std::max(x - half - 1, 0)) * D;
    const Cost* before = out + static_cast<std::ptrdiff_t>(x - 1) * D;
    Cost* o = out + static_cast<std::ptrdiff_t>(x) * D;
    for (int d = 0; d < D; ++d) {
      o[d] = static_cast<Cost>(before[d] + add[d] - sub[d]);
    }
  }
}

// sum += add - sub, element by element (no sub where it is null).
STEREO_VECTOR_CLONES
void addRows(Cost* sum, const Cost* add, const Cost* sub, std::size_t count) {
  if (sub == nullptr) {
    for (std::size_t i = 0; i < count; ++i) {
      sum[i] = static_cast<Cost>(sum[i] + add[i]);
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    sum[i] = static_cast<Cost>(sum[i] + add[i] - sub[i]);
  }
}

// The values of one path vector: the D costs and an end either side, rounded up to 16.
int pathStride(int D) {
  return (D + 2 + 15) / 16 * 16;
}

// One step of a path: L(d) = C(d) + min(Lp(d), Lp(d - 1) + P1, Lp(d + 1) + P1, min Lp + P2)
// - min Lp, with Lp the path's costs at the pixel before; the ends Lp(-1) and Lp(D) hold
// kMaxCost - P1, which never wins.
struct Penalties {
  int p1;
  int p2;
};

// The four paths at one pixel, their sum into s; their minima into m.
inline void fourSteps(const Cost* __restrict c, const Cost* __restrict p0,
                      const Cost* __restrict p1, const Cost* __restrict p2,
                      const Cost* __restrict p3, Cost* __restrict l0, Cost* __restrict l1,
                      Cost* __restrict l2, Cost* __restrict l3, Cost* __restrict s, int D,
                      Penalties pen, int* m) {
  const int m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  Cost n0 = kMaxCost, n1 = kMaxCost, n2 = kMaxCost, n3 = kMaxCost;
  for (int d = 0; d < D; ++d) {
    const Cost v0 = static_cast<Cost>(
        c[d] +
        std::min<Cost>(std::min<Cost>(p0[d], std::min(p0[d - 1], p0[d + 1]) + pen.p1),
                       m0 + pen.p2) -
        m0);
    const Cost v1 = static_cast<Cost>(
        c[d] +
        std::min<Cost>(std::min<Cost>(p1[d], std::min(p1[d - 1], p1[d + 1]) + pen.p1),
                       m1 + pen.p2) -
        m1);
    const Cost v2 = static_cast<Cost>(
        c[d] +
        std::min<Cost>(std::min<Cost>(p2[d], std::min(p2[d - 1], p2[d + 1]) + pen.p1),
                       m2 + pen.p2) -
        m2);
    const Cost v3 = static_cast<Cost>(
        c[d] +
        std::min<Cost>(std::min<Cost>(p3[d], std::min(p3[d - 1], p3[d + 1]) + pen.p1),
                       m3 + pen.p2) -
        m3);
    l0[d] = v0;
    l1[d] = v1;
    l2[d] = v2;
    l3[d] = v3;
    s[d] = static_cast<Cost>(v0 + v1 + v2 + v3);
    n0 = std::min(n0, v0);
    n1 = std::min(n1, v1);
    n2 = std::min(n2, v2);
    n3 = std::min(n3, v3);
  }
  m[0] = n0;
  m[1] = n1;
  m[2] = n2;
  m[3] = n3;
}

// The paths from the left, the top left, the top and the top right over one row, their sum
// into sums. above and below hold, for x from -1 to width, the three paths from the row above
// (above) and this row's (below), each a vector of stride values whose element -1 and D are the
// ends; aboveMin and belowMin their minima. left holds two such vectors, the first the path from
// the left before the row (zeros).
STEREO_VECTOR_CLONES
void forwardRow(const Cost* costs, int width, int D, int stride, Penalties pen, const Cost* above,
                const Cost* aboveMin, Cost* below, Cost* belowMin, Cost* left, Cost* sums) {
  int m[4] = {0, 0, 0, 0};
  for (int x = 0; x < width; ++x) {
    const Cost* p1 = above + (x * kPathsAbove + 0) * stride + 1;
    const Cost* p2 = above + ((x + 1) * kPathsAbove + 1) * stride + 1;
    const Cost* p3 = above + ((x + 2) * kPathsAbove + 2) * stride + 1;
    Cost* out = below + (x + 1) * kPathsAbove * stride + 1;
    m[1] = aboveMin[x * kPathsAbove];
    m[2] = aboveMin[(x + 1) * kPathsAbove + 1];
    m[3] = aboveMin[(x + 2) * kPathsAbove + 2];
    fourSteps(costs + static_cast<std::ptrdiff_t>(x) * D, left + (x & 1) * stride + 1, p1, p2, p3,
              left + ((x + 1) & 1) * stride + 1, out, out + stride, out + 2 * stride,
              sums + static_cast<std::ptrdiff_t>(x) * D, D, pen, m);
    Cost* outMin = belowMin + (x + 1) * kPathsAbove;
    outMin[0] = static_cast<Cost>(m[1]);
    outMin[1] = static_cast<Cost>(m[2]);
    outMin[2] = static_cast<Cost>(m[3]);
  }
}

// The path from the right at one pixel, added into its sums; returns its minimum. p is the path at
// the pixel to the right, l this pixel's.
inline int rightStep(const Cost* __restrict c, const Cost* __restrict p, int m, int D,
                     Penalties pen, Cost* __restrict l, Cost* __restrict s) {
  Cost n = kMaxCost;
  for (int d = 0; d < D; ++d) {
    const Cost v = static_cast<Cost>(
        c[d] +
        std::min<Cost>(std::min<Cost>(p[d], std::min(p[d - 1], p[d + 1]) + pen.p1), m + pen.p2) -
        m);
    l[d] = v;
    s[d] = static_cast<Cost>(s[d] + v);
    n = std::min(n, v);
  }
  return n;
}

inline int smallest(const Cost* s, int from, int to) {
  Cost m = kMaxCost;
  for (int d = from; d < to; ++d) {
    m = std::min(m, s[d]);
  }
  return m;
}

// What a row's decision needs besides its sums.
struct Decision {
  int minD;
  int D;
  int uniquenessRatio;
  int none;
  Cost* rightDisparities;  // per column of the right image, the best disparity matched to it
  Cost* rightCosts;        // and its cost
};

// The disparity of one pixel from its summed costs (16 x), or none.
inline int decide(const Cost* s, int x, int width, const Decision& at) {
  const int best = smallest(s, 0, at.D);
  const int d = static_cast<int>(std::find(s, s + at.D, best) - s);
  const int second = std::min(smallest(s, 0, std::max(d - 1, 0)), smallest(s, d + 2, at.D));
  // Not <, as cv::StereoSGBM has it: where every cost is 0 (an untextured patch, whose census codes
  // are all 0) the first disparity won there, a false match.
  if (at.uniquenessRatio > 0 && second * (100 - at.uniquenessRatio) <= best * 100) {
    return at.none;
  }
  const int matched = x - d - at.minD;
  if (matched >= 0 && matched < width && at.rightCosts[matched] > best) {
    at.rightCosts[matched] = static_cast<Cost>(best);
    at.rightDisparities[matched] = static_cast<Cost>(d + at.minD);
  }
  int value = d * kFixedPoint;
  if (d > 0 && d < at.D - 1) {
    const int denom2 = std::max(s[d - 1] + s[d + 1] - 2 * s[d], 1);
    value += ((s[d - 1] - s[d + 1]) * kFixedPoint + denom2) / (denom2 * 2);
  }
  return value + at.minD * kFixedPoint;
}

// Leaves out the disparities of a row whose match on the right image took, rounded either way, a
// disparity more than maxDiff apart.
void checkLeftRight(std::int16_t* row, int width, const Cost* right, int minD, int maxDiff,
                    int none) {
  const auto disagrees = [&](int column, int disparity) {
    return column >= 0 && column < width && right[column] >= minD &&
           std::abs(right[column] - disparity) > maxDiff;
  };
  for (int x = 0; x < width; ++x) {
    const int value = row[x];
    if (value == none) {
      continue;
    }
    const int down = value >> 4, up = (value + kFixedPoint - 1) >> 4;
    if (disagrees(x - down, down) && disagrees(x - up, up)) {
      row[x] = static_cast<std::int16_t>(none);
    }
  }
}

// The path from the right over one row, added into its sums, and the row's disparities decided
// from them; right holds two path vectors as forwardRow's left does.
STEREO_VECTOR_CLONES
void backwardRow(const Cost* costs, Cost* sums, int width, int D, int stride, Penalties pen,
                 Cost* right, const Decision& at, std::int16_t* out) {
  std::fill(at.rightDisparities, at.rightDisparities + width, static_cast<Cost>(at.minD - 1));
  std::fill(at.rightCosts, at.rightCosts + width, static_cast<Cost>(kMaxCost));
  std::fill(right + 1, right + 1 + D, 0);
  int m = 0;
  for (int x = width - 1; x >= 0; --x) {
    const int i = width - 1 - x;
    const Cost* p = right + (i & 1) * stride + 1;
    Cost* l = right + ((i + 1) & 1) * stride + 1;
    Cost* s = sums + static_cast<std::ptrdiff_t>(x) * D;
    m = rightStep(costs + static_cast<std::ptrdiff_t>(x) * D, p, m, D, pen, l, s);
    out[x] = static_cast<std::int16_t>(decide(s, x, width, at));
  }
}

// Every element of a set of path vectors of stride values: 0, the ends (-1 and D) kMaxCost - p1.
void resetPaths(std::vector<Cost>& paths, std::size_t vectors, int stride, int D, int p1) {
  paths.assign(vectors * stride, 0);
  for (std::size_t v = 0; v < vectors; ++v) {
    paths[v * stride] = static_cast<Cost>(kMaxCost - p1);
    paths[v * stride + D + 1] = static_cast<Cost>(kMaxCost - p1);
  }
}

}  // namespace

int censusBitCount(int block) {
  const int step = block <= kLargestFullCensusBlock ? 1 : 2;
  const int side = (block / 2) / step * 2 + 1;
  return side * side - 1;
}

std::vector<std::uint64_t> censusCodes(const cv::Mat& grey, int block) {
  CV_Assert(grey.type() == CV_8UC1 && block >= 3 && block % 2 == 1 && block <= 9);
  const int half = block / 2, step = block <= kLargestFullCensusBlock ? 1 : 2;
  cv::Mat padded;
  cv::copyMakeBorder(grey, padded, half, half, half, half, cv::BORDER_REPLICATE);
  std::vector<std::uint64_t> codes(grey.total(), 0);
  for (int y = 0; y < grey.rows; ++y) {
    std::uint64_t* out = codes.data() + static_cast<std::ptrdiff_t>(y) * grey.cols;
    const std::uint8_t* centre = padded.ptr<std::uint8_t>(y + half) + half;
    for (int dy = -half; dy <= half; dy += step) {
      for (int dx = -half; dx <= half; dx += step) {
        if (dx == 0 && dy == 0) {
          continue;
        }
        const std::uint8_t* n = padded.ptr<std::uint8_t>(y + half + dy) + half + dx;
        for (int x = 0; x < grey.cols; ++x) {
          out[x] = (out[x] << 1) | static_cast<std::uint64_t>(n[x] > centre[x]);
        }
      }
    }
  }
  return codes;
}

void CensusSgm::compute(const cv::Mat& left, const cv::Mat& right,
                        const CensusSgmSettings& settings, cv::Mat& disparity) {
  CV_Assert(left.type() == CV_8UC1 && right.type() == left.type() && left.size() == right.size());
  CV_Assert(settings.numDisparities >= 1 && settings.block >= 3 && settings.block <= 9 &&
            settings.block % 2 == 1);
  const int window = settings.window > 0 ? settings.window : settings.block;
  CV_Assert(window % 2 == 1 &&
            window * window * censusBitCount(settings.block) <= kLargestCensusWindowBits);
  const int width = left.cols, height = left.rows, D = settings.numDisparities;
  const int minD = settings.minDisparity, half = window / 2;
  const int p1 = std::clamp(settings.p1, 0, kLargestCensusP2 - 1);
  const Penalties pen{p1, std::clamp(settings.p2, p1 + 1, kLargestCensusP2)};
  disparity.create(left.size(), CV_16SC1);
  disparity.setTo(kFixedPoint * (minD - 1));
  if (left.empty()) {
    return;
  }
  prepare(left, right, settings, window, pen.p1);
  const std::size_t rowCosts = static_cast<std::size_t>(width) * D;
  const int ring = window + 1, stride = pathStride(D);
  const std::size_t rowPaths = static_cast<std::size_t>(width + 2) * kPathsAbove;
  const auto sumsOf = [&](int row) { return rowSums_.data() + (row % ring) * rowCosts; };
  const auto boxOf = [&](int row) {
    hammingRow(leftCodes_.data() + static_cast<std::ptrdiff_t>(row) * width,
               rightCodes_.data() + static_cast<std::ptrdiff_t>(row) * width, width, minD, D,
               pixelCosts_.data());
    boxRow(pixelCosts_.data(), width, D, half, sumsOf(row));
  };
  for (int row = 0; row <= std::min(half, height - 1); ++row) {
    boxOf(row);
  }
  for (int k = -half; k <= half; ++k) {
    addRows(costs_.data(), sumsOf(std::clamp(k, 0, height - 1)), nullptr, rowCosts);
  }
  const Decision at{minD,
                    D,
                    std::clamp(settings.uniquenessRatio, 0, 99),
                    kFixedPoint * (minD - 1),
                    rightDisparities_.data(),
                    rightCosts_.data()};
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      if (y + half < height) {
        boxOf(y + half);
      }
      addRows(costs_.data(), sumsOf(std::min(y + half, height - 1)),
              sumsOf(std::max(y - half - 1, 0)), rowCosts);
    }
    const std::size_t above = ((y + 1) % 2) * rowPaths, below = (y % 2) * rowPaths;
    std::fill(horizontal_.begin() + 1, horizontal_.begin() + 1 + D, 0);
    forwardRow(costs_.data(), width, D, stride, pen, paths_.data() + above * stride,
               pathMinima_.data() + above, paths_.data() + below * stride,
               pathMinima_.data() + below, horizontal_.data(), sums_.data());
    std::int16_t* out = disparity.ptr<std::int16_t>(y);
    backwardRow(costs_.data(), sums_.data(), width, D, stride, pen, horizontal_.data() + 2 * stride,
                at, out);
    checkLeftRight(out, width, rightDisparities_.data(), minD, std::max(settings.disp12MaxDiff, 1),
                   at.none);
  }
}

void CensusSgm::prepare(const cv::Mat& left, const cv::Mat& right,
                        const CensusSgmSettings& settings, int window, int p1) {
  const int width = left.cols, D = settings.numDisparities, stride = pathStride(D);
  leftCodes_ = censusCodes(left, settings.block);
  rightCodes_ = censusCodes(right, settings.block);
  const std::size_t rowCosts = static_cast<std::size_t>(width) * D;
  pixelCosts_.resize(rowCosts);
  rowSums_.resize(rowCosts * (window + 1));
  costs_.assign(rowCosts, 0);
  sums_.resize(rowCosts);
  const std::size_t rowPaths = static_cast<std::size_t>(width + 2) * kPathsAbove;
  resetPaths(paths_, 2 * rowPaths, stride, D, p1);
  pathMinima_.assign(2 * rowPaths, 0);
  resetPaths(horizontal_, 4, stride, D, p1);
  rightDisparities_.resize(width);
  rightCosts_.resize(width);
}

}  // namespace stereo
