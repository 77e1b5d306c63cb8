#pragma once

#include <string>

namespace stereo {

// Exit status of a windowed program started where there is no display to open its windows on.
constexpr int kNoDisplayStatus = 1;

// Qt ends a program with an abort when it cannot reach the display, before any handler can
// react, so windowed programs ask first. True when DISPLAY names an X server that accepts a
// connection, or when QT_QPA_PLATFORM chooses a platform other than X. Otherwise prints one line,
// "ERROR: <program> necesita una pantalla ..." saying why (DISPLAY unset, or the server that does
// not answer) followed by headlessHint when given (e.g. "use --no-window para trabajar sin
// ventanas"), and returns false.
bool checkDisplay(const std::string& program, const std::string& headlessHint = "");

}  // namespace stereo
