#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace stereo {

// The one layout of every usage (--help): the same labels and placeholders, lines of at most
// kHelpWidth columns.
constexpr std::size_t kHelpWidth = 100;

// Sets app's Spanish labels and placeholders (TEXTO, N, X, "(obligatoria)" after a required
// option) and a formatter that wraps the whole usage with wrapHelp. describeCommandLine calls it,
// so every program and tool has it.
void applyHelpLayout(CLI::App& app);

// The text with every line longer than width broken at spaces. A continuation starts under the
// line's description column (the first text after a run of two or more spaces past the line's
// own indent, as in an option row or a "key  meaning" row) or, when the line has none, under its
// indent; a word longer than the room it gets stays whole. Lines that fit are kept byte for byte.
std::string wrapHelp(const std::string& text, std::size_t width = kHelpWidth);

// Parts of the usage (--help) that the four measuring programs share, in Spanish, each a block of
// lines ending in a newline, for the footer given to describeCommandLine.

// The cameras (left on leftDevice, right on rightDevice, the right one upside down) and the
// variables that replace them with recordings: STEREO_CAMERA_N and STEREO_CAMERA_LOOP.
std::string camerasHelp(int leftDevice, int rightDevice);

// The exit statuses. snapshots: the program writes Entrada.png and Resultado.png on Esc.
std::string exitStatusHelp(bool snapshots);

}  // namespace stereo
