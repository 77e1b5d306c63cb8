/*
 * Decides when a long run is due a progress line and words it. Both classes read an injected clock
 * on construction and stay silent until kFirstAfter has passed. SearchProgress then moves its own
 * deadline, while CalibrationProgress follows the stages and changes nothing between calls.
 */
#include "stereocalib/search_progress.hpp"

#include <cmath>
#include <cstdio>

#include "stereocalib/calibration.hpp"

namespace stereo {

// start_ calls clock_ and next_ reads start_, so the members must stay declared in that order.
SearchProgress::SearchProgress(std::size_t total, Clock clock)
    : total_(total), clock_(std::move(clock)), start_(clock_()), next_(start_ + kFirstAfter) {}

std::optional<std::string> SearchProgress::after(std::size_t searched, std::size_t found) {
  const auto now = clock_();
  if (now < next_ || searched == 0 || searched >= total_) {
    return std::nullopt;
  }
  // Counting from now, not from the old deadline, keeps one slow pair from causing a burst of
  // lines.
  next_ = now + kEvery;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Assumes the remaining pairs take the average time so far: 20 of 66 in 13 s leaves 13 / 20 *
  // 46, shown as 30 s. The test above rules out dividing by zero.
  const double left =
      elapsed / static_cast<double>(searched) * static_cast<double>(total_ - searched);
  return "Buscando el tablero: " + std::to_string(searched) + " de " + std::to_string(total_) +
         " pares, " + std::to_string(found) + " con el tablero, quedan unos " +
         std::to_string(static_cast<long>(std::ceil(left))) + " s";
}

CalibrationProgress::CalibrationProgress(Clock clock)
    : clock_(std::move(clock)), start_(clock_()) {}

std::optional<std::string> CalibrationProgress::after(int done) {
  const auto elapsed = clock_() - start_;
  // Stages count from 0 and are printed from 1, so done = 1 reads "paso 2".
  if (elapsed < kFirstAfter || done < 0 || done >= kCalibrationStages) {
    return std::nullopt;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Calibrando: paso %d de %d hecho (%s) a los %.1f s", done + 1,
                kCalibrationStages, calibrationStageName(done),
                std::chrono::duration<double>(elapsed).count());
  return std::string(line);
}

}  // namespace stereo
