#pragma once

// Fitting the matcher's settings to the scene in view: a bounded search of a small grid, one
// candidate at a time so that the windows stay live and Esc can stop it.
//
// The rule. With a true disparity, the settings with the fewest bad pixels: off the truth by more
// than 2 px, over the pixels whose truth is known and that the right camera sees too, a pixel
// without disparity counting as bad. Without one, the settings whose left and right maps agree
// best: the share of all the left image's pixels that have a disparity d and find, at x - d in the
// right image's map, a disparity within 1 px of it, among the candidates that keep at least 95% of
// the starting settings' density and take no more time per pair than they do (10% of margin for
// the noise of the measure; a candidate over it is timed once more). Over all pixels, not only the
// matched ones: on the four Middlebury scenes from a new rig's settings, the share among the
// matched ones took bad > 2 px lower on 3 of 8 scene and mode pairs and higher on 3, the share of
// all pixels lower on 6 and higher on 2 (by 0.5 and 0.2 points).
//
// The grid: SADWindowSize 3, 5, 7, 9, 11, 15 (P1 and P2 following the block's area, as a slider
// move does); P1 = f x 3 x block^2 with P2 = 4 x P1 for f 1, 2, 4, 8, 16 (8 is OpenCV's rule of
// thumb); uniquenessRatio 0, 5, 10, 15, 25; speckleWindow 0, 50, 100, 200. It is searched one
// setting at a time from the starting settings, each axis from the best so far, in at most two
// passes (the second only when the first found better), so at most 41 matchings. The starting
// settings are the first candidate: the fit never ends worse than them. The other settings
// (disparity range, disp12MaxDiff, preFilterCap, speckleRange, mode) stay as they are.

#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// The truth kept where the right camera sees the pixel too: a left pixel with disparity d becomes
// unknown (NaN) when its right pixel x - d lies outside the image or is also the match of a pixel
// with a disparity more than 1 px larger (a nearer surface in front of it in the right camera).
// CV_32F in pixels, NaN unknown.
cv::Mat nonOccludedTruth(const cv::Mat& truth);

// How well a left map (CV_16S, 16 x disparity) and a right one (the right image's disparities,
// same form) agree; minDisparity as the matcher had it.
struct Consistency {
  long long pixels = 0;    // of the left image
  long long matched = 0;   // with a disparity in the left map
  long long agreeing = 0;  // of those, with a right disparity within 1 px at x - d
  double density() const { return pixels > 0 ? double(matched) / double(pixels) : 0.0; }
  double agreeingShareOfAll() const { return pixels > 0 ? double(agreeing) / double(pixels) : 0.0; }
};
Consistency leftRightConsistency(const cv::Mat& leftDisp, const cv::Mat& rightDisp,
                                 int minDisparity);

// The right image's disparity map with these settings (CV_16S, 16 x disparity): the mirrored
// right image matched against the mirrored left one, mirrored back.
cv::Mat rightDisparity(const StereoParams& params, const cv::Mat& left, const cv::Mat& right);

// One candidate's figures.
struct FitScore {
  bool feasible = false;  // within the density floor and the time (always with truth)
  double cost = 1.0;      // lower is better: the bad share, or 1 - the share of all pixels agreeing
  double density = 0.0;   // share of the scored pixels with a disparity
  double ms = 0.0;        // one left matching
};

// The search. Each step() matches one candidate on the pair given; best() is the best so far.
class SettingsFit {
 public:
  // left, right: the rectified pair; truth: CV_32F in px, NaN unknown, or empty for the
  // left-right rule; p1Highest, p2Highest: the sliders' ends, which no candidate passes.
  // boundTime false leaves the time per pair out of the left-right rule (the tests, whose
  // results must not depend on the machine's load).
  SettingsFit(const cv::Mat& left, const cv::Mat& right, const cv::Mat& truth,
              const StereoParams& start, int p1Highest, int p2Highest, bool boundTime = true);

  bool done() const { return done_; }
  void step();                              // matches the next candidate; nothing once done
  int matched() const { return matched_; }  // candidates matched so far
  static constexpr int kBound = 41;         // at most this many
  bool withTruth() const { return !truth_.empty(); }
  const StereoParams& start() const { return start_; }
  const StereoParams& best() const { return best_; }
  const FitScore& startScore() const { return startScore_; }
  const FitScore& bestScore() const { return bestScore_; }
  const cv::Mat& bestDisparity() const { return bestDisp_; }
  // "ajuste 12/41: SADWindowSize 7, P1 294, ...: mal >2 px 3.4 % (el mejor 3.1 %)"
  const std::string& lastLine() const { return lastLine_; }

  // What a candidate scores on the pair (the rule above), and its map.
  FitScore score(const StereoParams& params, cv::Mat& disp) const;

 private:
  std::vector<StereoParams> axisCandidates(int axis, const StereoParams& centre) const;
  bool better(const FitScore& a, const FitScore& b) const;
  void evaluate(const StereoParams& params);

  cv::Mat left_, right_, truth_;
  StereoParams start_, best_, centre_;
  FitScore startScore_, bestScore_;
  cv::Mat bestDisp_;
  int p1Highest_, p2Highest_;
  double densityFloor_ = 0.0, msBudget_ = 0.0;
  int pass_ = 0, axis_ = 0;
  std::vector<StereoParams> queue_;  // what is left of the axis being searched
  std::vector<std::string> seen_;    // describeParams of every candidate matched
  bool improvedInPass_ = false, done_ = false;
  int matched_ = 0;
  std::string lastLine_;
};

}  // namespace stereo
