/*
 * Runs a probe program from its start-up to its exit status. The files are checked first, then the
 * cameras are opened, and the loop repeats the same steps: acquire, turn, measure, show status,
 * wait for a key. The click state and the last reading live outside the turns, so they carry over
 * from one pair to the next.
 */
#include "stereo/cli/probe_loop.hpp"

#include <optional>

#include "stereo/base/exit_status.hpp"
#include "stereo/cli/measuring_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace {

// Creates the start windows in their order, the probe window with the click state as its mouse
// callback's userdata.
void openStartWindows(const ProbeProgram& program, const WindowSystem& windows, ClickState& click) {
  for (const std::string& window : program.startWindows) {
    windows.create(window);
    if (window == program.probeWindow) {
      windows.watchClicks(window, click);
    }
  }
}

}  // namespace

int runProbeLoop(const ProbeProgram& program, const ProbeSetup& setup, const PairSource& pairs,
                 const WindowSystem& windows, std::ostream& out) {
  // Stays declared outside the loop because the mouse callback keeps pointing at it between turns.
  ClickState click;
  openStartWindows(program, windows, click);
  std::optional<DepthReading> lastReading;
  bool placed = false;
  while (true) {
    StereoFrame frame;
    const Acquisition acquired = pairs.acquire(frame);
    if (!acquired) {
      return measuringRefusal(acquired.refusal());
    }
    ProbeTurn turn = program.turn(frame, setup, windows.show);
    if (!placed) {
      windows.place(turn.windows);
      placed = true;
    }
    const cv::Point press(click.pos_x, click.pos_y);
    // A turn with no reading leaves lastReading alone, so the bars go on showing the earlier
    // depth.
    if (const auto reading = reportDepth(turn.ima3D, program.half, press, click.make, out)) {
      lastReading = reading;
    }
    showLoopStatus(windows, program.statusWindows, program.greyWindows,
                   depthStatusText(lastReading, program.probeWindow), turn.greyScale);
    // OpenCV handles window events during this wait, so clicks arrive here and are measured on the
    // next pair.
    if (windows.waitKey(30) == kEscKey) {
      pairs.release();
      return code(ExitStatus::kDone);
    }
  }
}

int runProbeProgram(const ProbeProgram& program, int argc, char** argv) {
  return runMeasuringProgram(program.start, argc, argv, [&program] {
    ProbeSetup setup;
    if (!loadMeasuringFiles(setup.calibration, setup.filter, setup.params)) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    StereoRig rig;
    if (!openRig(rig, program.start.leftDevice, program.start.rightDevice)) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    setup.element = makeElement();
    const WindowSystem windows = openCvWindows();
    // Esc while a camera is stalled ends the program at once, naming the camera.
    rig.endOnKeys([&windows] { return windows.waitKey(20) == kEscKey; });
    // The pair source refers to rig and setup.calibration, which live in this lambda until the
    // loop returns.
    return runProbeLoop(program, setup, rigPairs(rig, setup.calibration), windows);
  });
}

}  // namespace stereo
