#include "stereo/cli/measuring_files.hpp"

namespace stereo {

bool loadMeasuringFiles(StereoCalibration& calibration, ColorFilter& filter, StereoParams& params) {
  return loadCalibration(calibration) && checkDepthMatrix(calibration) && loadColorFilter(filter) &&
         loadStereoParams(params) && checkStereoParams(params, calibration.map_l1.size());
}

}  // namespace stereo
