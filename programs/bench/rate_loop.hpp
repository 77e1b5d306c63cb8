#pragma once

// The loop that ratebench and tunebench share: a timed run of the program's turn on every pair,
// the mean frame rate at its end, Esc to save the snapshots and end. It lives beside the meter
// and the snapshots it drives.

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/frame_rate_meter.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/measure/grey_scale.hpp"
#include "stereo/ui/window_system.hpp"

namespace stereo {

// What a benchmark's grey scale is made of: the calibration's Q, kept when the windows open, and
// the scaling of the map the last turn showed.
struct ShownGreys {
  cv::Mat Q;
  GreyScaling greys;
  std::string text() const { return greyScaleText(greys, Q); }
};

// What differs between the benchmarks.
struct RateProgram {
  MeasuringProgram start;  // name, usage and camera devices
  // The program's own settings, read after the calibration and before the cameras open; false,
  // after the refusal's line, ends the program with kMeasuringFileRefused. Empty: none.
  std::function<bool(const StereoCalibration& calibration)> loadSettings;
  // Creates the program's windows (and sliders) once the cameras are open.
  std::function<void(const StereoCalibration& calibration)> openWindows;
  // The program's turn on a rectified pair, which it may change; returns the display map (8UC1)
  // that Esc saves as Resultado.png.
  std::function<cv::Mat(StereoFrame& frame, const ShowImage& show)> turn;
  std::vector<std::string> statusWindows;  // whose status bars show the progress
  std::vector<std::string> greyWindows;    // of these, the ones showing the map in grey
  // The grey scale of the map the last turn showed (greyScaleText), added to the bars of the
  // grey windows; empty or "": none.
  std::function<std::string()> greyScale;
  // What the status bars say before the rate ("" when empty): the matcher's real settings.
  std::function<std::string()> statusPrefix;
};

// Saves the right image and the display map on Esc (saveSnapshots); false when a file could not
// be written.
using SaveSnapshots = std::function<bool(const cv::Mat& input, const cv::Mat& result)>;

// The loop after the windows are open: prints "Calculando..." on out and starts the meter, then
// turn after turn acquires a pair, runs the program's turn and ticks the meter; a tick that
// completes the run (the meter has printed its report) ends the loop without a key wait.
// Otherwise shows the progress in the status bars (with the grey scale in those of the grey
// windows, showLoopStatus) and waits 30 ms for a key; Esc saves the snapshots of the turn (the
// right image as acquired, turned) and ends the loop. After the loop the cameras are released.
// Returns 0, or 1 when a snapshot could not be written; when a pair is not ready, the
// acquisition's status at once (Acquisition::exitStatus), without releasing.
int runRateLoop(const RateProgram& program, const PairSource& pairs, FrameRateMeter& meter,
                const WindowSystem& windows, const SaveSnapshots& save,
                std::ostream& out = std::cout);

// The whole program: runMeasuringProgram around the calibration (loadCalibration), the
// program's settings, the rig on its devices, a meter on the steady clock, its windows, then
// runRateLoop on OpenCV's windows with saveSnapshots. A refused file or cameras file ends it
// with kMeasuringFileRefused (255) after its message.
int runRateProgram(const RateProgram& program, int argc, char** argv);

}  // namespace stereo
