// Workers kept across runs: every task of every run runs once, on threads started once and kept,
// and a failing task neither ends the process nor stops the workers.

#include "stereo/base/concurrency.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace stereo {

namespace {

// Runs of different sizes one after another, as turns whose windows are matched in 1 to 4 bands.
TEST(Workers, RunEveryTaskOnceOnThreadsKeptAcrossRuns) {
  Workers workers;
  std::set<std::thread::id> threadsSeen;
  const std::vector<int> sizes = {1, 4, 2, 0, 3, 4, 1, 4};
  for (int round = 0; round < 200; ++round) {
    const int size = sizes[round % sizes.size()];
    SCOPED_TRACE("run " + std::to_string(round) + " of " + std::to_string(size) + " tasks");
    std::vector<std::atomic<int>> runs(size);
    std::vector<std::thread::id> ranOn(size);
    std::vector<std::function<void()>> tasks;
    for (int k = 0; k < size; ++k) {
      tasks.push_back([&, k] {
        ++runs[k];
        ranOn[k] = std::this_thread::get_id();
      });
    }
    workers.runAtOnce(tasks);
    for (int k = 0; k < size; ++k) {
      EXPECT_EQ(runs[k].load(), 1) << "task " << k;
      if (k == 0) {
        EXPECT_EQ(ranOn[k], std::this_thread::get_id());
      } else {
        EXPECT_NE(ranOn[k], std::this_thread::get_id());
        threadsSeen.insert(ranOn[k]);
      }
    }
  }
  // The largest run had 4 tasks: three workers, the same three for all 200 runs.
  EXPECT_EQ(workers.started(), 3);
  EXPECT_EQ(threadsSeen.size(), 3u);
}

// The tasks of one run overlap in time: a task that waits for all the others to start ends only
// when they run at once (with a deadline, so that a fault fails instead of hanging).
TEST(Workers, RunTheTasksOfARunAtOnce) {
  Workers workers;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0};
    std::atomic<bool> allSeen{true};
    std::vector<std::function<void()>> tasks(3, [&] {
      ++started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < 3) {
        if (std::chrono::steady_clock::now() > deadline) {
          allSeen = false;
          return;
        }
        std::this_thread::yield();
      }
    });
    workers.runAtOnce(tasks);
    EXPECT_TRUE(allSeen.load()) << "run " << round;
  }
}

// A failure on the caller's thread or on a worker reaches the caller as the exception it was, the
// earliest task's first, after every task has ended; the next run is served as before.
TEST(Workers, AFailureReachesTheCallerAndTheWorkersGoOn) {
  Workers workers;
  struct Case {
    std::vector<int> failing;  // the tasks that throw, each its own number
    int expected;              // the number of the exception that reaches the caller
  };
  for (const Case& c : std::vector<Case>{{{0}, 0}, {{2}, 2}, {{1, 3}, 1}, {{3, 0}, 0}}) {
    SCOPED_TRACE("first failing task " + std::to_string(c.expected));
    std::atomic<int> ended{0};
    std::vector<std::function<void()>> tasks;
    for (int k = 0; k < 4; ++k) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), k) != c.failing.end();
      tasks.push_back([&, k, fails] {
        ++ended;
        if (fails) {
          throw std::runtime_error(std::to_string(k));
        }
      });
    }
    try {
      workers.runAtOnce(tasks);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(std::string(failure.what()), std::to_string(c.expected));
    }
    EXPECT_EQ(ended.load(), 4);
    std::atomic<int> after{0};
    workers.runAtOnce({[&] { ++after; }, [&] { ++after; }});
    EXPECT_EQ(after.load(), 2);
  }
  EXPECT_EQ(workers.started(), 3);
}

}  // namespace

}  // namespace stereo
