/*
 * Keeps a duplicate of descriptor 2 before pointing it at /dev/null, so the destructor can restore
 * it; if either step fails, nothing is redirected.
 */
#include "standard_error.hpp"

#include <fcntl.h>
#include <unistd.h>

StandardErrorSilenced::StandardErrorSilenced() : saved_(dup(STDERR_FILENO)) {
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && nowhere >= 0) {
    dup2(nowhere, STDERR_FILENO);
  }
  if (nowhere >= 0) {
    close(nowhere);
  }
}

StandardErrorSilenced::~StandardErrorSilenced() {
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
}
