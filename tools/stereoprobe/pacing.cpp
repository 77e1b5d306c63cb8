/*
 * Reduces the grab times of a run of pairs to figures on how regular they were, and words them as
 * Spanish report lines. measurePacing takes the skew inside each pair and the gap between
 * consecutive left grabs, then judges each gap against a single period. pacingLines only formats
 * the resulting Pacing, so an empty run prints as zeros.
 */
#include "stereoprobe/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace stereo {

namespace {

// Takes a copy because nth_element reorders it. With an even count the lower middle is the largest
// value left of the upper one: {4, 1, 3, 2} gives 3 and 2, so 2.5.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) {
    return upper;
  }
  return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[200];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

}  // namespace

Pacing measurePacing(const std::vector<PairTimes>& times, double askedFps) {
  Pacing pacing;
  pacing.pairs = static_cast<int>(times.size());
  if (times.empty()) {
    return pacing;
  }
  std::vector<double> skews;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < times.size(); ++i) {
    skews.push_back(std::fabs(times[i].rightMs - times[i].leftMs));
    if (i > 0) {
      gaps.push_back(times[i].leftMs - times[i - 1].leftMs);
    }
  }
  pacing.skewMedianMs = median(skews);
  pacing.skewWorstMs = *std::max_element(skews.begin(), skews.end());
  pacing.seconds = (times.back().leftMs - times.front().leftMs) / 1000.0;
  if (pacing.seconds > 0) {
    pacing.pairsPerSecond = (pacing.pairs - 1) / pacing.seconds;
  }
  pacing.periodMs = askedFps > 0 ? 1000.0 / askedFps : median(gaps);
  // A single pair with no rate asked has no gaps, so the period is 0 and cannot divide below.
  if (pacing.periodMs <= 0) {
    return pacing;
  }
  for (const double gap : gaps) {
    if (gap > 1.5 * pacing.periodMs) {
      ++pacing.late;
      // With a 40 ms period, a 120 ms gap rounds to 3 periods and adds 2 lost frames.
      pacing.lost += std::max(0, static_cast<int>(std::lround(gap / pacing.periodMs)) - 1);
    }
  }
  return pacing;
}

std::vector<std::string> pacingLines(const Pacing& pacing) {
  return {
      std::to_string(pacing.pairs) + " pares en " +
          format("%.2f s: %.1f pares/s", pacing.seconds, pacing.pairsPerSecond),
      format("desfase entre las capturas de las dos camaras: mediana %.1f ms, peor %.1f ms",
             pacing.skewMedianMs, pacing.skewWorstMs),
      "pares tarde (mas de 1,5 periodos de " + format("%.1f ms", pacing.periodMs) + "): " +
          std::to_string(pacing.late) + "; imagenes perdidas: " + std::to_string(pacing.lost),
  };
}

}  // namespace stereo
