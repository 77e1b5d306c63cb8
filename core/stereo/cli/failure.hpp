#pragma once

#include <exception>

#include "stereo/base/exit_status.hpp"

namespace stereo {

// Exit status of a program that stopped on an unexpected failure, as reportUnexpectedFailure
// returns it.
constexpr int kUnexpectedFailureStatus = code(ExitStatus::kFailed);

// The last-resort handler of every program: prints one line that says what failed and returns
// kUnexpectedFailureStatus, so that no exception ends a program as an abort.
int reportUnexpectedFailure(const std::exception& failure);

// OpenCV logs to standard error what our own lines already say in words (a file it cannot open,
// the end of a recording). Call first in every main: keeps OpenCV's errors, drops its warnings
// and informational lines.
void quietOpenCvLog();

}  // namespace stereo
