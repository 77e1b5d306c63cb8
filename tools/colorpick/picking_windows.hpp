#pragma once

#include <string>

namespace stereo {

// The windowed mode of colorpick: the rig's rectified left image in "Color", where a rectangle
// dragged over the object chooses the bounds; the six bounds in "Limites"; the cleaned masks of
// both cameras in "MascaraIzq" and "MascaraDcha". s writes the bounds to outPath, Esc ends.
// Checks the display before its first window. Returns the exit status (see options.hpp).
int runPickingWindows(const std::string& outPath);

}  // namespace stereo
