/*
 * Runs a producer thread that grabs pairs and queues them for a consumer calling next. One mutex
 * guards the queue, the flags and the handed-over JPEG frames, and one condition variable serves
 * every wait on both sides, which is why changes are announced with notify_all. Information also
 * flows back: the rows that finished turns asked of their JPEG frames steer what is decoded for
 * later pairs. Grabbing, decoding and rectifying run with the mutex released, so a slow camera
 * never holds up a caller that only sets a flag.
 */
#include "objectdepth/pair_feed.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

// The thread starts inside the initializer list, so thread_ must remain the last member declared:
// run uses the mutex, the queue and the flags at once.
PairFeed::PairFeed(StereoRig& rig, const StereoCalibration& calibration, bool rectifyWhole)
    : rig_(rig), calibration_(calibration), thread_([this, rectifyWhole] { run(rectifyWhole); }) {}

PairFeed::~PairFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Does not join and leaves queued pairs in place. Once they are taken nothing more arrives, so
// next must not be called after that, nor after a pair that was not ready.
void PairFeed::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

PairFeed::Pair PairFeed::next(const std::function<void()>& whileWaiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto arrived = [this] { return !ready_.empty(); };
  if (whileWaiting &&
      !changed_.wait_for(lock, std::chrono::duration<double>(StereoRig::kKeysAfterSeconds),
                         arrived)) {
    while (!arrived()) {
      // The lock is released around the callback, otherwise the feed could not queue the pair
      // being waited for.
      lock.unlock();
      whileWaiting();
      lock.lock();
    }
  }
  changed_.wait(lock, arrived);
  Pair pair = std::move(ready_.front());
  ready_.pop_front();
  // Asking for a pair means the turn of the previous one is over, so the rows its frames were
  // asked for are final. Handing over pair 5 makes given_ 6 and leaves pair 4 in finished_, hence
  // the given_ - 2 in decodeAhead.
  finished_[0] = std::move(lastGiven_[0]);
  finished_[1] = std::move(lastGiven_[1]);
  lastGiven_[0] = pair.frame.jpegIzda;
  lastGiven_[1] = pair.frame.jpegDcha;
  ++given_;
  changed_.notify_all();
  return pair;
}

void PairFeed::bandsRunning(bool running) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bandsRunning_ = running;
  }
  changed_.notify_all();
}

void PairFeed::searchAt(std::int64_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  searchAt_ = index;
}

// Each edge moves at its own pace. Rows 96-194 at pair 8 and 100-200 at pair 10 give paces 2 and
// 3; for pair 12 with slack 8 the result is 94-217. The range is not clipped to the image here.
cv::Range rowsAhead(const RowsRead& last, const RowsRead& before, std::int64_t pair, int slack) {
  double startPace = 0;
  double endPace = 0;
  if (before.pair >= 0 && before.pair < last.pair && !before.rows.empty()) {
    const double pairs = static_cast<double>(last.pair - before.pair);
    startPace = (last.rows.start - before.rows.start) / pairs;
    endPace = (last.rows.end - before.rows.end) / pairs;
  }
  const double ahead = static_cast<double>(pair - last.pair);
  const auto shift = [&](double pace) {
    return static_cast<int>(
        std::lround(std::clamp(pace * ahead, double{-kMostShiftRows}, double{kMostShiftRows})));
  };
  const auto step = [](double pace) {
    return static_cast<int>(std::ceil(std::min(std::abs(pace), double{kMostShiftRows})));
  };
  return cv::Range(last.rows.start + shift(startPace) - slack - step(startPace),
                   last.rows.end + shift(endPace) + slack + step(endPace));
}

void PairFeed::decodeAhead(StereoFrame& frame, std::int64_t index) {
  std::shared_ptr<JpegImage> given[2];
  std::int64_t finishedIndex = 0;
  bool search = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    given[0] = finished_[0];
    given[1] = finished_[1];
    finishedIndex = given_ - 2;  // the pair handed over before the last
    search = searchAt_ == index;
  }
  JpegImage* images[2] = {frame.jpegIzda.get(), frame.jpegDcha.get()};
  cv::Range rows[2];
  for (int camera = 0; camera < 2; ++camera) {
    if (images[camera] == nullptr) {
      continue;
    }
    // Several pairs can be acquired between two handovers; the index test keeps one finished pair
    // from being recorded twice, which would lose the pace.
    if (given[camera] && finishedIndex > lastRead_[camera].pair) {
      const cv::Range asked = given[camera]->asked();
      // A frame read whole says nothing of where the object is, so the earlier rows are kept.
      if (!asked.empty() && asked.size() < given[camera]->size().height) {
        readBefore_[camera] = lastRead_[camera];
        lastRead_[camera] = RowsRead{asked, finishedIndex};
      }
    }
    if (camera == 0 && search) {
      rows[camera] = cv::Range(0, images[camera]->size().height);
    } else if (!lastRead_[camera].rows.empty()) {
      rows[camera] = rowsAhead(lastRead_[camera], readBefore_[camera], index, kSlackRows);
    }
  }
  for (int camera = 0; camera < 2; ++camera) {
    if (images[camera] != nullptr && !rows[camera].empty()) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Checked before each camera; a decode already started is not interrupted. stop_ also ends
        // the wait, so the destructor's join cannot hang here.
        changed_.wait(lock, [this] { return stop_ || !bandsRunning_; });
      }
      images[camera]->prefetch(rows[camera]);
    }
  }
}

void PairFeed::run(bool rectifyWhole) {
  const cv::Rect whole(cv::Point(0, 0), calibration_.map_l1.size());
  for (std::int64_t index = 0;; ++index) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || ready_.size() < kAhead; });
      if (stop_) {
        return;
      }
    }
    Pair pair;
    try {
      pair.acquired = rig_.acquireUnrectified(calibration_, pair.frame, pair.line);
      if (pair.acquired) {
        decodeAhead(pair.frame, index);
      }
      if (pair.acquired && rectifyWhole) {
        rectifyWindow(pair.frame.frameIzda, calibration_.map_l1, calibration_.map_l2, whole,
                      pair.frame.frameIzdaRect);
        rectifyWindow(pair.frame.frameDcha, calibration_.map_r1, calibration_.map_r2, whole,
                      pair.frame.frameDchaRect);
      }
    } catch (const std::exception& failure) {
      // An exception leaving the thread would terminate the program, so it travels to the consumer
      // as a refused pair, in its place in the order.
      pair.unexpected = true;
      pair.line = std::string("ERROR inesperado al leer las camaras: ") + failure.what();
      pair.acquired = Acquisition(Refusal{Refusal::Kind::kCamera, pair.line, std::string()});
    }
    // Read before the move below, which leaves pair unspecified.
    const bool ready = static_cast<bool>(pair.acquired);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(std::move(pair));
    }
    changed_.notify_all();
    if (!ready) {
      return;
    }
  }
}

}  // namespace stereo
