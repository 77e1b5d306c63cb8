#include "stereo/cli/measuring_files.hpp"

#include "stereo/cli/refusal_report.hpp"

namespace stereo {

bool loadMeasuringFiles(StereoCalibration& calibration, ColorFilter& filter, StereoParams& params) {
  if (!passed(loadCalibration(calibration)) || !passed(checkDepthMatrix(calibration)) ||
      !passed(loadColorFilter(filter))) {
    return false;
  }
  // clickdepth and maskdepth threshold one hue range, as the colour file's twelve keys give it.
  filter = withOneHueRange(filter);
  return loadStereoParams(params) && checkStereoParams(params, calibration.map_l1.size());
}

}  // namespace stereo
