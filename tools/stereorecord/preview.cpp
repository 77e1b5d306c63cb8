/*
 * Turns a grabbed pair into one picture for the screen, measures the grab rate and formats the
 * status text. The rate comes from a short queue of grab times that grabbed feeds and trims and
 * pairsPerSecond reads.
 */
#include "stereorecord/preview.hpp"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

constexpr auto kRateSpan = std::chrono::seconds(1);

// A three-channel image comes back sharing its pixels with the input, so callers must not draw on
// the result.
cv::Mat asBgr(const cv::Mat& image) {
  if (image.channels() == 3) {
    return image;
  }
  cv::Mat bgr;
  cv::cvtColor(image, bgr, image.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
  return bgr;
}

}  // namespace

cv::Mat uprightSideBySide(const TimedPair& pair) {
  const cv::Mat left = asBgr(pair.left);
  cv::Mat right;
  // Code -1 flips both axes, a half turn, into a new image, leaving the pair's own pixels as they
  // were.
  cv::flip(asBgr(pair.right), right, -1);
  cv::Mat shown = cv::Mat::zeros(std::max(left.rows, right.rows), left.cols + right.cols,
                                 CV_MAKETYPE(left.depth(), 3));
  left.copyTo(shown(cv::Rect(0, 0, left.cols, left.rows)));
  right.convertTo(shown(cv::Rect(left.cols, 0, right.cols, right.rows)), shown.type());
  return shown;
}

void GrabRateMeter::grabbed(SessionClock::time_point when) {
  recent_.push_back(when);
  // Two grabs stay however old they are, so slow rates still show: grabs 2 s apart give 0.5.
  while (recent_.size() > 2 && when - recent_.front() > kRateSpan) {
    recent_.pop_front();
  }
}

double GrabRateMeter::pairsPerSecond() const {
  if (recent_.size() < 2) {
    return 0;
  }
  const double seconds = std::chrono::duration<double>(recent_.back() - recent_.front()).count();
  // Counts intervals, not grabs: 31 grabs spread over 1 s give 30.
  return seconds > 0 ? (recent_.size() - 1) / seconds : 0;
}

std::string statusLine(bool recording, double pairsPerSecond, double skewMs,
                       const WritingProgress& progress, int capacity) {
  char line[256];
  std::snprintf(line, sizeof(line),
                "%s | %.1f pares/s | desfase entre capturas %.2f ms | %d escritos, %d perdidos, "
                "cola %d/%d",
                recording ? "GRABANDO (r para)" : "EN PAUSA (r graba, Espacio guarda un par)",
                pairsPerSecond, skewMs, progress.written, progress.dropped, progress.queued,
                capacity);
  return line;
}

}  // namespace stereo
