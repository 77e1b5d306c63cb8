#pragma once

#include "calibration.hpp"

// Takes pairs live from the rig's cameras (devices 0 left and 1 right, or the recordings named by
// STEREO_CAMERA_0/1), showing each view with the corners found in windows "Izquierda" and
// "Derecha". Space keeps the current pair when both views show the whole board in a pose not taken
// yet; Esc or Enter ends the session. When a camera stops delivering, it prints the camera error
// and ends the session too, keeping the pairs taken so far. Returns false, after one line, only
// when the two cameras deliver images of different sizes.
bool collectLive(const BoardGeometry& board, StereoViews& views);
