// Which pairs a recording at --rate takes from cameras that deliver at their own rate.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "stereorecord/timed_capture.hpp"

namespace stereo {

namespace {

using std::chrono::milliseconds;

struct Stretch {
  double cameraFps;       // the cameras deliver at this rate...
  double seconds;         // ...for this long
  double pauseAfter = 0;  // then nothing is grabbed for this long
};

// How many of the grabs made over the stretches the pace takes.
int takenPairs(double rate, const std::vector<Stretch>& stretches) {
  RecordingPace pace(rate);
  SessionClock::time_point now{std::chrono::hours(1)};
  int taken = 0;
  for (const Stretch& stretch : stretches) {
    const auto frame = std::chrono::duration_cast<SessionClock::duration>(
        std::chrono::duration<double>(1.0 / stretch.cameraFps));
    const int grabs = static_cast<int>(stretch.cameraFps * stretch.seconds + 0.5);
    for (int grab = 0; grab < grabs; ++grab) {
      taken += pace.take(now) ? 1 : 0;
      now += frame;
    }
    now += std::chrono::duration_cast<SessionClock::duration>(
        std::chrono::duration<double>(stretch.pauseAfter));
  }
  return taken;
}

TEST(RecordingPace, TakesOnePairPerPeriodOfWhatTheCamerasDeliver) {
  struct Case {
    const char* name;
    double rate;
    std::vector<Stretch> stretches;
    int taken;
  };
  const std::vector<Case> cases = {
      {"no rate: every pair", 0, {{30, 3}}, 90},
      {"15 pairs/s from 30 fps cameras", 15, {{30, 3}}, 45},
      {"10 pairs/s from 30 fps cameras", 10, {{30, 3}}, 30},
      {"a rate above the cameras': every pair", 30, {{15, 3}}, 45},
      {"20 pairs/s from 30 fps cameras: two frames in three", 20, {{30, 3}}, 60},
      // A short stall is made up for by taking the next grabs at once, as a camera's driver
      // would have kept its frames; after a long stop the rate starts again from the next grab.
      {"a 0.3 s stall in between: made up", 10, {{30, 1, 0.3}, {30, 1}}, 23},
      {"a two-second stop in between: not made up", 10, {{30, 1, 2.0}, {30, 1}}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(takenPairs(c.rate, c.stretches), c.taken, 1);
  }
}

TEST(RecordingPace, RestartTakesTheNextPairAtOnce) {
  RecordingPace pace(1.0);
  const SessionClock::time_point start{std::chrono::hours(1)};
  EXPECT_TRUE(pace.take(start));
  EXPECT_FALSE(pace.take(start + milliseconds(100)));
  pace.restart();
  EXPECT_TRUE(pace.take(start + milliseconds(200)));
  EXPECT_FALSE(pace.take(start + milliseconds(300)));
}

}  // namespace

}  // namespace stereo
