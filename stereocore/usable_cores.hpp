#pragma once

// The cores this process may run on: those of its affinity mask, which taskset and a container's
// cpuset narrow, rather than every core the machine has. 0 when it cannot be told.
int usableCores();
