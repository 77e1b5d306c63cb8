#pragma once

#include <string>
#include <vector>

namespace stereo {

// How evenly a rig delivered its pairs: what stereoprobe --test reports.

// When each camera's grab of one pair returned, in ms from any common start.
struct PairTimes {
  double leftMs = 0;
  double rightMs = 0;
};

struct Pacing {
  int pairs = 0;
  double seconds = 0;         // from the first pair's left grab to the last one's
  double pairsPerSecond = 0;  // (pairs - 1) / seconds; 0 with fewer than two pairs
  double skewMedianMs = 0;    // |right - left| over the pairs
  double skewWorstMs = 0;
  double periodMs = 0;  // the expected time between pairs: 1000 / fps asked, else the median
  int late = 0;         // pairs that came more than 1.5 periods after the one before
  int lost = 0;         // frames the gaps stand for: a gap of n periods (rounded) lost n - 1
};

// askedFps 0: the period is the median time between pairs.
Pacing measurePacing(const std::vector<PairTimes>& times, double askedFps);

// The report's lines (Spanish).
std::vector<std::string> pacingLines(const Pacing& pacing);

}  // namespace stereo
