#include "stereo/capture/grab_watch.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "stereo/base/exit_status.hpp"

namespace stereo {

namespace {

// How often a stop flag is looked at while a grab is under way.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

GrabWatch::~GrabWatch() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void GrabWatch::arm(double seconds, std::function<std::string()> lines) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds));
    lines_ = std::move(lines);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
    }
  }
  changed_.notify_all();
}

void GrabWatch::disarm() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The watch is ending the process: the grab that came back late must not go on beside it.
  changed_.wait(lock, [this] { return !ending_; });
  deadline_.reset();
}

void GrabWatch::endNow(int status, const std::string& lines) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The watch is already ending the process: this thread waits for the end.
    changed_.wait(lock, [this] { return !ending_; });
    ending_ = true;
  }
  end(status, lines);
}

void GrabWatch::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!deadline_ || ending_) {
      changed_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (stop_ != nullptr && *stop_ != 0) {
      ending_ = true;
      lock.unlock();
      end(code(ExitStatus::kDone), std::string());
    }
    if (now >= *deadline_) {
      ending_ = true;
      const std::string lines = lines_();
      lock.unlock();
      end(code(ExitStatus::kFailed), lines);
    }
    const auto wake = stop_ != nullptr ? std::min(*deadline_, now + kStopPoll) : *deadline_;
    changed_.wait_until(lock, wake);
  }
}

void GrabWatch::end(int status, const std::string& lines) {
  if (!lines.empty()) {
    std::cout << (format_ ? format_(lines) : lines) << std::endl;
  }
  const int ending = finish_ ? finish_(status) : status;
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(ending);
}

}  // namespace stereo
