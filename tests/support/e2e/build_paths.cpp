// The build's folders and the clone's sample files. Their absolute paths differ from one clone to
// the next, so they are compiled into this small file alone: every other file of the tests then
// compiles to the same object wherever the clone is, and a new clone takes it from the compiler
// cache.

#include "e2e_support.hpp"

namespace stereo {

namespace e2e {

std::string binPath(const std::string& name) {
  return std::string(E2E_BIN_DIR) + "/" + name;
}

std::string scenesDir() {
  return E2E_SCENES_DIR;
}

std::string sampleDataFile(const std::string& name) {
  return std::string(E2E_SAMPLE_DATA_DIR) + "/" + name;
}

}  // namespace e2e

}  // namespace stereo
