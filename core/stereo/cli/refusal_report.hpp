#pragma once

#include "stereo/base/exit_status.hpp"
#include "stereo/base/refusal.hpp"

namespace stereo {

// Where a refusal of the core becomes what the user sees: its lines on standard output and the
// status the program ends with. Only the command-line layer and the mains print refusals.

// The status a tool ends with for a refusal: an input file or unusable images 3, a write 4, a
// camera that never gave an image or no display 1, the end of a recording 0, a command-line
// value 2.
ExitStatus toolStatus(Refusal::Kind kind);

// The status a measuring program ends with (the statuses scripts have relied on): a file of
// ../Data or images it cannot use 255, a camera that never gave an image or no display 1, the
// end of a recording 0, an output that cannot be written 4, a command-line value 2.
ExitStatus measuringStatus(Refusal::Kind kind);

// Prints the refusal's lines (Refusal::lines), each ended by a newline, flushed.
void printRefusal(const Refusal& refusal);

// True when the check passed; otherwise prints its refusal and returns false. The printing form of
// a check for a program that only needs to know whether to go on.
bool passed(const Checked& checked);

// Prints the refusal and returns the status for it.
int toolRefusal(const Refusal& refusal);
int measuringRefusal(const Refusal& refusal);

}  // namespace stereo
