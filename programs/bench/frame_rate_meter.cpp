/*
 * Counts frames against an injected clock and turns the counts into a mean rate and a status text.
 * start() has to come before the first tick(), which measures elapsed time from the stored
 * reading. The readouts use only what the last tick left, so they don't read the clock themselves.
 */
#include "bench/frame_rate_meter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace stereo {

namespace {

// The last step of a run: the one made at the first tick past 60 seconds.
constexpr float kLastStep = 61.0f;
constexpr float kRunSeconds = 60.0f;

}  // namespace

std::int64_t steadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

FrameRateMeter::FrameRateMeter(Clock clock, std::ostream& out)
    : clock_(std::move(clock)), out_(out) {}

void FrameRateMeter::start() {
  // The counters are not reset here, so a meter serves one run.
  begin_time_ = clock_();
}

bool FrameRateMeter::tick() {
  ++it_;
  tiempo_ = static_cast<float>(clock_() - begin_time_) / 1000.0f;
  if (tiempo_ > i_) {
    media_ = static_cast<float>(it_) + media_;
    it_ = 0;
    i_ = i_ + 1.0f;
    // With i_ at 60, a tick at 60000 ms does not pass it; one at 60001 ms does and makes i_ 61.
    // Float holds these whole numbers exactly, so == is reliable.
    if (i_ == kLastStep) {
      reportFrameRate(media_ / kRunSeconds, out_);
      return true;
    }
  }
  return false;
}

float FrameRateMeter::framesPerSecondSoFar() const {
  return tiempo_ > 0.0f ? (media_ + static_cast<float>(it_)) / tiempo_ : 0.0f;
}

int FrameRateMeter::secondsLeft() const {
  // Rounds up: 17.2 s elapsed leaves 42.8, given as 43.
  return tiempo_ >= kRunSeconds ? 0 : static_cast<int>(std::ceil(kRunSeconds - tiempo_));
}

void reportFrameRate(float framesPerSecond, std::ostream& out) {
  out << "\n  El numero de frames medios por segundo obtenidos durante   \n";
  out << "  un tiempo de ejecucion de 60 segundos es: ";
  out << framesPerSecond << std::endl;
}

std::string rateStatusText(const FrameRateMeter& meter) {
  char rate[32] = "midiendo...";
  if (meter.tiempo() > 0.0f) {
    std::snprintf(rate, sizeof rate, "%.1f frames/s hasta ahora",
                  static_cast<double>(meter.framesPerSecondSoFar()));
  }
  return std::string(rate) + "; informe en " + std::to_string(meter.secondsLeft()) + " s";
}

}  // namespace stereo
