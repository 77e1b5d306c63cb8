#pragma once

#include "stereocalib/options.hpp"

namespace stereo {

// --export-ros: writes FOLDER/left.yaml and FOLDER/right.yaml from --calibration through the
// safe-write path. Returns 0, or ExitStatus::kInputRefused after one line naming the calibration
// and what it lacks, or kWriteFailed after one line naming the file that could not be written.
int exportRos(const CalibrationOptions& options);

// --import-ros and --import-kalibr: reads the other tool's files, checks the rig as a
// calibration of stereocalib's own is checked (a positive baseline that is not negligible, a
// right camera not turned upside down, a Q the depth programs take) and writes --out. Returns 0,
// or kInputRefused (a file, key or rig refused, nothing written) or kWriteFailed, after one line.
int importCalibration(const CalibrationOptions& options);

}  // namespace stereo
