/*
 * Turns a refusal into printed lines and an exit status. The two refusal functions print first and
 * then map the kind, while passed only prints and leaves the status to its caller.
 */
#include "stereo/cli/refusal_report.hpp"

#include <iostream>

namespace stereo {

ExitStatus toolStatus(Refusal::Kind kind) {
  switch (kind) {
    case Refusal::Kind::kFile:
    case Refusal::Kind::kImages:
      return ExitStatus::kInputRefused;
    case Refusal::Kind::kWrite:
      return ExitStatus::kWriteFailed;
    case Refusal::Kind::kCamera:
    case Refusal::Kind::kDisplay:
      return ExitStatus::kFailed;
    case Refusal::Kind::kEnd:
      return ExitStatus::kDone;
    case Refusal::Kind::kArgument:
      return ExitStatus::kUsage;
  }
  // Reached only by a value that no case names, which counts as a general failure.
  return ExitStatus::kFailed;
}

// The measuring programs differ from the tools only in the status of an unusable input.
ExitStatus measuringStatus(Refusal::Kind kind) {
  const bool input = kind == Refusal::Kind::kFile || kind == Refusal::Kind::kImages;
  // Other kinds go through toolStatus, so a change there reaches the measuring programs too.
  return input ? ExitStatus::kMeasuringFileRefused : toolStatus(kind);
}

void printRefusal(const Refusal& refusal) {
  std::cout << refusal.lines() << std::endl;
}

bool passed(const Checked& checked) {
  if (!checked) {
    printRefusal(checked.refusal());
    return false;
  }
  return true;
}

int toolRefusal(const Refusal& refusal) {
  printRefusal(refusal);
  return code(toolStatus(refusal.kind));
}

int measuringRefusal(const Refusal& refusal) {
  printRefusal(refusal);
  return code(measuringStatus(refusal.kind));
}

}  // namespace stereo
