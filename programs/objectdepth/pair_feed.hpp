#pragma once

// objectdepth's pairs, acquired on a thread of its own.
//
// Why a thread: a turn is grab and decode of both images (the larger part of its time with
// compressed recordings or cameras), then rectify, mask and match. With the acquisition on one
// core and the rest on the other, the next pair is grabbed and decoded while the current one is
// matched, and the program keeps up with a faster source. The pairs are handed over in the order
// they were grabbed, each once, so the turns and their lines keep their exact order and numbers;
// nothing of the feed prints (a failed acquisition's line is printed by the turn that meets it).
// A frame the rig keeps as its JPEG stream (StereoRig::setRowsOnDemand) is decoded here ahead
// over the rows the last finished turn read of a tracked frame, widened; the turn decodes
// whatever else it reads (the whole frame for a search), so the lines do not depend on it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

class PairFeed {
 public:
  struct Pair {
    StereoFrame frame;
    Acquisition acquired{Refusal{Refusal::Kind::kEnd, kCameraError, std::string()}};
    std::string line;         // what acquire would have printed when the pair is not ready
    bool unexpected = false;  // an unexpected failure while acquiring; line says what it was
  };

  // Starts acquiring from the open rig (acquireUnrectified; both images rectified whole as well
  // when rectifyWhole). At most kAhead pairs wait to be taken; the feed stops after the first pair
  // that is not ready.
  PairFeed(StereoRig& rig, const StereoCalibration& calibration, bool rectifyWhole);
  // Stops acquiring (after the grab under way) and waits for the thread.
  ~PairFeed();
  PairFeed(const PairFeed&) = delete;
  PairFeed& operator=(const PairFeed&) = delete;

  // The next pair, waiting for it. With whileWaiting, once the wait has lasted
  // StereoRig::kKeysAfterSeconds, whileWaiting is called again and again until the pair comes
  // (for the window's keys during a stalled grab; it should wait some 20 ms).
  Pair next(const std::function<void()>& whileWaiting = {});
  // No more pairs are acquired after the grab under way (the destructor then waits for it).
  void stop();

 private:
  static constexpr std::size_t kAhead = 2;
  // Rows decoded ahead beyond each side of the rows last read, for an object that moves.
  static constexpr int kAheadRows = 32;
  void run(bool rectifyWhole);
  // Decodes ahead the rows of the pair's JPEG frames that its turn will likely read.
  void decodeAhead(StereoFrame& frame);

  // Per camera (left, right): the JPEG frames handed over last and before it (whose turn has
  // finished once the next pair is asked for), and the rows of the last finished one whose turn
  // read only a part.
  std::shared_ptr<JpegImage> lastGiven_[2];
  std::shared_ptr<JpegImage> finished_[2];
  cv::Range aheadRows_[2];

  StereoRig& rig_;
  const StereoCalibration& calibration_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pair> ready_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace stereo
