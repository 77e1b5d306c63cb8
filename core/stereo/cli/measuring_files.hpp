#pragma once

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

// The three files a colour-measuring program reads from ../Data, loaded and checked in the order
// their refusals are reported: the calibration and its Q, the colour bounds (with their first hue
// range only, see withOneHueRange), then the matcher settings against the maps' size. Returns false
// after the refusal's one line has been printed.
bool loadMeasuringFiles(StereoCalibration& calibration, ColorFilter& filter, StereoParams& params);

}  // namespace stereo
