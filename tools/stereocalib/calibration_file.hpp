#pragma once

#include <functional>
#include <string>

#include "stereocalib/calibration.hpp"

namespace stereo {

// True when the calibration can be written there: the folder exists, admits writing and the name
// is not a folder. Otherwise prints one line naming the file and returns false. Checked before
// any image is taken, so that no session of poses is lost to a wrong --out.
bool checkOutputPath(const std::string& path);

// Writes the calibration and its check picture as one set: both are composed in memory and the
// new picture written beside its place under a hidden name first (so that what cannot be
// written is found before anything is replaced); then the older picture is removed, the
// calibration placed through the safe-write path and the new picture renamed into place last.
// A process killed at any instant (SIGKILL included) leaves beside the calibration its own
// picture or none, never the other one's. When the calibration cannot be placed the older
// picture is put back; when the new picture cannot, the older calibration and picture are.
// Termination signals that arrive while the set is placed take effect once both are in place or
// both put back.
//
// The calibration holds the rig's keys (Q, map_l1, map_l2, map_r1, map_r2) and, for reference,
// the intrinsics, distortion, relative pose, rectification, image size, board and errors.
// Returns true when both are in place. Otherwise prints one line naming the file at fault and the
// reason, and what is on disk: the older calibration (or none) is then always as it was.
// afterEachChange, when given, is called after every change on disk (for the tests, which look
// at what a kill at that instant would leave).
bool writeCalibrationSet(const std::string& path, const std::string& picturePath,
                         const StereoCalibrationResult& result, const StereoCalibration& rig,
                         const BoardGeometry& board, int posesUsed, const cv::Mat& picture,
                         const std::function<void()>& afterEachChange = {});

// Writes an imported calibration alone (no check picture: there are no images) through the
// safe-write path: the rig's keys, the cameras' models and imported_from (source). An older check
// picture beside it, which would belong to another calibration, is removed first. Returns true
// when written; otherwise prints one line naming the file and the reason.
bool writeImportedCalibration(const std::string& path, const StereoCalibrationResult& result,
                              const StereoCalibration& rig, const std::string& source);

}  // namespace stereo
