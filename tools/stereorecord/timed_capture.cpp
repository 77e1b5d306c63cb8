#include "stereorecord/timed_capture.hpp"

#include <iostream>
#include <thread>

namespace stereo {

namespace {

// A camera's driver keeps a few frames for a reader that is late (V4L2 queues four), so a loop
// that fell behind by up to that many periods takes the next pairs at once until it is back on
// time: the rate holds on average.
constexpr int kCatchUpPeriods = 4;

double msSince(SessionClock::time_point start, SessionClock::time_point moment) {
  return std::chrono::duration<double, std::milli>(moment - start).count();
}

}  // namespace

bool grabTimedPair(StereoRig& rig, SessionClock::time_point sessionStart, TimedPair& pair) {
  SessionClock::time_point leftGrabbed;
  SessionClock::time_point rightGrabbed;
  // The rig's grab, so that recordings standing in for the cameras end, fail and loop as a pair.
  if (!rig.takePair(pair.left, pair.right, &leftGrabbed, &rightGrabbed)) {
    return false;
  }
  pair.leftMs = msSince(sessionStart, leftGrabbed);
  pair.rightMs = msSince(sessionStart, rightGrabbed);
  return true;
}

RecordingPace::RecordingPace(double pairsPerSecond) {
  if (pairsPerSecond > 0) {
    period_ = std::chrono::duration_cast<SessionClock::duration>(
        std::chrono::duration<double>(1.0 / pairsPerSecond));
  }
}

void RecordingPace::waitForTurn() const {
  if (paced()) {
    std::this_thread::sleep_until(next_);
  }
}

bool RecordingPace::take(SessionClock::time_point now) {
  if (!paced()) {
    return true;
  }
  if (now < next_) {
    return false;
  }
  next_ += period_;
  if (now - next_ >= kCatchUpPeriods * period_) {
    // Further behind than a camera would keep frames for (a pause, a long stall): start counting
    // from here instead of taking a burst of pairs to catch up.
    next_ = now + period_;
  }
  return true;
}

void RecordingPace::restart() {
  next_ = SessionClock::time_point{};
}

}  // namespace stereo
