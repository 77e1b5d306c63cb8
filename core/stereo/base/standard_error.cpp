#include "stereo/base/standard_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace stereo {

namespace {

// The one standard error of the process: how many silencers hold it, and where it went before
// the first of them. Each saving and restoring its own copy would let two that overlap restore
// each other's /dev/null for good.
std::mutex silencing;
int holders = 0;
int saved = -1;

}  // namespace

StandardErrorSilenced::StandardErrorSilenced() {
  const std::lock_guard<std::mutex> lock(silencing);
  if (holders++ > 0) {
    return;
  }
  saved = dup(STDERR_FILENO);
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && nowhere >= 0) {
    dup2(nowhere, STDERR_FILENO);
  }
  if (nowhere >= 0) {
    close(nowhere);
  }
}

StandardErrorSilenced::~StandardErrorSilenced() {
  const std::lock_guard<std::mutex> lock(silencing);
  if (--holders > 0 || saved < 0) {
    return;
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  saved = -1;
}

}  // namespace stereo
