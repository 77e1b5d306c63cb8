// The census matcher with the sample settings on the real scenes of tests/data/real: the figures
// each scene must reach against its truth, and the depth a click reads where the truth is smooth.

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scenerig/scene_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace {

struct RealScene {
  cv::Mat left;
  cv::Mat right;
  cv::Mat truth;  // px, NaN unknown or occluded
  SceneCalibration calibration;
  StereoParams params;  // the sample's, numDisparity covering the truth
  cv::Mat disp;         // the census matcher's map
};

RealScene matchedScene(const std::string& name) {
  const std::string folder = std::string(REAL_SCENES_DIR) + "/" + name;
  RealScene scene;
  SceneRig rig;
  EXPECT_EQ(readSceneRig(folder, SAMPLE_PARAMS, rig), "") << name;
  EXPECT_EQ(readSceneCalibration(folder + "/calib.txt", scene.calibration), "") << name;
  scene.left = rig.left;
  scene.right = rig.right;
  scene.truth = rig.truth;
  scene.params = rig.params;
  EXPECT_EQ(scene.params.mode, kCensusMode) << "scenerig's rigs match in CENSUS";
  createSgbmInMode(scene.params)->compute(scene.left, scene.right, scene.disp);
  return scene;
}

// The figures each scene must reach, a little above what the matcher was measured at
// (docs/matchers.md): bad > 2 px with the pixels left without a disparity counted as bad, the
// density, bad > 2 px among the matched pixels, and the clicks more than 10 % off (below). It was
// measured at 5.8, 7.6, 16.1, 27.9 and 5.1 % bad > 2 px with the missing counted; MODE_HH with
// the same settings at 16.8, 11.1, 24.3, 44.1 and 7.7 %. PianoL's right image is under other
// lighting: it must keep at least 75 % of its pixels with under 10 % bad among them.
struct SceneFigures {
  const char* name;
  double mostBadAll;
  double leastDensity;
  double mostBadMatched;
  int mostClicksOff;  // of 100 clicks where the truth is smooth, more than 10 % off
};
// clang-format off
const SceneFigures kSceneFigures[] = {
    {"Adirondack", 0.065, 0.965, 0.035,  0},
    {"Motorcycle", 0.082, 0.96,  0.045,  0},
    {"Piano",      0.17,  0.90,  0.08,   2},
    {"PianoL",     0.29,  0.76,  0.07,   1},
    {"playground", 0.056, 0.955, 0.02,   8},
};
// clang-format on

TEST(RealScenes, EachSceneReachesItsFiguresAgainstTheTruth) {
  for (const SceneFigures& figures : kSceneFigures) {
    SCOPED_TRACE(figures.name);
    const RealScene scene = matchedScene(figures.name);
    const TruthScore score = scoreDisparity(scene.disp, scene.params.minDisparity, scene.truth);
    EXPECT_GT(score.known, 100000);
    EXPECT_LE(score.bad2AllRate(), figures.mostBadAll) << describeScore(score);
    EXPECT_GE(score.density(), figures.leastDensity) << describeScore(score);
    EXPECT_LE(score.bad2Rate(), figures.mostBadMatched) << describeScore(score);
  }
}

// Where the truth is smooth: all of the 9x9 neighbourhood known and within 0.1 px of the plane
// fitted to it.
bool smoothAt(const cv::Mat& truth, int x, int y) {
  constexpr int kHalf = 4;
  if (x < kHalf || y < kHalf || x + kHalf >= truth.cols || y + kHalf >= truth.rows) {
    return false;
  }
  double sum = 0, sumX = 0, sumY = 0, moments = 0;
  for (int j = -kHalf; j <= kHalf; ++j) {
    for (int i = -kHalf; i <= kHalf; ++i) {
      const float z = truth.at<float>(y + j, x + i);
      if (!std::isfinite(z)) {
        return false;
      }
      sum += z;
      sumX += z * i;
      sumY += z * j;
      moments += i * i;
    }
  }
  const double mean = sum / 81, slopeX = sumX / moments, slopeY = sumY / moments;
  for (int j = -kHalf; j <= kHalf; ++j) {
    for (int i = -kHalf; i <= kHalf; ++i) {
      if (std::abs(truth.at<float>(y + j, x + i) - (mean + slopeX * i + slopeY * j)) > 0.1) {
        return false;
      }
    }
  }
  return true;
}

// 100 points per scene where the truth is smooth, as a click on sgbmtune's map measures them (the
// 4x4 square's mean depth, reportDepth): each should either say there is no depth or be within
// 10 % of the true depth f x baseline / (d + doffs) there. On Adirondack and Motorcycle none is
// off. On Piano 2 and PianoL 1 still are, 10 to 13 % off: Piano's untextured top right matched
// in rows of one whole disparity 5 to 8 px under the sloping truth, and background beside a
// nearer thing given the thing's disparity (docs/matchers.md); a left-right check, by pixel or
// by region, left them all. On playground 8 are, by 10 to 17 %: far points at 3.6 to
// 9.3 px on the ground that read 0.4 to 1 px too small, as MODE_HH reads them too (its median
// error on the smooth truth below 15 px is -0.19 px, the census matcher's -0.25 px), a bias no
// rule on single matches removes; leaving out every disparity below 10 px would take them but
// halve playground's density. The table holds them to what was measured.
TEST(RealScenes, ClickedPointsReadTheirDepthWithinTenPercentOrNoneWhereTheTruthIsSmooth) {
  constexpr int kPoints = 100;
  for (const SceneFigures& figures : kSceneFigures) {
    SCOPED_TRACE(figures.name);
    const RealScene scene = matchedScene(figures.name);
    cv::Mat pixels;
    cv::Mat points;
    toPixels(scene.disp, pixels);
    reprojectDepth(pixels, sceneDepthMatrix(scene.calibration), points);
    cv::RNG rng(34);
    int clicked = 0;
    int answered = 0;
    int off = 0;
    while (clicked < kPoints) {
      const int x = rng.uniform(0, scene.truth.cols);
      const int y = rng.uniform(0, scene.truth.rows);
      if (!smoothAt(scene.truth, x, y)) {
        continue;
      }
      ++clicked;
      bool make = true;
      cv::Mat view = points;
      std::ostringstream line;
      const std::optional<DepthReading> reading = reportDepth(view, 2, {x, y}, make, line);
      ASSERT_TRUE(reading.has_value());
      if (!reading->depth) {
        continue;
      }
      ++answered;
      const SceneCalibration& c = scene.calibration;
      const double trueDepth = c.f * c.baseline / (scene.truth.at<float>(y, x) + c.doffs);
      if (std::abs(*reading->depth - trueDepth) > 0.1 * trueDepth) {
        ++off;
        std::cout << figures.name << ": (" << x << ", " << y << ") reads " << *reading->depth
                  << " mm, true " << trueDepth << " mm" << std::endl;
      }
    }
    EXPECT_LE(off, figures.mostClicksOff);
    EXPECT_GE(answered, kPoints / 2) << "most clicks where the truth is smooth read a depth";
  }
}

}  // namespace

}  // namespace stereo
