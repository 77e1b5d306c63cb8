#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stereo/calib/calibration.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/ui/window_system.hpp"

namespace stereo {

// What the usage (--help) and the start of a measuring program say about it. The footer of the
// usage is filesHelp, the cameras (camerasHelp), windowsHelp and the exit statuses
// (exitStatusHelp), each block after an empty line, then "Otros argumentos se ignoran.".
struct MeasuringProgram {
  std::string name;         // the program's name, in the usage and the display check's message
  std::string summary;      // the usage's first paragraph
  std::string filesHelp;    // the files it reads and writes, a block of lines ending in "\n"
  std::string windowsHelp;  // its windows, mouse and keys, a block of lines ending in "\n"
  int leftDevice = 0;       // the left camera's capture device
  int rightDevice = 1;      // the right camera's capture device
  bool snapshots = false;   // it writes Entrada.png and Resultado.png on Esc
};

// The usage's footer of the program, as described above.
std::string measuringFooter(const MeasuringProgram& program);

// The start the four measuring programs share, before their own start-up: OpenCV's own log
// kept quiet, the turn memory kept mapped (turn_memory.hpp), the usage for --help (summary, then
// the options, then the footer) with every other argument ignored, and a display for the
// windows. Returns nothing when the program goes on; otherwise the status to end with: 0 after
// printing the usage, 1 after printing the display check's refusal.
std::optional<int> startMeasuringProgram(const MeasuringProgram& program, int argc, char** argv);

// The whole run of a measuring program: startMeasuringProgram, then run (the program's own
// start-up and loop, which returns the status) inside the last-resort handler
// (reportUnexpectedFailure), so that no exception ends the program as an abort.
int runMeasuringProgram(const MeasuringProgram& program, int argc, char** argv,
                        const std::function<int()>& run);

// Where a program's loop takes its pairs from, and how it lets the cameras go at its end.
struct PairSource {
  std::function<Acquisition(StereoFrame& frame)> acquire;
  std::function<void()> release;
};

// Shows a loop's status line: text in the bars of statusWindows that are not greyWindows (one
// status call, also when there are none), then, when there are greyWindows (the windows that
// show a disparity map in grey), text, "; " and the grey scale (greyScaleText) in theirs, or
// text alone when the scale is "".
void showLoopStatus(const WindowSystem& windows, const std::vector<std::string>& statusWindows,
                    const std::vector<std::string>& greyWindows, const std::string& text,
                    const std::string& greyScale);

// The rig's pairs, rectified with the calibration (StereoRig::acquire); release is
// StereoRig::release. Both must outlive the source.
PairSource rigPairs(StereoRig& rig, const StereoCalibration& calibration);

}  // namespace stereo
