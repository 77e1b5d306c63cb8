#include "stereo/cli/measuring_files.hpp"

#include "stereo/cli/refusal_report.hpp"

namespace stereo {

bool loadMeasuringFiles(StereoCalibration& calibration, ColorFilter& filter, StereoParams& params) {
  return passed(loadCalibration(calibration)) && passed(checkDepthMatrix(calibration)) &&
         passed(loadColorFilter(filter)) && loadStereoParams(params) &&
         checkStereoParams(params, calibration.map_l1.size());
}

}  // namespace stereo
