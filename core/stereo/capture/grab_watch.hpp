#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace stereo {

// Ends the process when a grab does not return in time, or when a stop is asked for (a signal
// sets a flag) while a grab is under way. A grab from a V4L device or a GStreamer pipeline that
// never delivers blocks inside the backend without end: OpenCV has no way to cancel it, and
// releasing or destroying the capture while the calling thread is still in its grab is undefined
// (the backend frees what that grab is using). The thread that called grab may therefore never
// come back to return a refusal. So one thread of the watch's own (started at the first arm, the
// only thread the rig keeps) waits beside every grab and is the one place in the core that prints
// and ends the process, without running destructors that would release the capture under the
// stuck grab.
class GrabWatch {
 public:
  // Run on the watch's thread just before the process ends during a grab; given the status the
  // watch would end with (1 at a deadline, 0 on a stop), returns the one to end with. For a
  // program that has work to finish (a queue of pairs to write, a summary to print).
  using Finish = std::function<int(int status)>;
  // The text printed for the lines of a deadline, as a program's stream has it (its own comment
  // or event lines); the lines as they are without one.
  using Format = std::function<std::string(const std::string& lines)>;

  GrabWatch() = default;
  ~GrabWatch();
  GrabWatch(const GrabWatch&) = delete;
  GrabWatch& operator=(const GrabWatch&) = delete;

  // From now until disarm, a grab is under way: after seconds, prints lines() and a newline on
  // standard output and ends the process with finish(1) (1 without a finish).
  void arm(double seconds, std::function<std::string()> lines);
  // The grab returned. When the watch has already begun to end the process, never returns.
  void disarm();

  // While armed, *stop is looked at every 50 ms; once it is set the process ends with finish(0)
  // (0 without a finish), printing nothing. A flag that a signal handler sets: the caller looks at
  // it again between grabs.
  void setStop(const volatile std::sig_atomic_t* stop) { stop_ = stop; }
  // Ends the process at once from the calling thread, as the watch does (lines, when not empty,
  // and a newline on standard output, then finish(status)), while a grab on another thread is
  // stuck: for the user's Esc during a stall, seen by the thread that owns the windows. A grab
  // that returns meanwhile waits in disarm. Never returns.
  [[noreturn]] void endNow(int status, const std::string& lines);
  void setFinish(Finish finish) { finish_ = std::move(finish); }
  void setFormat(Format format) { format_ = std::move(format); }

 private:
  void run();
  [[noreturn]] void end(int status, const std::string& lines);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // armed until then
  std::function<std::string()> lines_;
  bool ending_ = false;
  bool quit_ = false;
  const volatile std::sig_atomic_t* stop_ = nullptr;
  Finish finish_;
  Format format_;
  std::thread thread_;  // started by the first arm, once the members it uses exist
};

}  // namespace stereo
