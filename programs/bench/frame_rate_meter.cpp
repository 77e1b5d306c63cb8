#include "frame_rate_meter.hpp"

#include <chrono>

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

void FrameRateMeter::report(float framesPerSecond) {
  out_ << "\n  El numero de frames medios por segundo obtenidos durante   \n";
  out_ << "  un tiempo de ejecucion de 60 segundos es: ";
  out_ << framesPerSecond << std::endl;
}
