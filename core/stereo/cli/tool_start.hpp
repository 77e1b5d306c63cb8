#pragma once

#include <exception>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"

namespace stereo {

// The start every tool shares: OpenCV's own log kept quiet (quietOpenCvLog), then run inside the
// last-resort handler (reportUnexpectedFailure), so that no exception ends a tool as an abort.
// Returns run's status.
inline int runTool(const std::function<int()>& run) {
  quietOpenCvLog();
  try {
    return run();
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}

// What a tool with a CLI11 command line says of itself: the usage's first line, its name, and
// the footer of --help (the files, cameras and statuses; empty for none).
struct ToolUsage {
  std::string summary;
  std::string name;
  std::string footer;
};

// runTool for a tool with a CLI11 command line: its options declared by declare, the command
// line parsed (ending with the status parseCommandLine gives after --help or a usage problem),
// then run with the options read.
template <typename Options>
int runToolCommandLine(int argc, char** argv, const ToolUsage& usage,
                       const std::function<void(CLI::App&, Options&)>& declare,
                       const std::function<int(Options&)>& run) {
  return runTool([&] {
    CLI::App app{usage.summary, usage.name};
    if (!usage.footer.empty()) {
      describeCommandLine(app, usage.footer);
    }
    Options options;
    declare(app, options);
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }
    return run(options);
  });
}

}  // namespace stereo
