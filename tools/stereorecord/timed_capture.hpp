#pragma once

#include <chrono>

#include "stereo/capture/stereo_rig.hpp"
#include "stereorecord/pair_writer.hpp"

namespace stereo {

using SessionClock = std::chrono::steady_clock;

// Takes a pair through StereoRig::takePair, noting when each grab returned in ms since the
// session's start. The images stay as the cameras delivered them (a side-by-side device split in
// its halves): the right one is not turned. Returns false, printing nothing, when either camera
// has no image (the caller reports it with StereoRig::noImageRefusal).
bool grabTimedPair(StereoRig& rig, SessionClock::time_point sessionStart, TimedPair& pair);

// Which grabbed pairs a recording takes at a given rate (pairs per second).
//
// A camera delivers at its own rate and keeps its newest frames in its driver: the loop grabs
// every frame so that none grows stale, and takes one pair per period. A replay delivers at once,
// as fast as it is read: the loop waits for the next period before grabbing instead of reading
// frames only to throw them away, which plays the replay like a camera running at that rate.
class RecordingPace {
 public:
  // pairsPerSecond 0: every pair is taken and nothing waits.
  explicit RecordingPace(double pairsPerSecond);
  bool paced() const { return period_.count() > 0; }
  // Waits until the next pair is due (replays only).
  void waitForTurn() const;
  // Whether the pair grabbed at `now` is taken; when it is, the next one is due a period later
  // (at once while catching up after a short stall).
  bool take(SessionClock::time_point now);
  // The next pair grabbed is taken (a recording that starts again after a pause).
  void restart();

 private:
  SessionClock::duration period_{0};
  SessionClock::time_point next_{};
};

}  // namespace stereo
