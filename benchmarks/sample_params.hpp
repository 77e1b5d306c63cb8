#pragma once

#include <string>

// The matcher parameters the programs ship with: the clone's Data/ParametrosStereo.xml.
std::string sampleStereoParamsPath();
