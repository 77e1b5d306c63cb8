#pragma once

// One turn of sgbmtune without its windows, shared with the benchmark that compares it with
// ratebench's turn.

#include <chrono>
#include <deque>
#include <string>

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

struct TuningTurn {
  StereoFrame frame;
  cv::Mat disp;             // the matcher's CV_16S map (16 x disparity)
  cv::Mat disp8;            // its display form (toDisplay), as the measuring programs show it
  double validShare = 0.0;  // share of the pixels with a disparity, 0..1
};

// ratebench's turn (acquire, a new matcher with these settings and its compute, toDisplay) plus
// the share of valid pixels; the matcher in params.mode (the census matcher for "CENSUS", which
// is also the tool's mode when the file has no "mode": kDefaultMatcherMode). False, after the rig's
// message, when a camera gives no image.
bool runTuningTurn(StereoRig& rig, const StereoCalibration& calibration, const StereoParams& params,
                   TuningTurn& turn);

// The same turn on the pair already in turn.frame, without acquiring: the still frame of a paused
// view matched again with these settings.
void matchTuningFrame(const StereoParams& params, TuningTurn& turn);

// The frame rate over the last turns: the mean interval between the starts of up to kTurns
// turns.
class TurnRate {
 public:
  static constexpr std::size_t kTurns = 10;
  // Marks the start of a turn; returns the frames per second so far (0 before the second turn).
  double tick(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> starts_;
};

// The status line of "Disparidad": "turno 82 ms | 11.3 fps | disparidad valida 87.4 %", followed
// by " | " and the last depth line when there is one.
std::string mapStatus(double turnMs, double framesPerSecond, double validShare,
                      const std::string& depth);

}  // namespace stereo
