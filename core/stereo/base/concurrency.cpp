/*
 * Runs a batch of tasks in parallel: the caller takes task 0 and thread i takes task i. A batch is
 * published under mutex_ by raising run_, and the caller then waits until unfinished_ drops to
 * zero. Threads stay parked between batches and are joined on destruction.
 */
#include "stereo/base/concurrency.hpp"

#include <sched.h>

namespace stereo {

namespace {

void runCatching(const std::function<void()>& task, std::exception_ptr& failure) {
  try {
    task();
  } catch (...) {
    failure = std::current_exception();
  }
}

}  // namespace

int usableCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return CPU_COUNT(&allowed);
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  begun_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

int Workers::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(threads_.size());
}

void Workers::serve(std::size_t task) {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Comparing run_ with seen filters spurious wakeups and lets a thread that starts after the
    // notify still pick up its batch.
    begun_.wait(lock, [&] { return stopping_ || run_ != seen; });
    if (stopping_) {
      return;
    }
    seen = run_;
    // A surplus worker may wake after the batch ended, when tasks_ is already null.
    if (tasks_ == nullptr || task >= tasks_->size()) {
      continue;  // this run has no task for this worker
    }
    const std::function<void()>& work = (*tasks_)[task];
    // Each worker writes only its own slot, so the task can run unlocked.
    std::exception_ptr& failure = (*failures_)[task];
    lock.unlock();
    runCatching(work, failure);
    lock.lock();
    if (--unfinished_ == 0) {
      ended_.notify_one();
    }
  }
}

void Workers::runAtOnce(const std::vector<std::function<void()>>& tasks) {
  if (tasks.empty()) {
    return;
  }
  std::vector<std::exception_ptr> failures(tasks.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_ = &tasks;
    failures_ = &failures;
    // Task 0 is the caller's: 3 tasks give 2 here and need threads 1 and 2.
    unfinished_ = tasks.size() - 1;
    ++run_;
    while (threads_.size() + 1 < tasks.size()) {
      threads_.emplace_back(&Workers::serve, this, threads_.size() + 1);
    }
  }
  begun_.notify_all();
  runCatching(tasks[0], failures[0]);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Reached even if task 0 threw, because workers still use tasks and failures.
    ended_.wait(lock, [&] { return unfinished_ == 0; });
    tasks_ = nullptr;
    failures_ = nullptr;
  }
  // The lowest-numbered failure wins; later ones are dropped.
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void runAtOnce(const std::vector<std::function<void()>>& tasks) {
  Workers workers;
  workers.runAtOnce(tasks);
}

}  // namespace stereo
