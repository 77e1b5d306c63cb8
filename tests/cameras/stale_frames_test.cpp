// Live cameras that buffer their frames as V4L2 devices do, one slower than the other: each pair
// must be two images of one instant, with the skew between them as their timestamps give it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "scratch.hpp"
#include "stereo/capture/frame_drain.hpp"
#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

namespace {

TEST(FrameClock, PutsABufferedFrameAtTheInstantItWasTaken) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> frames;  // when each grab returned, its timestamp
    bool known;
    double instant;  // of the last frame
    double period;
  };
  const Case cases[] = {
      // 30 frames a second, each grabbed 7 ms after it was taken.
      {"fresh frames", {{1007, 1000}, {1040, 1033}, {1074, 1067}}, true, 1074, 33},
      // The same camera after a wait of 400 ms: its buffer hands out the frames it kept, at once.
      {"buffered frames", {{1007, 1000}, {1500, 1033}, {1500.1, 1067}}, true, 1074, 33},
      {"no timestamps", {{1007, 1000}, {1040, 0}}, false, 0, 0},
      // A stream opened again starts its timestamps anew: the old delay no longer holds.
      {"stream started again", {{1007, 1000}, {2000, 20}, {2033, 53}}, true, 2033, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameClock clock;
    for (const auto& [returned, stamp] : c.frames) {
      clock.add(returned, stamp);
    }
    ASSERT_EQ(clock.known(), c.known);
    EXPECT_NEAR(clock.periodMs(), c.period, 0.01);
    if (c.known) {
      EXPECT_NEAR(clock.instantMs(), c.instant, 0.01);
    }
  }
}

// A clock whose frames come every period ms, the last one taken at last.
FrameClock clockAt(double last, double period) {
  FrameClock clock;
  if (period > 0) {
    clock.add(last - period, last - period);
  }
  clock.add(last, last);
  return clock;
}

TEST(FrameClock, TheCameraToGrabAgainIsTheOneBehindByMoreThanAFrameAndAHalf) {
  struct Case {
    const char* name;
    FrameClock left, right;
    int lagging;
  };
  const Case cases[] = {
      {"left 400 ms behind", clockAt(600, 33), clockAt(1000, 100), 0},
      {"right 400 ms behind", clockAt(1000, 33), clockAt(600, 100), 1},
      {"left 45 ms behind at 30 frames a second", clockAt(955, 33), clockAt(1000, 100), -1},
      {"right 140 ms behind at 10 frames a second", clockAt(1000, 33), clockAt(860, 100), -1},
      {"right 160 ms behind at 10 frames a second", clockAt(1000, 33), clockAt(840, 100), 1},
      {"left behind, its period not yet known", clockAt(600, 0), clockAt(1000, 100), -1},
      {"right without timestamps", clockAt(600, 33), FrameClock(), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(laggingCamera(c.left, c.right), c.lagging) << c.name;
  }
}

TEST(FrameClock, APipelineIsLiveWhenItsSourceIs) {
  struct Case {
    const char* pipeline;
    bool live;
  };
  const Case cases[] = {
      {"videotestsrc is-live=true ! videoconvert ! appsink", true},
      {"videotestsrc ! videoconvert ! appsink", false},
      {"v4l2src device=/dev/video9 ! videoconvert ! appsink", true},
      {"multifilesrc location=rec/left_%04d.png caps=image/png,framerate=30/1 ! pngdec ! "
       "videoconvert ! appsink",
       false},
      {"videotestsrc is-live=true", true},
      {"not a ! pipeline (", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipelineIsLive(c.pipeline), c.live) << c.pipeline;
  }
}

// A camera that buffers as a V4L2 device does, on a clock of the test's own: it takes a frame
// every period ms into the first of its four buffers that is free (none free: the frame is not
// taken), and a grab hands out the oldest buffered one with its timestamp, waiting for the next
// frame when none is buffered.
class BufferingCamera {
 public:
  BufferingCamera(double& now, double period, double phase)
      : now_(now), period_(period), next_(phase) {}
  bool grab() {
    take();
    if (buffered_.empty()) {
      now_ = next_;
      take();
    }
    stamp_ = buffered_.front();
    buffered_.erase(buffered_.begin());
    return true;
  }
  double stamp() const { return stamp_; }

 private:
  void take() {
    for (; next_ <= now_; next_ += period_) {
      if (buffered_.size() < 4) {
        buffered_.push_back(next_);
      }
    }
  }
  double& now_;
  double period_;
  double next_;  // when the next frame is taken
  std::vector<double> buffered_;
  double stamp_ = 0;
};

struct PairTimes {
  double apart = 0;    // the worst time between a pair's two frames (ms)
  double skew = 0;     // the worst skew the grabs' times give (ms)
  double skewOff = 0;  // the worst difference between that skew and the true one (ms)
};

// 40 pairs from a left camera at 30 frames a second and a right one at 12, 50 ms of work after
// each pair, the left grabbed then the right, as the rig does; drained or not.
PairTimes pairsOfTwoRates(bool drained) {
  double now = 1000;
  BufferingCamera left(now, 1000.0 / 30, 1003), right(now, 1000.0 / 12, 1040);
  FrameClock clocks[2];
  PairTimes worst;
  for (int pair = 0; pair < 40; ++pair) {
    DrainedCamera cameras[2] = {
        {[&] { return left.grab(); }, [&] { return left.stamp(); }, &clocks[0]},
        {[&] { return right.grab(); }, [&] { return right.stamp(); }, &clocks[1]}};
    for (DrainedCamera& camera : cameras) {
      camera.grab();
      camera.returnedMs = now;
    }
    double skew = cameras[1].returnedMs - cameras[0].returnedMs;
    if (drained) {
      EXPECT_EQ(drainStaleFrames(cameras, [&] { return now; }), -1);
      skew = clocks[1].instantMs() - clocks[0].instantMs();
    }
    const double truth = right.stamp() - left.stamp();
    if (pair >= 3) {
      worst.apart = std::max(worst.apart, std::fabs(truth));
      worst.skew = std::max(worst.skew, std::fabs(skew));
      worst.skewOff = std::max(worst.skewOff, std::fabs(skew - truth));
    }
    now += 50;
  }
  return worst;
}

TEST(StaleFrames, APairIsTwoImagesOfOneInstantWithItsTrueSkew) {
  const PairTimes before = pairsOfTwoRates(false);
  const PairTimes after = pairsOfTwoRates(true);
  std::printf(
      "undrained: frames of a pair up to %.0f ms apart, the grabs' skew up to %.0f ms; "
      "drained: up to %.0f ms apart, skew off the truth by up to %.1f ms\n",
      before.apart, before.skew, after.apart, after.skewOff);
  // The fault this mends: the left buffers hold frames from long before, while the grabs return
  // within a right frame of each other.
  EXPECT_GT(before.apart, 300);
  EXPECT_LT(before.skew, 90);
  // Within one and a half left frames, or right frames when the right one lags.
  EXPECT_LT(after.apart, 1.5 * 1000.0 / 12);
  EXPECT_LT(after.skewOff, 1);
}

// The same on real live sources: a test pattern behind a queue of four frames blocks when the
// queue is full, as a device with full buffers. Each frame's timestamp is its source's running
// time, and the two sources start tens of ms apart, so what is compared is how far each camera's
// frames advance over the run: undrained, the left frames advance 33 ms a pair while the right
// ones advance 100.
std::string bufferedSource(int fps) {
  return "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=" +
         std::to_string(fps) + "/1 ! queue max-size-buffers=4 ! videoconvert ! appsink";
}

TEST(StaleFrames, TwoBufferedLiveSourcesAdvanceTogether) {
  ASSERT_EQ(::setenv("STEREO_CAMERA_0", bufferedSource(30).c_str(), 1), 0);
  ASSERT_EQ(::setenv("STEREO_CAMERA_1", bufferedSource(10).c_str(), 1), 0);
  const ScratchDir dir;
  StereoRig rig;
  ASSERT_TRUE(static_cast<bool>(rig.open(0, 1, dir.file("none.yml"))));
  double first[2] = {0, 0};
  double last[2] = {0, 0};
  for (int pair = 0; pair < 25; ++pair) {
    cv::Mat left, right;
    ASSERT_TRUE(rig.takePair(left, right)) << "pair " << pair;
    double* const stamps = pair == 4 ? first : last;
    stamps[0] = rig.capIzda().get(cv::CAP_PROP_POS_MSEC);
    stamps[1] = rig.capDcha().get(cv::CAP_PROP_POS_MSEC);
  }
  rig.release();
  const double leftAdvance = last[0] - first[0];
  const double rightAdvance = last[1] - first[1];
  std::printf("over 20 pairs the left frames advanced %.0f ms, the right ones %.0f ms\n",
              leftAdvance, rightAdvance);
  EXPECT_NEAR(leftAdvance, rightAdvance, 150);
}

}  // namespace

}  // namespace stereo
