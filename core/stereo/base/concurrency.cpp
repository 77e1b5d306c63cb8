#include "stereo/base/concurrency.hpp"

#include <sched.h>

#include <exception>
#include <thread>

namespace stereo {

int usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return CPU_COUNT(&allowed);
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

void runAtOnce(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::exception_ptr> failures(tasks.size());
  const auto run = [&](std::size_t k) {
    try {
      tasks[k]();
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  others.reserve(tasks.size());
  for (std::size_t k = 1; k < tasks.size(); ++k) {
    others.emplace_back(run, k);
  }
  if (!tasks.empty()) {
    run(0);
  }
  for (std::thread& other : others) {
    other.join();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace stereo
