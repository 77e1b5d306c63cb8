/*
 * Searches for better matcher settings one axis at a time: block with penalties, penalties alone,
 * uniqueness, then speckle window. The constructor measures the starting settings, derives the
 * limits from them and queues the first axis; each step() then matches at most one new candidate
 * and keeps it if it scores better. When the queue runs out, the next axis is built around the
 * best settings so far. Scores come from the truth if there is one, otherwise from left-right
 * agreement within a density floor and an optional time budget. The search ends after two passes,
 * or after one that improved nothing.
 */
#include "sgbmtune/settings_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include <opencv2/core.hpp>

#include "sgbmtune/matcher_sliders.hpp"
#include "sgbmtune/penalty_follow.hpp"
#include "stereo/matching/disparity_truth.hpp"

namespace stereo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlocks[] = {3, 5, 7, 9, 11, 15};
// Factor 8 gives the rule of thumb itself; P2 is set to four times P1 before the caps.
constexpr int kPenaltyFactors[] = {1, 2, 4, 8, 16};
constexpr int kUniqueness[] = {0, 5, 10, 15, 25};
constexpr int kSpeckleWindows[] = {0, 50, 100, 200};
constexpr int kAxes = 4;
constexpr int kPasses = 2;
// The lists hold 6, 5, 5 and 4 entries, so the bound is 1 + 2 x 20 = 41. Changing a list's length
// means changing kBound too. Skipped candidates make the real count smaller.
static_assert(SettingsFit::kBound ==
                  1 + kPasses * (std::size(kBlocks) + std::size(kPenaltyFactors) +
                                 std::size(kUniqueness) + std::size(kSpeckleWindows)),
              "the bound the header gives is the starting settings and two passes");
constexpr double kDensityKept = 0.95;  // of the starting settings' density
constexpr double kTimeMargin = 1.10;   // over the starting settings' time per pair
constexpr int kChannels = 3;           // of the rule of thumb 8 x cn x block^2
constexpr int kAgreementPx = 1;
constexpr float kOcclusionPx = 1.0f;

double matchTimed(const StereoParams& params, const cv::Mat& left, const cv::Mat& right,
                  cv::Mat& disp) {
  const auto start = Clock::now();
  // Building the matcher falls inside the timed span, for the starting settings and candidates
  // alike.
  createSgbmInMode(params)->compute(left, right, disp);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
  return text;
}

// The four searched settings: "SADWindowSize 7, P1 294, P2 1176, uniquenessRatio 10,
// speckleWindow 100".
std::string searched(const StereoParams& p) {
  return "SADWindowSize " + std::to_string(p.SADWindowSize) + ", P1 " + std::to_string(p.P1) +
         ", P2 " + std::to_string(p.P2) + ", uniquenessRatio " + std::to_string(p.uniquenessRatio) +
         ", speckleWindow " + std::to_string(p.speckleWindow);
}

}  // namespace

// Works row by row in two sweeps: the first notes the largest disparity landing on each right
// column, the second blanks pixels that fall outside the right image or behind a surface more than
// 1 px nearer. With disparity 20 at x = 100 and 10 at x = 90, both land on column 80; 20 > 10 + 1,
// so the pixel at 90 becomes NaN.
cv::Mat nonOccludedTruth(const cv::Mat& truth) {
  CV_Assert(truth.type() == CV_32F);
  cv::Mat kept = truth.clone();
  std::vector<float> nearest(static_cast<std::size_t>(truth.cols));
  for (int y = 0; y < truth.rows; ++y) {
    const float* row = truth.ptr<float>(y);
    std::fill(nearest.begin(), nearest.end(), -std::numeric_limits<float>::infinity());
    for (int x = 0; x < truth.cols; ++x) {
      const long r = std::lround(x - row[x]);
      // lround has no specified result for NaN or infinity, so r is used only after the finite
      // test.
      if (std::isfinite(row[x]) && r >= 0 && r < truth.cols) {
        nearest[r] = std::max(nearest[r], row[x]);
      }
    }
    float* out = kept.ptr<float>(y);
    for (int x = 0; x < truth.cols; ++x) {
      const long r = std::lround(x - row[x]);
      const bool unseen = r < 0 || r >= truth.cols || nearest[r] > row[x] + kOcclusionPx;
      if (std::isfinite(row[x]) && unseen) {
        out[x] = std::numeric_limits<float>::quiet_NaN();
      }
    }
  }
  return kept;
}

Consistency leftRightConsistency(const cv::Mat& leftDisp, const cv::Mat& rightDisp,
                                 int minDisparity) {
  CV_Assert(leftDisp.type() == CV_16S && rightDisp.type() == CV_16S &&
            leftDisp.size() == rightDisp.size());
  // Disparities are in sixteenths of a pixel, and OpenCV marks unmatched pixels with a value below
  // the minimum.
  const int none = 16 * minDisparity;  // below it: no disparity
  Consistency c;
  c.pixels = static_cast<long long>(leftDisp.total());
  for (int y = 0; y < leftDisp.rows; ++y) {
    const short* l = leftDisp.ptr<short>(y);
    const short* r = rightDisp.ptr<short>(y);
    for (int x = 0; x < leftDisp.cols; ++x) {
      if (l[x] < none) {
        continue;
      }
      ++c.matched;
      // A left value of 320 at x = 100 is 20 px and points to right column 80, where 304 to 336
      // agrees. A match pointing outside the image stays in matched but cannot agree.
      const int xr = x - static_cast<int>(std::lround(l[x] / 16.0));
      if (xr >= 0 && xr < leftDisp.cols && r[xr] >= none &&
          std::abs(r[xr] - l[x]) <= 16 * kAgreementPx) {
        ++c.agreeing;
      }
    }
  }
  return c;
}

// Mirroring both images and swapping them lets the right one act as the left, with the usual
// search direction and disparity sign. The last flip puts the result back on the right image's
// columns.
cv::Mat rightDisparity(const StereoParams& params, const cv::Mat& left, const cv::Mat& right) {
  cv::Mat mirroredLeft, mirroredRight, mirrored, disp;
  cv::flip(left, mirroredLeft, 1);
  cv::flip(right, mirroredRight, 1);
  createSgbmInMode(params)->compute(mirroredRight, mirroredLeft, mirrored);
  cv::flip(mirrored, disp, 1);
  return disp;
}

// Matches at least four times before returning: three timings and one score. The images are
// cloned, so later changes to the caller's buffers do not reach the search.
SettingsFit::SettingsFit(const cv::Mat& left, const cv::Mat& right, const cv::Mat& truth,
                         const StereoParams& start, int p1Highest, int p2Highest, bool boundTime)
    : left_(left.clone()),
      right_(right.clone()),
      truth_(truth.empty() ? cv::Mat() : nonOccludedTruth(truth)),
      start_(start),
      best_(start),
      centre_(start),
      p1Highest_(p1Highest),
      p2Highest_(p2Highest) {
  // The starting settings' time, the median of three, is the budget of the others.
  cv::Mat disp;
  double ms[3];
  for (double& m : ms) {
    m = matchTimed(start, left_, right_, disp);
  }
  // The median ignores one slow run: 40, 90 and 42 ms give 42, hence a budget of 46.2 ms. A budget
  // of 0 means no time limit.
  std::sort(std::begin(ms), std::end(ms));
  msBudget_ = boundTime ? kTimeMargin * ms[1] : 0.0;
  startScore_ = score(start, bestDisp_);
  densityFloor_ = kDensityKept * startScore_.density;
  // score ran before the density floor was worked out, so its verdict is replaced here: the
  // starting settings are the reference and must count as feasible.
  startScore_.feasible = true;
  bestScore_ = startScore_;
  // Keeps the starting settings from being matched again when an axis list produces them.
  seen_.push_back(describeParams(start));
  matched_ = 1;
  queue_ = axisCandidates(axis_, centre_);
}

FitScore SettingsFit::score(const StereoParams& params, cv::Mat& disp) const {
  FitScore s;
  s.ms = matchTimed(params, left_, right_, disp);
  // With truth every candidate is feasible and the time is only recorded; the density floor and
  // budget apply solely to the agreement score below.
  if (withTruth()) {
    const TruthScore t = scoreDisparity(disp, params.minDisparity, truth_);
    s.feasible = true;
    s.cost = t.bad2AllRate();
    s.density = t.density();
    return s;
  }
  // The faster of two runs counts, so one disturbed run does not discard a candidate. The second
  // map is dropped.
  if (s.ms > msBudget_ && msBudget_ > 0.0) {  // timed once more before it is ruled out
    cv::Mat again;
    s.ms = std::min(s.ms, matchTimed(params, left_, right_, again));
  }
  const Consistency c =
      leftRightConsistency(disp, rightDisparity(params, left_, right_), params.minDisparity);
  s.density = c.density();
  s.cost = 1.0 - c.agreeingShareOfAll();
  // A starting density of 80 % sets the floor at 76 %; a candidate below it is out however low its
  // cost.
  s.feasible = s.density >= densityFloor_ && (msBudget_ <= 0.0 || s.ms <= msBudget_);
  return s;
}

std::vector<StereoParams> SettingsFit::axisCandidates(int axis, const StereoParams& centre) const {
  const int block = effectiveBlockSize(centre.SADWindowSize);
  // Candidate k of the axis: the centre with that setting changed.
  const auto candidate = [&](int k) {
    StereoParams p = centre;
    if (axis == 0) {  // the block, the penalties following its area as a slider move does
      p.SADWindowSize = kBlocks[k];
      // Scaled from the centre's own block and penalties: P1 600 at block 5 becomes 1176 at block
      // 7.
      p.P1 = scaledPenalty(centre.P1, block, kBlocks[k], p1Highest_);
      p.P2 = scaledPenalty(centre.P2, block, kBlocks[k], p2Highest_);
    } else if (axis == 1) {
      // At block 5, factor 8 gives 8 x 3 x 25 = 600 for P1 and 2400 for P2. Each has its own cap,
      // so at the slider's end P2 may be less than four times P1.
      p.P1 = std::min(kPenaltyFactors[k] * kChannels * block * block, p1Highest_);
      p.P2 = std::min(4 * kPenaltyFactors[k] * kChannels * block * block, p2Highest_);
    } else if (axis == 2) {
      p.uniquenessRatio = kUniqueness[k];
    } else {
      p.speckleWindow = kSpeckleWindows[k];
    }
    return p;
  };
  const int counts[kAxes] = {std::size(kBlocks), std::size(kPenaltyFactors), std::size(kUniqueness),
                             std::size(kSpeckleWindows)};
  std::vector<StereoParams> candidates;
  for (int k = 0; k < counts[axis]; ++k) {
    candidates.push_back(candidate(k));
  }
  return candidates;
}

// The strict comparison leaves the earlier settings in place on a tie, so an equal score does not
// count as progress for the pass.
bool SettingsFit::better(const FitScore& a, const FitScore& b) const {
  return a.feasible && (!b.feasible || a.cost < b.cost);
}

void SettingsFit::evaluate(const StereoParams& params) {
  cv::Mat disp;
  const FitScore s = score(params, disp);
  ++matched_;
  if (better(s, bestScore_)) {
    best_ = params;
    bestScore_ = s;
    // This shares the pixels instead of copying them; disp is local to this call, so no later
    // match writes into them.
    bestDisp_ = disp;
    improvedInPass_ = true;
  }
  const std::string figure = withTruth() ? "mal >2 px " : "sin acuerdo izquierda-derecha ";
  lastLine_ = "ajuste " + std::to_string(matched_) + "/" + std::to_string(kBound) + ": " +
              searched(params) + ": " + figure + percent(s.cost) + ", densidad " +
              percent(s.density) + (s.feasible ? "" : " (descartado)") + " (el mejor " +
              percent(bestScore_.cost) + ")";
}

// Returns after one evaluated candidate, so the caller regains control between matches. Skipped
// candidates do not use up a call, and the call that finds the search finished sets done_ without
// matching.
void SettingsFit::step() {
  while (!done_) {
    if (queue_.empty()) {
      // The centre moves only between axes, so one axis's candidates all vary the same settings.
      centre_ = best_;
      if (++axis_ == kAxes) {
        axis_ = 0;
        // Reaching here means all four axes were tried. A pass without improvement leaves the
        // centre where it was, so another would only repeat candidates.
        if (++pass_ == kPasses || !improvedInPass_) {
          done_ = true;
          return;
        }
        improvedInPass_ = false;
      }
      queue_ = axisCandidates(axis_, centre_);
      continue;
    }
    const StereoParams candidate = queue_.front();
    queue_.erase(queue_.begin());
    const std::string key = describeParams(candidate);
    // The text of describeParams serves as identity. Refused settings are skipped before they
    // reach the matcher, and neither they nor repeats add to matched_.
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end() ||
        !tuningRefusal(candidate, left_.size()).empty()) {
      continue;
    }
    seen_.push_back(key);
    evaluate(candidate);
    return;
  }
}

}  // namespace stereo
