// One libFuzzer harness; STEREO_FUZZ_TARGET names its reader (fuzz_targets.hpp).

#include <cstdlib>
#include <string>

#include "fuzz_targets.hpp"

namespace {

// libFuzzer calls the entry point with no state of its own: the scratch folder is made once per
// process and left in /tmp (its files are rewritten by every input).
const std::string& scratchFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/stereo_fuzz_XXXXXX";
    return std::string(mkdtemp(name) ? name : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const stereo::FuzzTarget* const target = stereo::fuzzTarget(STEREO_FUZZ_TARGET);
  target->run(scratchFolder(), data, size);
  return 0;
}
