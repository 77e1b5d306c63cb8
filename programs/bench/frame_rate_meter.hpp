#pragma once

#include <cstdint>
#include <functional>
#include <iostream>
#include <string>

namespace stereo {

// Elapsed real time in whole milliseconds from a steady clock; only differences matter.
std::int64_t steadyMilliseconds();

// Mean frame rate over a timed run of 60 seconds.
//
// Frames are counted per tick; once per elapsed second (at the first tick past 2, 3, ... s) the
// count moves into a running total. The run is complete at the first tick past 60 s: the report
// then gives the total divided by 60. A turn that stalls for longer than a second leaves the
// thresholds behind; the following ticks make one step each until they have caught up, and the
// divisor stays 60.
class FrameRateMeter {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds

  explicit FrameRateMeter(Clock clock = steadyMilliseconds, std::ostream& out = std::cout);

  // Starts the run: the clock reading that elapsed times are measured from.
  void start();
  // Counts one shown frame. Returns true when the run is complete, after printing the report.
  bool tick();

  // As of the last tick: the frames counted so far over the seconds elapsed (0 before the first
  // tick), and the whole seconds left until the report is due (60 s after the start, 0 once
  // past it).
  float framesPerSecondSoFar() const;
  int secondsLeft() const;

  // The run's state, as of the last tick.
  float i() const { return i_; }                           // elapsed s the next step waits for
  int it() const { return it_; }                           // frames counted since the last step
  float media() const { return media_; }                   // frames moved into the total so far
  std::int64_t begin_time() const { return begin_time_; }  // clock reading at start, ms
  float tiempo() const { return tiempo_; }                 // elapsed seconds at the last tick

 private:
  float i_ = 2.0f;
  int it_ = 0;
  float media_ = 0.0f;
  std::int64_t begin_time_ = 0;
  float tiempo_ = 0.0f;
  Clock clock_;
  std::ostream& out_;
};

// Prints the report of a complete run with its mean frame rate: an empty line, then
// "  El numero de frames medios por segundo obtenidos durante   " and
// "  un tiempo de ejecucion de 60 segundos es: <rate>" (the stream's default float form),
// flushed. FrameRateMeter::tick prints it with the total over 60.
void reportFrameRate(float framesPerSecond, std::ostream& out);

// The line for the status bar of a timed run, as of the last tick:
// "12.3 frames/s hasta ahora; informe en 42 s" ("midiendo..." in place of the rate before the
// first tick).
std::string rateStatusText(const FrameRateMeter& meter);

}  // namespace stereo
