/*
 * Loads the times of a recording's pairs from its CSV into two parallel vectors, then looks them
 * up by turn number. Loading is all or nothing: one bad row, or no rows, gives no times at all.
 * The lookup relies on this, since it divides by the number of rows.
 */
#include "objectdepth/pair_timing.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace stereo {

namespace {

// The whole text must be one number: "12.5ms" stops strtod at the m and is refused. Empty text
// also ends at '\0', hence its own test.
bool readNumber(const std::string& text, double& value) {
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an older error would refuse a good
  // number.
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0;
}

}  // namespace

std::optional<RecordedTimes> recordedTimes(const std::string& leftSource) {
  if (leftSource.find('%') == std::string::npos) {
    return std::nullopt;
  }
  const std::filesystem::path csv = std::filesystem::path(leftSource).parent_path() / "frames.csv";
  std::ifstream in(csv);
  std::string line;
  if (!in || !std::getline(in, line) || line != "index,t_left_ms,t_right_ms,skew_ms") {
    return std::nullopt;
  }
  RecordedTimes times;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell[4];
    double value[4];
    for (int k = 0; k < 4; ++k) {
      // A blank line fails here too, at its first cell, and so discards the whole file.
      if (!std::getline(cells, cell[k], ',') || !readNumber(cell[k], value[k])) {
        return std::nullopt;
      }
    }
    times.leftMs.push_back(value[1]);
    times.skewMs.push_back(value[3]);
  }
  if (times.leftMs.empty()) {
    return std::nullopt;
  }
  return times;
}

PairTiming pairTiming(const std::optional<RecordedTimes>& times, int turn, double elapsedMs) {
  PairTiming timing;
  if (!times) {
    timing.timeMs = elapsedMs;
    return timing;
  }
  // With 3 rows, turn 7 reads row 1. The turn must not be negative: the cast would make it a huge
  // number.
  const std::size_t row = static_cast<std::size_t>(turn) % times->leftMs.size();
  timing.timeMs = times->leftMs[row];
  timing.skewMs = times->skewMs[row];
  return timing;
}

}  // namespace stereo
