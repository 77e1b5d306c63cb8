#pragma once

// When each pair of a replay was taken and how far apart its two grabs were, from the frames.csv
// that stereorecord writes beside its images.

#include <optional>
#include <string>
#include <vector>

#include "objectdepth/object_turn.hpp"

namespace stereo {

// frames.csv's rows in order: index,t_left_ms,t_right_ms,skew_ms (skew: right minus left).
struct RecordedTimes {
  std::vector<double> leftMs;
  std::vector<double> skewMs;
};

// The times in the frames.csv of the folder of leftSource, the left camera's recording (a file
// pattern such as rec/left_%04d.png), when there is one whose header is stereorecord's and whose
// rows are all numbers; nothing otherwise (a device, a pipeline, a folder without the file), and
// the replay then has no skew.
std::optional<RecordedTimes> recordedTimes(const std::string& leftSource);

// The timing of the turn-th pair (from 0): from the recording's times when known (its row
// turn modulo the rows, as a looped replay starts again at the first), otherwise the grab's
// elapsedMs without a skew.
PairTiming pairTiming(const std::optional<RecordedTimes>& times, int turn, double elapsedMs);

}  // namespace stereo
