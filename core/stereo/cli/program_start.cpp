#include "stereo/cli/program_start.hpp"

#include "stereo/base/turn_memory.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/ui/display_check.hpp"

namespace stereo {

std::optional<int> startMeasuringProgram(const std::string& name, const std::string& summary,
                                         const std::string& footer, int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  CLI::App app{summary, name};
  describeCommandLine(app, footer);
  app.allow_extras();
  if (const auto status = parseCommandLine(app, argc, argv)) {
    return status;
  }
  if (const Checked display = checkDisplay(name); !display) {
    return measuringRefusal(display.refusal());
  }
  return std::nullopt;
}

}  // namespace stereo
