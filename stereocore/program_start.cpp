/*
 * Reads the command line before checking the display, so --help prints the usage and ends with its
 * status even where no window can open; either step can end the start.
 */
#include "program_start.hpp"

#include "command_line.hpp"
#include "display_check.hpp"
#include "failure.hpp"
#include "turn_memory.hpp"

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
  if (!checkDisplay(name)) {
    return kNoDisplayStatus;
  }
  return std::nullopt;
}
