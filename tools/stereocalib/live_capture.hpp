#pragma once

#include <string>
#include <vector>

#include "stereocalib/calibration.hpp"
#include "stereocalib/calibration_check.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

// Takes pairs live from the rig's cameras (devices 0 left and 1 right, or the recordings named by
// STEREO_CAMERA_0/1), showing each view with the corners found in windows "Izquierda" and
// "Derecha". Space keeps the current pair when both views show the whole board in a pose not taken
// yet; Esc, Enter or c ends the session. When a camera stops delivering, it prints the camera error
// and ends the session too, keeping the pairs taken so far. Returns false, after one line, only
// when the two cameras deliver images of different sizes.
//
// With a saveFolder (made when missing), each pair is also written there as the cameras deliver
// it (savedPairPaths: the right image upside down), through the safe-write path, before it counts
// as taken: a pair that cannot be written is not taken, after a line naming the file. saved gets
// the files of every pair taken, in order.
//
// The left window shows four coverage bars of the poses taken (the board's horizontal and
// vertical place, its size and its tilt) and the status bars say what is missing. With
// autoCapture a pair is also taken by itself when the board is found in both views, still, sharp
// and adds coverage (see capture_guide.hpp).
bool collectLive(const BoardGeometry& board, const std::string& saveFolder, bool autoCapture,
                 StereoViews& views, std::vector<ImagePairPaths>& saved);

// The files of the pair taken in the given place (0, 1, ...): FOLDER/left_0000.png and
// FOLDER/right_0000.png, the names of the rig's recordings.
ImagePairPaths savedPairPaths(const std::string& folder, int index);

// --check live: shows both cameras rectified with the calibration and, in the status bar, the
// figures of the board as it moves. Every frame with the board in both views counts; Esc, Enter
// or c ends. kOtherCameras, after one line saying both sizes, when the cameras' images are not
// the size of the calibration's maps; kNoCameras when the rig could not be opened (its cameras
// file refused, the line printed).
enum class LiveCheck { kDone, kOtherCameras, kNoCameras };
LiveCheck checkLive(const BoardGeometry& board, const StereoCalibration& calibration,
                    std::vector<PairCheck>& checks);

}  // namespace stereo
