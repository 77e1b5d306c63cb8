#include <gtest/gtest.h>

#include <vector>

#include "stereoprobe/pacing.hpp"

namespace stereo {

namespace {

// Pairs every `period` ms with the right grab `skew` ms after the left one, with the pairs at the
// given positions left out (frames the rig never got).
std::vector<PairTimes> pairsEvery(double period, int count, double skew,
                                  std::vector<int> missing = {}) {
  std::vector<PairTimes> times;
  for (int i = 0; i < count; ++i) {
    bool skip = false;
    for (int m : missing) {
      skip = skip || m == i;
    }
    if (!skip) {
      times.push_back({i * period, i * period + skew});
    }
  }
  return times;
}

TEST(Pacing, CountsRateSkewAndTheFramesAGapStandsFor) {
  struct Case {
    const char* name;
    std::vector<PairTimes> times;
    double askedFps;
    double pairsPerSecond;
    double skewMedian, skewWorst;
    int late, lost;
  };
  std::vector<PairTimes> uneven = pairsEvery(40, 5, 2);
  uneven[3].rightMs = uneven[3].leftMs + 12;  // one slow right grab
  const Case cases[] = {
      {"steady 25 fps", pairsEvery(40, 26, 1.5), 25, 25, 1.5, 1.5, 0, 0},
      {"two frames lost in one gap", pairsEvery(40, 11, 0, {4, 5}), 25, 8.0 / 0.4, 0, 0, 1, 2},
      {"no rate asked: the median gap is the period", pairsEvery(40, 11, 0, {6}), 0, 9.0 / 0.4, 0,
       0, 1, 1},
      {"slower than asked: every pair late", pairsEvery(100, 6, 0), 25, 10, 0, 0, 5, 10},
      {"skew median and worst", uneven, 25, 25, 2, 12, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pacing pacing = measurePacing(c.times, c.askedFps);
    EXPECT_EQ(pacing.pairs, static_cast<int>(c.times.size()));
    EXPECT_NEAR(pacing.pairsPerSecond, c.pairsPerSecond, 1e-9);
    EXPECT_DOUBLE_EQ(pacing.skewMedianMs, c.skewMedian);
    EXPECT_DOUBLE_EQ(pacing.skewWorstMs, c.skewWorst);
    EXPECT_EQ(pacing.late, c.late);
    EXPECT_EQ(pacing.lost, c.lost);
  }
}

}  // namespace

}  // namespace stereo
