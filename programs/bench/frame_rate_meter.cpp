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
  begin_time = clock_();
}

bool FrameRateMeter::tick() {
  ++it;
  tiempo = static_cast<float>(clock_() - begin_time) / 1000.0f;
  if (tiempo > i) {
    media = static_cast<float>(it) + media;
    it = 0;
    i = i + 1.0f;
    if (i == kLastStep) {
      report(media / kRunSeconds);
      return true;
    }
  }
  return false;
}

float FrameRateMeter::framesPerSecondSoFar() const {
  return tiempo > 0.0f ? (media + static_cast<float>(it)) / tiempo : 0.0f;
}

int FrameRateMeter::secondsLeft() const {
  return tiempo >= kRunSeconds ? 0 : static_cast<int>(std::ceil(kRunSeconds - tiempo));
}

void FrameRateMeter::report(float framesPerSecond) {
  out_ << "\n  El numero de frames medios por segundo obtenidos durante   \n";
  out_ << "  un tiempo de ejecucion de 60 segundos es: ";
  out_ << framesPerSecond << std::endl;
}

std::string rateStatusText(const FrameRateMeter& meter) {
  char rate[32] = "midiendo...";
  if (meter.tiempo > 0.0f) {
    std::snprintf(rate, sizeof rate, "%.1f frames/s hasta ahora",
                  static_cast<double>(meter.framesPerSecondSoFar()));
  }
  return std::string(rate) + "; informe en " + std::to_string(meter.secondsLeft()) + " s";
}

}  // namespace stereo
