/*
 * Runs one cycle of acquiring a pair, matching it and making its display form; the matching half
 * can be called alone on a pair already held in the turn. The rest turns the start times of recent
 * cycles into a frame rate and the figures into a status line.
 */
#include "sgbmtune/tuning_turn.hpp"

#include <cstdio>

#include "stereo/cli/rig_report.hpp"
#include "stereo/measure/depth_export.hpp"

namespace stereo {

bool runTuningTurn(StereoRig& rig, const StereoCalibration& calibration, const StereoParams& params,
                   TuningTurn& turn) {
  // Cleared first, so that a failed acquire leaves no map or share of an earlier turn behind.
  turn = TuningTurn();
  if (!passed(rig.acquire(calibration, turn.frame))) {
    return false;
  }
  matchTuningFrame(params, turn);
  return true;
}

void matchTuningFrame(const StereoParams& params, TuningTurn& turn) {
  createSgbmInMode(params)->compute(turn.frame.frameIzdaRect, turn.frame.frameDchaRect, turn.disp);
  toDisplay(turn.disp, turn.disp8);
  turn.validShare = validDisparityShare(turn.disp, params.minDisparity);
}

double TurnRate::tick(std::chrono::steady_clock::time_point now) {
  starts_.push_back(now);
  // Ten intervals need eleven starts: 0, 100, ... 1000 ms give 10 / 1.0 = 10 fps.
  if (starts_.size() > kTurns + 1) {
    starts_.pop_front();
  }
  if (starts_.size() < 2) {
    return 0.0;
  }
  const double seconds = std::chrono::duration<double>(starts_.back() - starts_.front()).count();
  return seconds > 0.0 ? static_cast<double>(starts_.size() - 1) / seconds : 0.0;
}

std::string mapStatus(double turnMs, double framesPerSecond, double validShare,
                      const std::string& depth) {
  char text[160];
  std::snprintf(text, sizeof text, "turno %.0f ms | %.1f fps | disparidad valida %.1f %%", turnMs,
                framesPerSecond, 100.0 * validShare);
  return depth.empty() ? std::string(text) : std::string(text) + " | " + depth;
}

}  // namespace stereo
