/*
 * Saves pairs of camera images on background threads and keeps a CSV listing of the pairs fully
 * saved. offer splits a pair into a left and a right job; workers write the images and count them,
 * and each growth of the leading run of finished pairs wakes the lister, which rewrites the
 * listing. mutex_ guards the queue and the counters they share. finish joins the workers first and
 * the lister second, then settles what a failure left behind.
 */
#include "stereorecord/pair_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "stereo/io/safe_write.hpp"

namespace stereo {

namespace fs = std::filesystem;

// A capacity or writer count below 1 becomes 1: with no room every offer would be dropped or wait,
// and with no worker nothing would leave the queue.
PairWriter::PairWriter(std::string folder, RecordingStart start, int capacity, int writers)
    : folder_(std::move(folder)),
      firstIndex_(start.firstIndex),
      capacity_(std::max(1, capacity)),
      listedText_(std::move(start.framesText)) {
  for (int i = 0; i < std::max(1, writers); ++i) {
    workers_.emplace_back(&PairWriter::work, this);
  }
  lister_ = std::thread(&PairWriter::listCompletePairs, this);
}

// Covers a caller that never called finish: destroying a std::thread that is still joinable ends
// the program.
PairWriter::~PairWriter() {
  finish();
}

PairWriter::Offer PairWriter::offer(TimedPair pair, bool waitForRoom) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (waitForRoom) {
    roomFreed_.wait(lock, [&] { return failed_ || unfinished_ < capacity_; });
  }
  if (failed_) {
    return Offer::kFailed;
  }
  // A pair keeps its room until both its images are written, so unfinished_ also counts pairs
  // whose jobs a worker has already taken.
  if (unfinished_ >= capacity_ || closing_) {
    ++dropped_;
    return Offer::kDropped;
  }
  // Counts from 0 within the session; with firstIndex_ 12, pair 0 gets number 12 in its row and
  // file names.
  const int pairIndex = accepted_++;
  rows_.push_back(framesRow(firstIndex_ + pairIndex, pair.leftMs, pair.rightMs));
  imagesWritten_.push_back(0);
  largestQueue_ = std::max(largestQueue_, ++unfinished_);
  jobs_.push_back({pairIndex, false, std::move(pair.left)});
  jobs_.push_back({pairIndex, true, std::move(pair.right)});
  lock.unlock();
  jobsReady_.notify_all();
  return Offer::kQueued;
}

WritingProgress PairWriter::progress() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {complete_, dropped_, unfinished_, failed_};
}

void PairWriter::work() {
  while (true) {
    ImageJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobsReady_.wait(lock, [&] { return failed_ || closing_ || !jobs_.empty(); });
      // closing_ alone does not end a worker, which goes on until jobs_ is empty; failed_ ends it
      // at once.
      if (failed_ || jobs_.empty()) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    writeJob(job);
  }
}

void PairWriter::writeJob(const ImageJob& job) {
  const std::string path = pathOf(job.pair, job.right);
  std::string reason;
  try {
    reason = writeImageSafely(path, job.image);
  } catch (const std::exception& failure) {
    // Nothing may escape a worker thread: it would end the program without a word.
    reason = failure.what();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!reason.empty()) {
      fail("ERROR al escribir " + path + ": " + reason);
      return;
    }
    // Counted even after another image failed: a pair before the failed one is still complete.
    if (++imagesWritten_[job.pair] == 2) {
      --unfinished_;
      // Workers can finish out of order: when pair 1 is done before pair 0, complete_ stays at 0,
      // and the second image of pair 0 then takes it straight to 2.
      while (complete_ < accepted_ && imagesWritten_[complete_] == 2) {
        ++complete_;
      }
    }
  }
  roomFreed_.notify_all();
  pairsCompleted_.notify_all();
}

void PairWriter::fail(const std::string& line) {
  if (failure_.empty()) {
    failure_ = line;
  }
  failed_ = true;
  // Gives up only the images no worker has taken; one already being written is still finished and
  // counted.
  jobs_.clear();
  jobsReady_.notify_all();
  roomFreed_.notify_all();
  pairsCompleted_.notify_all();
}

std::string PairWriter::listingWith(int pairs) const {
  std::string text = listedText_;
  for (int pair = listed_; pair < pairs; ++pair) {
    text += rows_[pair];
  }
  return text;
}

void PairWriter::listCompletePairs() {
  const std::string path = (fs::path(folder_) / kFramesFile).string();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    pairsCompleted_.wait(lock, [&] { return failed_ || workersEnded_ || complete_ > listed_; });
    if (failed_ || complete_ <= listed_) {
      // After a failure finish lists what is complete, once the workers have ended.
      return;
    }
    // The text is built under mutex_ because offer may be growing rows_, but written without it so
    // that offers and workers go on during the disk write. Pairs completed meanwhile lie beyond
    // target and are taken on the next pass.
    const int target = complete_;
    std::string text = listingWith(target);
    lock.unlock();
    const std::string reason = writeFileSafely(path, text);
    lock.lock();
    if (!reason.empty()) {
      listingFailed_ = true;
      fail("ERROR al escribir " + path + ": " + reason);
      return;
    }
    // Both move together and only after a successful write, since listingWith appends to
    // listedText_ the rows from listed_ on.
    listed_ = target;
    listedText_ = std::move(text);
  }
}

WritingSummary PairWriter::finish() {
  if (finished_) {
    return summary_;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  jobsReady_.notify_all();
  roomFreed_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
  {
    // Set after the joins: a lister that saw it earlier could leave before the last pairs were
    // complete.
    const std::lock_guard<std::mutex> lock(mutex_);
    workersEnded_ = true;
  }
  pairsCompleted_.notify_all();
  lister_.join();
  // Every thread has ended: what follows runs alone.
  if (!listingFailed_ && complete_ > listed_) {
    // After an image failed: the pairs completed before it.
    const std::string path = (fs::path(folder_) / kFramesFile).string();
    std::string text = listingWith(complete_);
    const std::string reason = writeFileSafely(path, text);
    if (reason.empty()) {
      listed_ = complete_;
      listedText_ = std::move(text);
    } else {
      fail("ERROR al escribir " + path + ": " + reason);
    }
  }
  removeUnlistedPairs();
  summary_.firstIndex = firstIndex_;
  summary_.written = listed_;
  summary_.dropped = dropped_;
  // With 3 pairs accepted and the second one failing, listed_ is 1 and this is 2, even if the
  // third was written in full.
  summary_.discarded = accepted_ - listed_;
  summary_.largestQueue = largestQueue_;
  summary_.failure = failure_;
  finished_ = true;
  return summary_;
}

void PairWriter::removeUnlistedPairs() {
  // Only after a failure: images of pairs that frames.csv does not list, written by workers
  // that were ahead of the failed image. Without them the folder holds exactly the listed pairs
  // and --append continues right after them.
  for (int pair = listed_; pair < accepted_; ++pair) {
    for (const bool right : {false, true}) {
      // Some of these files may not exist; the error code keeps a failed removal from throwing and
      // stopping the others.
      std::error_code ignored;
      fs::remove(pathOf(pair, right), ignored);
    }
  }
}

std::string PairWriter::pathOf(int pair, bool right) const {
  return framePath(folder_, right ? "right" : "left", firstIndex_ + pair);
}

}  // namespace stereo
