#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace stereo {

// The progress of a long search for the board in the pairs given: silent for the first
// kFirstAfter, then one line every kEvery, so that a short run prints nothing more and a long
// one never stays silent for long.
class SearchProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kFirstAfter{3};
  static constexpr std::chrono::seconds kEvery{3};

  // total pairs to search; the clock is injected for the tests.
  explicit SearchProgress(std::size_t total, Clock clock = std::chrono::steady_clock::now);

  // After `searched` pairs, `found` of them with the board in both images: the line to print
  // when one is due, "Buscando el tablero: 20 de 66 pares, 3 con el tablero, quedan unos 30 s".
  std::optional<std::string> after(std::size_t searched, std::size_t found);

 private:
  std::size_t total_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

// The progress of a long joint calibration, which gives no sign of life while OpenCV solves:
// one line as each of its stages ends, with the time since it began, once that time reaches
// kFirstAfter (a short calibration prints nothing more).
class CalibrationProgress {
 public:
  using Clock = SearchProgress::Clock;
  static constexpr std::chrono::seconds kFirstAfter{3};

  explicit CalibrationProgress(Clock clock = std::chrono::steady_clock::now);

  // After stage `done` (CalibrationStage) ended: the line to print when due, "Calibrando: paso 2
  // de 4 hecho (camara derecha sola) a los 12.4 s".
  std::optional<std::string> after(int done);

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace stereo
