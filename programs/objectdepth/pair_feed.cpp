#include "objectdepth/pair_feed.hpp"

#include <opencv2/imgproc.hpp>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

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
      lock.unlock();
      whileWaiting();
      lock.lock();
    }
  }
  changed_.wait(lock, arrived);
  Pair pair = std::move(ready_.front());
  ready_.pop_front();
  finished_[0] = std::move(lastGiven_[0]);
  finished_[1] = std::move(lastGiven_[1]);
  lastGiven_[0] = pair.frame.jpegIzda;
  lastGiven_[1] = pair.frame.jpegDcha;
  changed_.notify_all();
  return pair;
}

void PairFeed::decodeAhead(StereoFrame& frame) {
  std::shared_ptr<JpegImage> given[2];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    given[0] = finished_[0];
    given[1] = finished_[1];
  }
  JpegImage* images[2] = {frame.jpegIzda.get(), frame.jpegDcha.get()};
  for (int camera = 0; camera < 2; ++camera) {
    if (images[camera] == nullptr) {
      continue;
    }
    if (given[camera]) {
      const cv::Range asked = given[camera]->asked();
      if (!asked.empty() && asked.size() < given[camera]->size().height) {
        aheadRows_[camera] = asked;
      }
    }
    if (!aheadRows_[camera].empty()) {
      images[camera]->prefetch(
          cv::Range(aheadRows_[camera].start - kAheadRows, aheadRows_[camera].end + kAheadRows));
    }
  }
}

void PairFeed::run(bool rectifyWhole) {
  const cv::Rect whole(cv::Point(0, 0), calibration_.map_l1.size());
  while (true) {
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
        decodeAhead(pair.frame);
      }
      if (pair.acquired && rectifyWhole) {
        rectifyWindow(pair.frame.frameIzda, calibration_.map_l1, calibration_.map_l2, whole,
                      pair.frame.frameIzdaRect);
        rectifyWindow(pair.frame.frameDcha, calibration_.map_r1, calibration_.map_r2, whole,
                      pair.frame.frameDchaRect);
      }
    } catch (const std::exception& failure) {
      pair.unexpected = true;
      pair.line = std::string("ERROR inesperado al leer las camaras: ") + failure.what();
      pair.acquired = Acquisition(Refusal{Refusal::Kind::kCamera, pair.line, std::string()});
    }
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
