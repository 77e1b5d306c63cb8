#pragma once

#include <string>

// Parts of the usage (--help) that the four measuring programs share, in Spanish, each a block of
// lines ending in a newline, for the footer given to describeCommandLine.

// The cameras (left on leftDevice, right on rightDevice, the right one upside down) and the
// variables that replace them with recordings: STEREO_CAMERA_N and STEREO_CAMERA_LOOP.
std::string camerasHelp(int leftDevice, int rightDevice);

// The exit statuses. snapshots: the program writes Entrada.png and Resultado.png on Esc.
std::string exitStatusHelp(bool snapshots);
