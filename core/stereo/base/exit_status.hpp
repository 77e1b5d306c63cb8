#pragma once

namespace stereo {

// The statuses every program and tool ends with. Tools use kDone to kWriteFailed and their own
// verdicts from kFirstVerdict on; the measuring programs keep the statuses scripts have always
// relied on (kMeasuringFileRefused is their `return -1`).
enum class ExitStatus : int {
  kDone = 0,          // done, Esc, a timed run's end, the end of a recording
  kFailed = 1,        // unexpected failure, no display, a camera that never gave an image
  kUsage = 2,         // a command line that cannot be used
  kInputRefused = 3,  // an input file, image, folder or camera that cannot be used (tools)
  kWriteFailed = 4,   // a file or folder could not be written; the earlier one is kept
  kFirstVerdict = 5,  // a tool's own verdicts are numbered from here
  kMeasuringFileRefused = 255,  // a measuring program's file of ../Data is missing or unusable
};

// The number a main returns.
constexpr int code(ExitStatus status) {
  return static_cast<int>(status);
}

// A tool's verdict number n (0 for the first): kFirstVerdict + n.
constexpr int verdictCode(int n) {
  return code(ExitStatus::kFirstVerdict) + n;
}

}  // namespace stereo
