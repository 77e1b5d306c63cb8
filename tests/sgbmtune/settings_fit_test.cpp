// P1 and P2 following the block size, and the fit of the settings to a scene: its scoring checked
// on hand-made maps, its search on a pair made for it with known truth, and the block move of a
// user on the rendered scene.

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "sgbmtune/matcher_sliders.hpp"
#include "sgbmtune/penalty_follow.hpp"
#include "sgbmtune/settings_fit.hpp"
#include "sgbmtune/tuning_turn.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "synthetic_pair.hpp"
#include "tuning_scene.hpp"

namespace stereo {

namespace {

constexpr int kP1Highest = 8000;  // the sliders' ends at 640x480
constexpr int kP2Highest = 32000;
const float kUnknown = std::numeric_limits<float>::quiet_NaN();

StereoParams withBlock(int block, int p1, int p2) {
  StereoParams params;
  params.numDisparity = 4;
  params.SADWindowSize = block;
  params.P1 = p1;
  params.P2 = p2;
  return params;
}

struct FollowCase {
  const char* name;
  StereoParams before;  // the settings shown, which the penalties were set for
  StereoParams after;   // the sliders after one move
  int P1;               // what follows
  int P2;
  const char* said;  // the status bar's line, "" when nothing follows
};

class PenaltyFollowMove : public testing::TestWithParam<FollowCase> {};

TEST_P(PenaltyFollowMove, ScalesWithTheBlockAreaUnlessMovedByHand) {
  const FollowCase& c = GetParam();
  PenaltyFollow follow = followFrom(c.before);
  StereoParams after = c.after;
  EXPECT_EQ(followBlock(follow, c.before, after, kP1Highest, kP2Highest), c.said);
  EXPECT_EQ(after.P1, c.P1);
  EXPECT_EQ(after.P2, c.P2);
  EXPECT_EQ(after.SADWindowSize, c.after.SADWindowSize);
}

INSTANTIATE_TEST_SUITE_P(
    PenaltyFollow, PenaltyFollowMove,
    testing::Values(
        // The rendered scene's settings moved as the user did: P2 stops at its slider's end.
        FollowCase{"Block5To25", withBlock(5, 50, 1600), withBlock(25, 50, 1600), 1250, 32000,
                   "SADWindowSize 5 -> 25: P1 50 -> 1250, P2 1600 -> 32000 (tope; 40000 con el "
                   "area del bloque) (P1 y P2 siguen el area del bloque)"},
        FollowCase{"Block5To1", withBlock(5, 50, 1600), withBlock(1, 50, 1600), 2, 64,
                   "SADWindowSize 5 -> 1: P1 50 -> 2, P2 1600 -> 64 (P1 y P2 siguen el area del "
                   "bloque)"},
        FollowCase{"RuleOfThumbStaysOnIt", withBlock(5, 600, 2400), withBlock(11, 600, 2400), 2904,
                   11616,
                   "SADWindowSize 5 -> 11: P1 600 -> 2904, P2 2400 -> 11616 (P1 y P2 siguen el "
                   "area del bloque)"},
        // The matcher works with the odd size above an even one: 4 is the same block as 5.
        FollowCase{"EvenSizeIsTheSameBlock", withBlock(5, 50, 1600), withBlock(4, 50, 1600), 50,
                   1600, ""},
        FollowCase{"PenaltyAloneMoves", withBlock(5, 50, 1600), withBlock(5, 90, 1600), 90, 1600,
                   ""},
        // P1 moved in the same turn as the block is a hand move: kept, while P2 follows.
        FollowCase{"P1MovedWithTheBlockIsKept", withBlock(5, 50, 1600), withBlock(7, 90, 1600), 90,
                   3136,
                   "SADWindowSize 5 -> 7: P1 se queda en 90 (movido a mano), P2 1600 -> 3136 (P1 y "
                   "P2 siguen el area del bloque)"}),
    [](const testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

// Over several moves: penalties moved by hand stay where the user put them, and the others come
// back to their values when the block comes back, even after reaching a slider's end.
TEST(PenaltyFollow, HandMovesAreKeptAndTheBlockComesBackToTheSameValues) {
  StereoParams shown = withBlock(5, 50, 1600);
  PenaltyFollow follow = followFrom(shown);
  const auto move = [&](StereoParams after) {
    followBlock(follow, shown, after, kP1Highest, kP2Highest);
    shown = after;
    return after;
  };
  StereoParams next = shown;
  next.SADWindowSize = 25;
  next = move(next);
  ASSERT_EQ(next.P2, 32000);
  next.SADWindowSize = 5;
  next = move(next);
  EXPECT_EQ(next.P1, 50);
  EXPECT_EQ(next.P2, 1600) << "scaled from the capped value it would be 1280";

  next.P2 = 2000;  // by hand
  next = move(next);
  next.SADWindowSize = 9;
  next = move(next);
  EXPECT_EQ(next.P1, 162);
  EXPECT_EQ(next.P2, 2000);
  next.P1 = 300;  // by hand
  next = move(next);
  next.SADWindowSize = 3;
  const StereoParams both = next;
  next = move(next);
  EXPECT_EQ(next.P1, 300);
  EXPECT_EQ(next.P2, 2000);
  StereoParams again = both;
  EXPECT_EQ(followBlock(follow, withBlock(9, 300, 2000), again, kP1Highest, kP2Highest),
            "SADWindowSize 9 -> 3: P1 se queda en 300 (movido a mano), P2 se queda en 2000 "
            "(movido a mano)");
}

// One row of truth, by hand: x - d is the right pixel each left pixel is seen at.
TEST(FitScoring, TruthSeenByOneCameraOnlyIsLeftOut) {
  // x:                        0  1  2  3  4  5  6  7  8
  const cv::Mat truth = (cv::Mat_<float>(1, 9) << 1, 1, 1, 1, 3, 3, 1, kUnknown, 1.4f);
  const cv::Mat kept = nonOccludedTruth(truth);
  // 0: its match at -1 is outside the right image. 2 and 3: their matches 1 and 2 are those of
  // 4 and 5, 2 px nearer. 8: at 6.6, rounded 7, seen (7 has no truth).
  const std::vector<bool> seen{false, true, false, false, true, true, true, false, true};
  for (int x = 0; x < truth.cols; ++x) {
    EXPECT_EQ(!std::isnan(kept.at<float>(0, x)), seen[x]) << "x " << x;
    if (seen[x]) {
      EXPECT_EQ(kept.at<float>(0, x), truth.at<float>(0, x)) << "x " << x;
    }
  }
  // A disparity only 1 px larger does not hide: a slanted surface.
  const cv::Mat slanted = (cv::Mat_<float>(1, 4) << 1, 1, 2, 2);
  EXPECT_EQ(cv::countNonZero(nonOccludedTruth(slanted) == nonOccludedTruth(slanted)), 3);
}

// On a Middlebury scene, the pixels the truth alone says both cameras see are those its
// published mask of non-occluded pixels keeps, but for a few.
TEST(FitScoring, TruthSeenByBothCamerasIsWhatMiddleburysMaskKeeps) {
  for (const char* scene : {"Adirondack", "PianoL"}) {
    SCOPED_TRACE(scene);
    const std::string folder = std::string(SGBMTUNE_REAL_SCENES_DIR) + "/" + scene;
    const cv::Mat full = readTruthDisparity(folder + "/truth_disparity16.png").disparity;
    const TruthMap masked = readSceneTruth(folder);
    ASSERT_FALSE(full.empty());
    ASSERT_TRUE(masked.error.empty()) << masked.error;
    const cv::Mat ours = nonOccludedTruth(full);
    const cv::Mat known = full == full;  // NaN is unequal to itself
    const cv::Mat keptByUs = ours == ours;
    const cv::Mat keptByMask = masked.disparity == masked.disparity;
    const int withTruth = cv::countNonZero(known);
    const int occludedByMask = withTruth - cv::countNonZero(keptByMask);
    const int differ = cv::countNonZero(keptByUs != keptByMask);
    std::cout << scene << ": " << withTruth << " px with truth, " << occludedByMask
              << " occluded by the mask, " << differ << " judged otherwise" << std::endl;
    ASSERT_GT(occludedByMask, withTruth / 50) << "nothing to find";
    EXPECT_LT(differ, occludedByMask / 4);
  }
}

TEST(FitScoring, LeftAndRightMapsAgreeWithinOnePixel) {
  const short none = -16;  // minDisparity 0: below 0 is no disparity
  // x:                                  0   1   2   3   4   5   6   7
  const cv::Mat left = (cv::Mat_<short>(1, 8) << none, 16, 32, 40, 48, 60, 16, 200);
  const cv::Mat right = (cv::Mat_<short>(1, 8) << 34, 30, 8, none, 62, 50, 0, 0);
  // 1 -> 0: 34 vs 16, no. 2 -> 0: 34 vs 32, yes. 3 (2.5 rounds to 3) -> 0: 34 vs 40, yes.
  // 4 -> 1: 30 vs 48, no. 5 (3.75 -> 4) -> 1: 30 vs 60, no. 6 -> 5: 50 vs 16, no.
  // 7 (12.5) -> outside, no.
  Consistency c = leftRightConsistency(left, right, 0);
  EXPECT_EQ(c.pixels, 8);
  EXPECT_EQ(c.matched, 7);
  EXPECT_EQ(c.agreeing, 2);
  EXPECT_DOUBLE_EQ(c.agreeingShareOfAll(), 2.0 / 8.0);
  EXPECT_DOUBLE_EQ(c.density(), 7.0 / 8.0);
  // With minDisparity 1, values below 16 are none on both sides: 15 at 0 no longer agrees with
  // 16 at 1; 6 -> 5 now finds 20.
  const cv::Mat right1 = (cv::Mat_<short>(1, 8) << 15, 30, 8, none, 62, 20, 0, 0);
  c = leftRightConsistency(left, right1, 1);
  EXPECT_EQ(c.matched, 7);
  EXPECT_EQ(c.agreeing, 1);
  EXPECT_EQ(leftRightConsistency(left, right1, 0).agreeing, 2);  // 1 -> 15 and 6 -> 20
}

// The pair made for the fit: a textured wall at 16 px with two patches in front, 320x240 (the
// synthetic pair's top left quarter), and its truth.
struct FitPair {
  cv::Mat left, right, truth;
};

FitPair fitPair() {
  const std::vector<objecttest::Patch> patches{{cv::Rect(60, 40, 120, 90), 40},
                                               {cv::Rect(200, 120, 90, 100), 28}};
  const objecttest::SyntheticPair pair = objecttest::renderPair(patches, 7);
  const cv::Rect quarter(0, 0, 320, 240);
  FitPair fit{pair.left(quarter).clone(), pair.right(quarter).clone(),
              cv::Mat(quarter.size(), CV_32F, cv::Scalar(objecttest::kWallDisparity))};
  for (int y = 0; y < quarter.height; ++y) {
    for (int x = 0; x < quarter.width; ++x) {
      for (const objecttest::Patch& patch : patches) {
        if (patch.inLeft.contains({x, y}) && patch.disparity > fit.truth.at<float>(y, x)) {
          fit.truth.at<float>(y, x) = static_cast<float>(patch.disparity);
        }
      }
    }
  }
  return fit;
}

// The user's case: a large block with penalties made for a small one.
StereoParams misfit() {
  StereoParams params = withBlock(25, 50, 1600);
  params.uniquenessRatio = 0;
  params.speckleWindow = 0;
  params.speckleRange = 2;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 31;
  return params;
}

// The whole fit, without the time per pair in the rule: the same on a loaded machine.
SettingsFit runToTheEnd(const FitPair& pair, const cv::Mat& truth, const StereoParams& start) {
  SettingsFit fit(pair.left, pair.right, truth, start, kP1Highest, kP2Highest, false);
  while (!fit.done()) {
    fit.step();
  }
  return fit;
}

TEST(SettingsFit, WithTruthEndsOnTheSettingsThatScoreBest) {
  const FitPair pair = fitPair();
  const SettingsFit fit = runToTheEnd(pair, pair.truth, misfit());
  EXPECT_LE(fit.matched(), SettingsFit::kBound);
  // The score is the bad share at 2 px over the truth both cameras see, no disparity counted bad.
  cv::Mat disp;
  const FitScore best = fit.score(fit.best(), disp);
  const TruthScore truth = scoreDisparity(disp, 0, nonOccludedTruth(pair.truth));
  EXPECT_DOUBLE_EQ(best.cost, truth.bad2AllRate());
  EXPECT_DOUBLE_EQ(best.cost, fit.bestScore().cost) << "the best's score is not reproduced";
  EXPECT_LT(fit.bestScore().cost, fit.startScore().cost / 2)
      << "start " << fit.startScore().cost << ", best " << fit.bestScore().cost << ": "
      << describeParams(fit.best());
  // At least as good as the settings the pair was made for.
  StereoParams made = objecttest::syntheticPairParams();
  made.mode = misfit().mode;
  EXPECT_LE(fit.bestScore().cost, fit.score(made, disp).cost) << describeParams(fit.best());
  // Untouched by the fit.
  EXPECT_EQ(fit.best().numDisparity, misfit().numDisparity);
  EXPECT_EQ(fit.best().preFilterCap, misfit().preFilterCap);
  EXPECT_EQ(fit.best().mode, misfit().mode);

  // Started on its own best, it keeps it: no candidate beats it.
  const SettingsFit again = runToTheEnd(pair, pair.truth, fit.best());
  EXPECT_TRUE(sameParams(again.best(), fit.best())) << describeChanges(fit.best(), again.best());
}

TEST(SettingsFit, WithoutTruthTheLeftAndRightMapsAgreeMoreAtTheDensityKept) {
  const FitPair pair = fitPair();
  const SettingsFit fit = runToTheEnd(pair, cv::Mat(), misfit());
  ASSERT_TRUE(fit.bestScore().feasible);
  EXPECT_GE(fit.bestScore().density, 0.95 * fit.startScore().density);
  EXPECT_LT(fit.bestScore().cost, fit.startScore().cost)
      << "the agreement did not rise: " << describeParams(fit.best());
  cv::Mat disp;
  createSgbmInMode(fit.best())->compute(pair.left, pair.right, disp);
  const Consistency c = leftRightConsistency(
      disp, rightDisparity(fit.best(), pair.left, pair.right), fit.best().minDisparity);
  EXPECT_NEAR(1.0 - c.agreeingShareOfAll(), fit.bestScore().cost, 1e-12);
  // Measured against the truth the fit did not see, the map it chose is better too.
  const cv::Mat truth = nonOccludedTruth(pair.truth);
  cv::Mat startDisp;
  createSgbmInMode(misfit())->compute(pair.left, pair.right, startDisp);
  EXPECT_LT(scoreDisparity(disp, 0, truth).bad2AllRate(),
            scoreDisparity(startDisp, 0, truth).bad2AllRate());
}

// The user's case on the rendered scene with its truth: block 5 -> 25 with the scene's P1 50 and
// P2 1600 (mode HH) takes the bad pixels at 2 px from 0.09% to 64.5% (measured here), and in that
// mode no P1 and P2 bring them back at block 25 (89% with the penalties following the block). The
// move now says so, and the fit from there brings them back.
TEST(BlockMoveOnTheScene, LargeBlockIsNamedAndTheFitBringsTheBadPixelsBack) {
  const tunetest::TuningScene scene(1200);
  const StereoFrame pair = scene.rectifiedPair();
  const TruthMap truth = readTruthDisparity(scene.truth());
  ASSERT_TRUE(truth.error.empty()) << truth.error;
  // The scene's settings in mode HH, the user's mode (the scene's file says CENSUS).
  StereoParams start = scene.params();
  ASSERT_EQ(start.SADWindowSize, 5);
  start.mode = cv::StereoSGBM::MODE_HH;
  const auto bad2 = [&](const StereoParams& params) {
    TuningTurn turn;
    turn.frame = pair;
    matchTuningFrame(params, turn);
    return scoreDisparity(turn.disp, params.minDisparity, truth.disparity).bad2Rate();
  };
  StereoParams moved = start;
  moved.SADWindowSize = 25;
  PenaltyFollow follow = followFrom(start);
  const std::string said = followBlock(follow, start, moved, kP1Highest, kP2Highest);
  EXPECT_EQ(said + largeBlockNote(moved),
            "SADWindowSize 5 -> 25: P1 50 -> 1250, P2 1600 -> 32000 (tope; 40000 con el area del "
            "bloque) (P1 y P2 siguen el area del bloque); en mode HH un bloque de 15 o mas da "
            "muchos mas pixeles malos con cualquier P1 y P2 (a ajusta los ajustes a la escena)");
  EXPECT_EQ(largeBlockNote(start), "");
  const double before = bad2(start);
  ASSERT_LT(before, 0.01);
  ASSERT_GT(bad2(moved), 0.3) << "the fault does not show on this scene";

  SettingsFit fit(pair.frameIzdaRect, pair.frameDchaRect, truth.disparity, moved, kP1Highest,
                  kP2Highest);
  while (!fit.done()) {
    fit.step();
  }
  EXPECT_LT(bad2(fit.best()), 0.01) << describeParams(fit.best()) << "; at block 5: " << before;
  EXPECT_LT(fit.bestScore().cost, fit.startScore().cost / 3);
}

// Where the penalties do matter, in mode CENSUS (the starting mode of a new rig) on a Middlebury
// scene: the rule of thumb's 600 and 2400 of block 5 kept at block 3 smooth over the fine detail;
// following the block's area brings back a third as many bad pixels (measured: 36.1% -> 11.9%).
TEST(BlockMoveOnTheScene, FollowingTheBlockLowersTheBadPixelsOfARealScene) {
  const std::string folder = std::string(SGBMTUNE_REAL_SCENES_DIR) + "/Adirondack";
  const cv::Mat left = cv::imread(folder + "/left.png");
  const cv::Mat right = cv::imread(folder + "/right.png");
  const TruthMap truth = readSceneTruth(folder);
  ASSERT_FALSE(left.empty() || right.empty());
  ASSERT_TRUE(truth.error.empty()) << truth.error;
  StereoParams start = withBlock(5, 600, 2400);
  start.numDisparity = 5;
  start.disp12MaxDiff = 1;
  start.preFilterCap = 31;
  start.uniquenessRatio = 15;
  start.speckleWindow = 100;
  start.speckleRange = 2;
  start.mode = kCensusMode;
  StereoParams kept = start;
  kept.SADWindowSize = 3;
  StereoParams followed = kept;
  PenaltyFollow follow = followFrom(start);
  followBlock(follow, start, followed, kP1Highest, kP2Highest);
  ASSERT_EQ(followed.P1, 216);
  const auto bad2All = [&](const StereoParams& params) {
    cv::Mat disp;
    createSgbmInMode(params)->compute(left, right, disp);
    return scoreDisparity(disp, params.minDisparity, truth.disparity).bad2AllRate();
  };
  const double keptBad = bad2All(kept);
  const double followedBad = bad2All(followed);
  EXPECT_LT(followedBad, keptBad / 2) << "kept " << keptBad << ", followed " << followedBad;
}

}  // namespace

}  // namespace stereo
