/*
 * Counts the calling thread's allowed cores, or else the machine's hardware threads.
 */
#include "usable_cores.hpp"

#include <sched.h>

#include <thread>

int usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return CPU_COUNT(&allowed);
  }
  // Reached when the kernel's mask outgrows cpu_set_t, for example; 0 means unknown.
  return static_cast<int>(std::thread::hardware_concurrency());
}
