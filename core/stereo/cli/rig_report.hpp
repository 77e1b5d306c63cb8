#pragma once

#include <string>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// The printing forms of the rig's calls, for the programs and tools.

// StereoRig::open, then prints what open has to say: the read-back line of every device, or the
// refusal of the cameras file. False when the file was refused (the caller picks the status).
bool openRig(StereoRig& rig, int leftDevice, int rightDevice,
             const std::string& camerasPath = kCamerasFile);

// True when the pair is ready; otherwise prints the acquisition's refusal and returns false.
bool passed(const Acquisition& acquired);

}  // namespace stereo
