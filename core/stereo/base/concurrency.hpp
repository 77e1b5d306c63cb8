#pragma once

// How the core spreads work over the machine's cores.

#include <functional>
#include <vector>

namespace stereo {

// The cores this process may run on: those of its affinity mask, which taskset and a container's
// cpuset narrow, rather than every core the machine has. 0 when it cannot be told.
int usableCores();

// Runs the tasks at once, the first on the calling thread and every other on a thread of its own,
// and returns when all have ended. An exception of a task reaches the caller after all have ended
// (the earliest task's in the list when several fail), instead of ending the process from its
// thread.
void runAtOnce(const std::vector<std::function<void()>>& tasks);

}  // namespace stereo
