#pragma once

// How the core spreads work over the machine's cores.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace stereo {

// The cores this process may run on: those of its affinity mask, which taskset and a container's
// cpuset narrow, rather than every core the machine has. 0 when it cannot be told.
int usableCores();

// Threads kept for the life of the object, to run a turn's tasks at once turn after turn without
// starting a thread per task and turn. Starting threads costs more than their work on a small
// window, and OpenCV 4.6 keeps about 840 bytes for every new thread that calls remap or cvtColor,
// which never come back: threads started every turn make the process grow without end. A worker
// waits on a condition variable between runs (it takes no CPU while idle). A worker is started
// the first time a run has a task for it, and then kept; the destructor ends and joins them all.
class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs the tasks at once, the first on the calling thread and every other on a worker of its
  // own, and returns when all have ended. An exception of a task reaches the caller after all
  // have ended (the earliest task's in the list when several fail), instead of ending the process
  // from its thread. Called by one thread at a time, and never from one of its own tasks.
  void runAtOnce(const std::vector<std::function<void()>>& tasks);

  // The workers started so far (the calling thread not counted).
  int started() const;

 private:
  void serve(std::size_t task);

  mutable std::mutex mutex_;
  std::condition_variable begun_;
  std::condition_variable ended_;
  const std::vector<std::function<void()>>* tasks_ = nullptr;
  std::vector<std::exception_ptr>* failures_ = nullptr;
  std::uint64_t run_ = 0;       // counts the runs, so that a worker sees each new one once
  std::size_t unfinished_ = 0;  // the tasks of this run that workers have not ended yet
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // threads_[k] runs task k + 1 of every run
};

// The same with threads started for this call only, for a caller that runs its tasks once.
void runAtOnce(const std::vector<std::function<void()>>& tasks);

}  // namespace stereo
