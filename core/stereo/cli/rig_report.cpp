/*
 * Opens the rig and checks acquired pairs, printing refusals on the way and leaving the exit
 * status to the caller.
 */
#include "stereo/cli/rig_report.hpp"

#include <iostream>

#include "stereo/cli/refusal_report.hpp"

namespace stereo {

bool openRig(StereoRig& rig, int leftDevice, int rightDevice, const std::string& camerasPath) {
  if (!passed(rig.open(leftDevice, rightDevice, camerasPath))) {
    return false;
  }
  // Reached only after a successful open.
  for (const std::string& line : rig.readBackLines()) {
    std::cout << line << std::endl;
  }
  return true;
}

bool passed(const Acquisition& acquired) {
  if (!acquired) {
    printRefusal(acquired.refusal());
    return false;
  }
  return true;
}

}  // namespace stereo
