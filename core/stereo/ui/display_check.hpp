#pragma once

#include <string>

#include "stereo/base/refusal.hpp"

namespace stereo {

// Qt ends a program with an abort when it cannot reach the display, before any handler can
// react, so windowed programs ask first. True when DISPLAY names an X server that accepts a
// connection, or when QT_QPA_PLATFORM chooses a platform other than X. Otherwise refuses (kDisplay,
// nothing printed) with one line, "ERROR: <program> necesita una pantalla ..." saying why (DISPLAY
// unset, or the server that does not answer) followed by headlessHint when given (e.g. "use
// --no-window para trabajar sin ventanas").
Checked checkDisplay(const std::string& program, const std::string& headlessHint = "");

}  // namespace stereo
