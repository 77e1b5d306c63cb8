// The clone's path is compiled into this small file alone, so that the benchmarks' own files
// compile the same in every clone (and come from the compiler cache).

#include "sample_params.hpp"

namespace stereo {

std::string sampleStereoParamsPath() {
  return SAMPLE_STEREO_PARAMS;
}

}  // namespace stereo
