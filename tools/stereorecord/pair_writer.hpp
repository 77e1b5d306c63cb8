#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "stereorecord/recording_folder.hpp"

namespace stereo {

// One pair as grabbed, with the time each grab returned.
struct TimedPair {
  cv::Mat left;        // as the left camera delivered it
  cv::Mat right;       // as the right camera delivered it: upside down, not turned
  double leftMs = 0;   // ms since the session started
  double rightMs = 0;  // ms since the session started
};

struct WritingProgress {
  int written = 0;  // pairs whose two images are in place
  int dropped = 0;  // pairs refused because the queue was full
  int queued = 0;   // pairs accepted with an image still to write
  bool failed = false;
};

struct WritingSummary {
  int firstIndex = 0;  // number of the session's first pair
  int written = 0;     // pairs listed in frames.csv, numbered firstIndex.. without a gap
  int dropped = 0;     // pairs refused because the queue was full
  int discarded = 0;   // pairs accepted but not kept because a write failed
  int largestQueue = 0;
  std::string failure;  // "" or the line naming the file that could not be written
};

// Writes the pairs of a session into its folder on worker threads.
//
// Encoding a 640x480 PNG of a textured scene takes 20-30 ms on this machine and flushing it to
// disk another 15-20 ms, so writing on the capture thread would hold capture far below the
// cameras' rate: the pairs wait in a bounded queue instead, for worker threads that each write
// one image at a time, and a pair offered when the queue is full is counted as dropped. A pair
// gets its number only when it is accepted, so a dropped pair leaves no gap in the numbering.
//
// One more thread rewrites frames.csv through the safe-write path whenever the leading run of
// pairs whose two images are in place grows (several pairs at once when the disk is slow): at
// any moment the file is complete and lists only pairs already written. Its flush waits on the
// disk, not on the processor, so it does not hold up the images. When a write fails nothing more
// is written, the failure is kept as one line, and on finish the images of every pair that
// frames.csv does not list are removed, so the folder holds exactly the listed pairs.
class PairWriter {
 public:
  enum class Offer { kQueued, kDropped, kFailed };

  // capacity: pairs that may wait (at least 1); writers: worker threads (at least 1).
  PairWriter(std::string folder, RecordingStart start, int capacity, int writers);
  ~PairWriter();
  PairWriter(const PairWriter&) = delete;
  PairWriter& operator=(const PairWriter&) = delete;

  // Queues the pair, which must own its pixels. With the queue full the pair is dropped, or,
  // when waitForRoom is set, the call waits until there is room. kFailed after a write failure.
  Offer offer(TimedPair pair, bool waitForRoom);
  WritingProgress progress() const;
  // Writes everything still queued (unless a write failed), stops the workers, lists the pairs
  // in frames.csv and removes unlisted files. Later calls return the same summary.
  WritingSummary finish();

 private:
  struct ImageJob {
    int pair = 0;  // within the session, from 0
    bool right = false;
    cv::Mat image;
  };

  void work();
  void writeJob(const ImageJob& job);
  void fail(const std::string& line);  // with mutex_ held
  void listCompletePairs();
  std::string listingWith(int pairs) const;  // with mutex_ held
  std::string pathOf(int pair, bool right) const;
  void removeUnlistedPairs();

  const std::string folder_;
  const int firstIndex_;
  const int capacity_;

  mutable std::mutex mutex_;
  std::condition_variable jobsReady_;
  std::condition_variable roomFreed_;
  std::condition_variable pairsCompleted_;
  std::deque<ImageJob> jobs_;
  std::vector<std::string> rows_;             // frames.csv row of every accepted pair
  std::vector<unsigned char> imagesWritten_;  // 0, 1 or 2 per accepted pair
  int accepted_ = 0;
  int unfinished_ = 0;  // accepted pairs with an image not written yet
  int complete_ = 0;    // leading pairs with both images written
  int dropped_ = 0;
  int largestQueue_ = 0;
  bool closing_ = false;  // no more offers: the workers end once the queue is empty
  bool workersEnded_ = false;
  bool failed_ = false;
  bool listingFailed_ = false;
  std::string failure_;
  int listed_ = 0;          // pairs in frames.csv as last written
  std::string listedText_;  // frames.csv as last written

  std::vector<std::thread> workers_;
  std::thread lister_;
  bool finished_ = false;
  WritingSummary summary_;
};

}  // namespace stereo
