#pragma once

// objectdepth's zones, from the command line (--zone, --sectors) and the zones file.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"
#include "stereo/measure/zone.hpp"

namespace stereo {

struct ZoneOptions {
  std::vector<std::string> zones;  // --zone NAME:X,Y,W,H, in the order given
  int sectors = 0;                 // --sectors N; 0: none
  std::string file;                // --zones-file; "": none
};

// A --zone value, NAME:X,Y,W,H (whole pixels of the rectified left image), without limits; a
// refusal (kArgument) naming the value and what is accepted.
Result<Zone> parseZone(const std::string& text, cv::Size imageSize);

// Every zone: the --zone ones, then the sectors, then the file's, each checked against the image
// (zoneFault) and named once. A refusal names the value or the file at fault.
Result<std::vector<Zone>> gatherZones(const ZoneOptions& options, cv::Size imageSize);

}  // namespace stereo
