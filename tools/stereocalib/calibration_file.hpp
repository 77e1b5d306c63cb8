#pragma once

#include <string>

#include "stereocalib/calibration.hpp"

namespace stereo {

// True when the calibration can be written there: the folder exists, admits writing and the name
// is not a folder. Otherwise prints one line naming the file and returns false. Checked before
// any image is taken, so that no session of poses is lost to a wrong --out.
bool checkOutputPath(const std::string& path);

// Writes the calibration and its check picture as one set: both are composed in memory first,
// then the picture is placed and then the calibration, each through the safe-write path. When the
// calibration cannot be placed, the older picture is put back (or the new one removed when there
// was none), so that a failure leaves both files as they were. Termination signals that arrive
// while the set is placed take effect once both are in place or both put back.
//
// The calibration holds the rig's keys (Q, map_l1, map_l2, map_r1, map_r2) and, for reference,
// the intrinsics, distortion, relative pose, rectification, image size, board and errors.
// Returns true when both are in place. Otherwise prints one line naming the file at fault and the
// reason, and what is on disk: the older calibration (or none) is then always as it was.
bool writeCalibrationSet(const std::string& path, const std::string& picturePath,
                         const StereoCalibrationResult& result, const StereoCalibration& rig,
                         const BoardGeometry& board, int posesUsed, const cv::Mat& picture);

// Writes an imported calibration alone (no check picture: there are no images) through the
// safe-write path: the rig's keys, the cameras' models and imported_from (source). An older check
// picture beside it, which would belong to another calibration, is removed first. Returns true
// when written; otherwise prints one line naming the file and the reason.
bool writeImportedCalibration(const std::string& path, const StereoCalibrationResult& result,
                              const StereoCalibration& rig, const std::string& source);

}  // namespace stereo
