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
// over the rows its turn will likely read: those the last finished turn read of a tracked frame,
// moved as they moved between the last two such turns (rowsAhead), and the left image whole for
// a turn announced to search the whole frame (searchAt); the turn decodes whatever else it reads
// (the whole frame for a search not announced), so the lines do not depend on it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// The rows of one camera's frame a tracked turn read, and the number of its pair (counting from 0
// the pairs handed over; -1 for none).
struct RowsRead {
  cv::Range rows;
  std::int64_t pair = -1;
};

// The rows of the frame of pair number pair that its turn will likely read, decoded ahead: those
// last read, moved on at the pace they moved since the rows read before (when there were any),
// by at most kMostShiftRows, and widened on each side by slack rows and by one pair's move (at
// most kMostShiftRows).
constexpr int kMostShiftRows = 32;
cv::Range rowsAhead(const RowsRead& last, const RowsRead& before, std::int64_t pair, int slack);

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
  // Whether the turn's bands take every core now (WindowMatcher::onBands). Meanwhile the feed
  // starts no camera's decoding ahead: on two cores busy with two bands, a decode there took a
  // core from a band, which the turn then waited for, while the parts of the turn without bands
  // (locating the object, measuring it) left a core idle. The grabs never wait for it.
  void bandsRunning(bool running);
  // The turn of the pair numbered index (counting from 0 the pairs handed over) will search the
  // whole frame: the left image of that pair, when it is kept as its JPEG stream and not yet
  // acquired, is decoded here whole, in one pass, instead of over the rows predicted (which the
  // search would then decode again with the rest).
  void searchAt(std::int64_t index);

 private:
  static constexpr std::size_t kAhead = 2;
  // Rows decoded ahead beyond each side of the rows predicted, for an object whose motion
  // changes: with 8 the still plate's lines cost 0.2 to 0.4 ms less CPU than with the 32 rows
  // the feed decoded on each side before it followed the motion (docs/performance.md).
  static constexpr int kSlackRows = 8;
  void run(bool rectifyWhole);
  // Decodes ahead the rows of the pair's JPEG frames that its turn will likely read; index is
  // the pair's number among those acquired.
  void decodeAhead(StereoFrame& frame, std::int64_t index);

  // Per camera (left, right): the JPEG frames handed over last and before it (whose turn has
  // finished once the next pair is asked for), with their numbers, and the rows of the last two
  // finished ones whose turns read only a part.
  std::shared_ptr<JpegImage> lastGiven_[2];
  std::shared_ptr<JpegImage> finished_[2];
  std::int64_t given_ = 0;  // pairs handed over so far
  RowsRead lastRead_[2], readBefore_[2];
  bool bandsRunning_ = false;
  std::int64_t searchAt_ = -1;

  StereoRig& rig_;
  const StereoCalibration& calibration_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pair> ready_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace stereo
