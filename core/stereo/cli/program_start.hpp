#pragma once

#include <optional>
#include <string>

namespace stereo {

// The start the four measuring programs share, before their own start-up: OpenCV's own log
// kept quiet, the turn memory kept mapped (turn_memory.hpp), the usage for --help (summary, then
// the options, then the footer) with every other argument ignored, and a display for the
// windows. Returns nothing when the program goes on; otherwise the status to end with: 0 after
// printing the usage, 1 after printing the display check's refusal.
std::optional<int> startMeasuringProgram(const std::string& name, const std::string& summary,
                                         const std::string& footer, int argc, char** argv);

}  // namespace stereo
