#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/concurrency.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

// Matching only the window of the rectified pair that an object needs, in bands of rows at once.

// Pixels of margin kept around the object's box on every side when only a window is matched:
// the matching block's half (blockSize / 2, 5 for a block size of 0 or less: the matcher's own
// default) and the prefilter's and cost's one pixel, so that every pixel of the box has the same
// matching costs as in the whole frame, plus kAggregationMarginPx for the matcher's paths, which
// start fresh at the window's edges (kCensusAggregationMarginPx for the census matcher).
constexpr int kAggregationMarginPx = 8;
// The same for the census matcher (kCensusMode), whose paths carry a disparity much farther into
// a window from its edges: on scenegen's 100-frame moving plate its tracked lines differed from
// the whole frame's on 19 of the 100 lines at 8 px (widths by up to 0.7 mm, valid_pct by 0.1),
// on 15 at 16 px, 7 at 24 and none at 32 or 40. A window's bands overlap by as much, so a tracked
// window of a few hundred rows is matched in one piece (bandsWorthMatching); a whole frame's bands
// keep kAggregationMarginPx (wholeFrameBandOverlap).
constexpr int kCensusAggregationMarginPx = 32;
int matchingMargin(const StereoParams& params);

// The window of the rectified pair the semi-global matcher is run on to give the pixels of box
// the disparities of the whole frame (up to the paths that start at its edges): box widened on
// every side by matchingMargin, to the left by the highest disparity searched
// (minDisparity + 16 x numDisparity, since the matcher leaves that many columns at the left of
// its input without a disparity) and to the right by -minDisparity when that is positive; then
// cut to the image. Both images are cut to the same rows and columns.
cv::Rect matchingWindow(const cv::Rect& box, cv::Size imageSize, const StereoParams& params);

// The bands a window is matched in: one per core the process may use (usableCores), at most
// kMostBands (each band also matches its margins again, so more bands gain less), and two when
// the number of cores is unknown.
constexpr int kMostBands = 4;
int matchingBands();

// The disparities of a window of the rectified pair (left and right cut to the same rows and
// columns, matchableWindow), in params.mode, as CV_16S like the matcher's own. The window is
// matched in bands of rows at once, one per core (matchingBands by default): bands of equal
// height, each widened by matchingMargin rows into its neighbours, so that every row kept has the
// costs of the whole window and paths that start at least kAggregationMarginPx rows away, as at
// the window's own edges. A band is at least kSmallestBandRows high, so a smaller window is
// matched in fewer bands, down to one piece.
constexpr int kSmallestBandRows = 32;
void matchWindow(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                 cv::Mat& disparity, int bands = matchingBands());

// The same for a window of the given number of rows whose images are made on demand: rowsOf
// gives the left and right images of a range of the window's rows, and is called once per band
// on that band's thread (so that rectifying a band is shared between the cores as well).
using WindowRows = std::function<std::pair<cv::Mat, cv::Mat>(const cv::Range& rows)>;
void matchWindow(const WindowRows& rowsOf, int rows, const StereoParams& params, cv::Mat& disparity,
                 int bands = matchingBands());

// The bands worth matching a window of rows in with at most cores bands (kMostBands at most): as
// many as keep the rows matched again in the bands' overlaps (2 x matchingMargin per band after
// the first) within kMostExtraRows of the window's rows, and each band kSmallestBandRows high.
// Every band costs its overlap in CPU and the turn waits for the slowest: on a window of 99 rows a
// second band cost 22 % more CPU for 23 % less wall time, four bands 40 % more CPU for 44 % less
// (turn_benchmark's "bandas/N", docs/performance.md).
constexpr double kMostExtraRows = 0.15;
int bandsWorthMatching(int rows, const StereoParams& params, int cores = usableCores());
// The same for bands that share overlap rows with each neighbour.
int bandsWorthMatching(int rows, int overlap, int cores);

// The rows a band of a whole frame shares with each neighbour (matchWholeFrame): the block's half
// and kAggregationMarginPx in every mode, the census matcher's too. A frame's views and zones are
// matched the same way in every turn, tracked or not, so its bands need not reproduce a window's
// map; at the census matcher's own margin a 480-row frame took two bands and 44 ms on 4 cores
// instead of 33 at most.
int wholeFrameBandOverlap(const StereoParams& params);

// Matches windows turn after turn (as matchWindow with rowsOf) with the same workers and the same
// matcher for each band, kept for as long as the object lives: no thread is started and no
// matcher made in a turn once the first turns have made them (a matcher is made again when the
// parameters change). The number of bands is bandsWorthMatching for the window's rows. Called
// by one thread at a time.
class WindowMatcher {
 public:
  explicit WindowMatcher(int cores = usableCores()) : cores_(cores) {}
  void match(const WindowRows& rowsOf, int rows, const StereoParams& params, cv::Mat& disparity);
  // The same with the given number of bands, as matchWindow.
  void match(const WindowRows& rowsOf, int rows, const StereoParams& params, cv::Mat& disparity,
             int bands);
  // The same in the bands worth matching with overlap rows shared by neighbours, for a whole frame
  // (wholeFrameBandOverlap).
  void matchFrame(const WindowRows& rowsOf, int rows, const StereoParams& params,
                  cv::Mat& disparity, int overlap);
  // signal is called with true just before bands that take every core the matcher was given
  // (one band per core, at least two) start, and with false once they have all ended (also when
  // one failed), on the calling thread: work of other threads that can wait (the next pair's
  // decoding) may wait meanwhile instead of taking a core from a band that the turn waits for.
  void onBands(std::function<void(bool running)> signal) { onBands_ = std::move(signal); }

 private:
  cv::Ptr<cv::StereoSGBM> matcherOf(std::size_t band, const StereoParams& params);
  void matchInBands(const WindowRows& rowsOf, int rows, const StereoParams& params,
                    cv::Mat& disparity, int bands, int overlap);
  // Runs the bands on the workers, signalling them (onBands_) when everyCore.
  void runBands(const std::vector<std::function<void()>>& bandMatches, bool everyCore);

  int cores_;
  std::function<void(bool)> onBands_;
  Workers workers_;
  std::vector<cv::Ptr<cv::StereoSGBM>> matchers_;  // one per band, made with made_
  std::vector<StereoParams> made_;
};

// The matcher's block-size limit (sgbmRefusal) holds for the size of the images it is given: a
// window narrower than the block needs is widened, 16 columns at a time on each side within the
// image, until the matcher accepts it, and becomes the whole image when nothing narrower will do.
// (The matcher reads uninitialised memory on a window too narrow for its block.) The window is
// returned as it is when the matcher accepts it.
cv::Rect matchableWindow(const cv::Rect& window, cv::Size imageSize, const StereoParams& params);

}  // namespace stereo
