#pragma once

#include <deque>
#include <string>

#include <opencv2/core.hpp>

#include "stereorecord/pair_writer.hpp"
#include "stereorecord/timed_capture.hpp"

namespace stereo {

// The pair as a person looks at it: the left image, then the right one turned upright, side by
// side in 8-bit BGR (two 640x480 images give 1280x480). Images of other sizes keep their sizes.
cv::Mat uprightSideBySide(const TimedPair& pair);

// Pairs grabbed per second over the last second.
class GrabRateMeter {
 public:
  void grabbed(SessionClock::time_point when);
  double pairsPerSecond() const;

 private:
  std::deque<SessionClock::time_point> recent_;
};

// The status bar line of the window "Grabacion".
std::string statusLine(bool recording, double pairsPerSecond, double skewMs,
                       const WritingProgress& progress, int capacity);

}  // namespace stereo
