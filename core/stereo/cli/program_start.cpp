/*
 * Holds what the measuring programs share around their own loops: the start-up checks, the handler
 * for exceptions, the status bars and the source of pairs. A start-up step that ends the program
 * gives back a status, and run is then not called.
 */
#include "stereo/cli/program_start.hpp"

#include <algorithm>

#include "stereo/base/turn_memory.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/ui/display_check.hpp"

namespace stereo {

std::string measuringFooter(const MeasuringProgram& program) {
  // The blocks end in a newline of their own, so each one added here makes an empty line.
  return program.filesHelp + "\n" + camerasHelp(program.leftDevice, program.rightDevice) + "\n" +
         program.windowsHelp + "\n" + exitStatusHelp(program.snapshots) +
         "Otros argumentos se ignoran.\n";
}

std::optional<int> startMeasuringProgram(const MeasuringProgram& program, int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  CLI::App app{program.summary, program.name};
  describeCommandLine(app, measuringFooter(program));
  app.allow_extras();
  if (const auto status = parseCommandLine(app, argc, argv)) {
    return status;
  }
  // Checked after the command line, so --help also works where there is no display.
  if (const Checked display = checkDisplay(program.name); !display) {
    return measuringRefusal(display.refusal());
  }
  return std::nullopt;
}

int runMeasuringProgram(const MeasuringProgram& program, int argc, char** argv,
                        const std::function<int()>& run) {
  // This tests whether there is a status, not its value: the 0 after --help ends the program too.
  if (const auto status = startMeasuringProgram(program, argc, argv)) {
    return *status;
  }
  try {
    return run();
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}

void showLoopStatus(const WindowSystem& windows, const std::vector<std::string>& statusWindows,
                    const std::vector<std::string>& greyWindows, const std::string& text,
                    const std::string& greyScale) {
  std::vector<std::string> plain;
  // Grey windows are left out here because the second call writes their bars. With status windows
  // A and B and grey window B, A gets the text and B the text with the scale.
  std::copy_if(statusWindows.begin(), statusWindows.end(), std::back_inserter(plain),
               [&greyWindows](const std::string& window) {
                 return std::find(greyWindows.begin(), greyWindows.end(), window) ==
                        greyWindows.end();
               });
  windows.status(plain, text);
  if (!greyWindows.empty()) {
    windows.status(greyWindows, greyScale.empty() ? text : text + "; " + greyScale);
  }
}

PairSource rigPairs(StereoRig& rig, const StereoCalibration& calibration) {
  // Both functions hold references, so copies of the source still work on the same rig.
  return {[&rig, &calibration](StereoFrame& frame) { return rig.acquire(calibration, frame); },
          [&rig] { rig.release(); }};
}

}  // namespace stereo
