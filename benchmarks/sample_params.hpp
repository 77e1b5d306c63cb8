#pragma once

#include <string>

namespace stereo {

// The matcher parameters the programs ship with: the clone's Data/ParametrosStereo.xml.
std::string sampleStereoParamsPath();

}  // namespace stereo
