/*
 * Drives a timed benchmark: set-up opens the calibration, settings, cameras and windows in that
 * order, then the loop acquires, processes and counts pairs. The run ends when the meter
 * completes, on Esc, or when a pair is refused. The program's differences come in as callbacks,
 * and the loop's pairs, windows and saving are passed in too, so it names no device itself.
 */
#include "bench/rate_loop.hpp"

#include "bench/snapshots.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"

namespace stereo {

namespace {

std::string progressText(const RateProgram& program, const FrameRateMeter& meter) {
  const std::string rate = rateStatusText(meter);
  return program.statusPrefix ? program.statusPrefix() + "; " + rate : rate;
}

}  // namespace

int runRateLoop(const RateProgram& program, const PairSource& pairs, FrameRateMeter& meter,
                const WindowSystem& windows, const SaveSnapshots& save, std::ostream& out) {
  out << "Calculando..." << std::endl;
  meter.start();
  // Stays true when the meter ends the run, since nothing is saved then and the exit status must
  // be kDone.
  bool snapshotsSaved = true;
  while (true) {
    StereoFrame frame;
    const Acquisition acquired = pairs.acquire(frame);
    if (!acquired) {
      return measuringRefusal(acquired.refusal());
    }
    const cv::Mat disp8 = program.turn(frame, windows.show);
    if (meter.tick()) {
      break;
    }
    showLoopStatus(windows, program.statusWindows, program.greyWindows,
                   progressText(program, meter), program.greyScale ? program.greyScale() : "");
    // This wait lies between ticks and counts as elapsed time: at a full 30 ms per turn the mean
    // cannot exceed about 33 frames/s.
    if (windows.waitKey(30) == kEscKey) {
      snapshotsSaved = save(frame.frameDcha, disp8);
      break;
    }
  }
  pairs.release();
  return code(snapshotsSaved ? ExitStatus::kDone : ExitStatus::kFailed);
}

int runRateProgram(const RateProgram& program, int argc, char** argv) {
  return runMeasuringProgram(program.start, argc, argv, [&program] {
    StereoCalibration calibration;
    // Short-circuiting keeps loadSettings from seeing a calibration that failed to load.
    if (!passed(loadCalibration(calibration)) ||
        (program.loadSettings && !program.loadSettings(calibration))) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    StereoRig rig;
    if (!openRig(rig, program.start.leftDevice, program.start.rightDevice)) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    FrameRateMeter meter;
    program.openWindows(calibration);
    return runRateLoop(program, rigPairs(rig, calibration), meter, openCvWindows(), saveSnapshots);
  });
}

}  // namespace stereo
