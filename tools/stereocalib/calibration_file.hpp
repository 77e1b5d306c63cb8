#pragma once

#include <string>

#include "calibration.hpp"

// True when the calibration can be written there: the folder exists, admits writing and the name
// is not a folder. Otherwise prints one line naming the file and returns false. Checked before
// any image is taken, so that no session of poses is lost to a wrong --out.
bool checkOutputPath(const std::string& path);

// Writes the rig's keys (Q, map_l1, map_l2, map_r1, map_r2) and, for reference, the intrinsics,
// distortion, relative pose, rectification, image size, board and errors, through the safe-write
// path: an existing calibration is replaced only by a complete new one and survives any failure,
// and nothing else is left behind. Prints one line naming the file and the reason on failure.
bool writeCalibrationFile(const std::string& path, const StereoCalibrationResult& result,
                          const StereoCalibration& rig, const BoardGeometry& board, int posesUsed);
