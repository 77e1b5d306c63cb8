// The allocator setting of keepTurnMemoryMapped must change how fast a turn runs, never what it
// computes. It applies to the whole process and cannot be undone, so everything that runs with
// it runs in a child process (a death test that is expected to exit with status 0); the maps of
// the default allocator are computed in the test's own process.

#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

struct Scene {
  const char* name;
  int background;  // disparity of the background, px
  int object;      // disparity of the square in front of it, px
  int blur;        // box blur of the texture, px (1 keeps the raw noise)
  unsigned seed;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const Scene& scene, std::ostream* out) {
  *out << scene.name;
}

struct Pair {
  cv::Mat left;
  cv::Mat right;
};

// A rectified 640x480 BGR pair: a random texture seen at one disparity with a square of another
// texture in front of it. A point at column x of the left image is at column x - d of the right.
Pair makePair(const Scene& scene) {
  cv::RNG rng(scene.seed);
  cv::Mat background(480, 640 + scene.background, CV_8UC3);
  cv::Mat object(200, 200, CV_8UC3);
  rng.fill(background, cv::RNG::UNIFORM, 0, 256);
  rng.fill(object, cv::RNG::UNIFORM, 0, 256);
  if (scene.blur > 1) {
    cv::blur(background, background, cv::Size(scene.blur, scene.blur));
    cv::blur(object, object, cv::Size(scene.blur, scene.blur));
  }
  Pair pair;
  pair.left = background(cv::Rect(0, 0, 640, 480)).clone();
  pair.right = background(cv::Rect(scene.background, 0, 640, 480)).clone();
  object.copyTo(pair.left(cv::Rect(300, 140, 200, 200)));
  object.copyTo(pair.right(cv::Rect(300 - scene.object, 140, 200, 200)));
  return pair;
}

// The matcher parameters the programs ship with, so that the maps are those of a real turn.
StereoParams sampleParams() {
  const std::string path = e2e::sampleDataFile("ParametrosStereo.xml");
  StereoParams params;
  EXPECT_TRUE(loadStereoParams(params, path));
  EXPECT_EQ(params.numDisparity, 4) << "not the sample file " << path;
  return params;
}

struct Maps {
  cv::Mat disp;   // CV_16S, 16 x disparity
  cv::Mat disp8;  // display form
};

// One turn of the semi-global programs: a new matcher, the disparity and its display form.
Maps computeMaps(const Pair& pair, const StereoParams& params) {
  Maps maps;
  createSgbm(params)->compute(pair.left, pair.right, maps.disp);
  toDisplay(maps.disp, maps.disp8);
  return maps;
}

long minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Exit status of the child: 0 when both maps equal the expected ones bit for bit.
int compareMaps(const Maps& expected, const Maps& actual, const std::string& when) {
  const bool sameDisp = actual.disp.type() == expected.disp.type() &&
                        actual.disp.size() == expected.disp.size() &&
                        cv::norm(actual.disp, expected.disp, cv::NORM_INF) == 0;
  const bool sameDisp8 = actual.disp8.type() == expected.disp8.type() &&
                         actual.disp8.size() == expected.disp8.size() &&
                         cv::norm(actual.disp8, expected.disp8, cv::NORM_INF) == 0;
  if (sameDisp && sameDisp8) {
    return 0;
  }
  // Standard error is what the death test shows when the child fails.
  std::cerr << when << ": disp " << (sameDisp ? "identical" : "differs") << ", disp8 "
            << (sameDisp8 ? "identical" : "differs") << std::endl;
  return 1;
}

// With the memory kept, the matcher's buffers are recycled pages that still hold the previous
// turn's data instead of fresh zeroed ones. A matcher that read any of it before writing would
// give other maps, so the fixed pair is computed after a turn on a different scene.
int mapsWithMemoryKept(const Pair& pair, const Pair& other, const StereoParams& params,
                       const Maps& expected) {
  keepTurnMemoryMapped();
  computeMaps(other, params);
  if (compareMaps(expected, computeMaps(pair, params), "first turn on recycled memory") != 0) {
    return 1;
  }
  computeMaps(other, params);
  return compareMaps(expected, computeMaps(pair, params), "after another scene");
}

class TurnMemoryMaps : public testing::TestWithParam<Scene> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(TurnMemoryMaps, KeptMemoryGivesBitIdenticalMaps) {
  const Scene& scene = GetParam();
  const StereoParams params = sampleParams();
  const Pair pair = makePair(scene);
  const Pair other = makePair({"other", 48, 5, 1, scene.seed + 1000});
  const Maps expected = computeMaps(pair, params);
  ASSERT_EQ(expected.disp.type(), CV_16S);
  ASSERT_EQ(expected.disp.size(), cv::Size(640, 480));
  // A map without any variation would make the comparison weak.
  double low = 0;
  double high = 0;
  cv::minMaxLoc(expected.disp, &low, &high);
  ASSERT_LT(low, high) << scene.name;

  EXPECT_EXIT(std::exit(mapsWithMemoryKept(pair, other, params, expected)),
              testing::ExitedWithCode(0), "")
      << scene.name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, TurnMemoryMaps,
                         testing::Values(Scene{"fineTexture", 16, 40, 1, 1},
                                         Scene{"smoothTexture", 8, 30, 5, 2},
                                         Scene{"nearObject", 2, 60, 3, 3}),
                         [](const testing::TestParamInfo<Scene>& info) {
                           return std::string(info.param.name);
                         });

struct FaultCase {
  const char* name;
  bool keepMemory;
  long minFaults;  // inclusive
  long maxFaults;  // inclusive
};

void PrintTo(const FaultCase& faultCase, std::ostream* out) {
  *out << faultCase.name;
}

// Exit status of the child: 0 when the third turn's minor page faults lie in the range.
int steadyTurnFaults(const FaultCase& faultCase, const Pair& pair, const StereoParams& params) {
  if (faultCase.keepMemory) {
    keepTurnMemoryMapped();
  }
  computeMaps(pair, params);
  computeMaps(pair, params);
  const long before = minorPageFaults();
  computeMaps(pair, params);
  const long faults = minorPageFaults() - before;
  if (faults >= faultCase.minFaults && faults <= faultCase.maxFaults) {
    return 0;
  }
  std::cerr << faultCase.name << ": " << faults << " minor page faults in a steady turn, expected "
            << faultCase.minFaults << " to " << faultCase.maxFaults << std::endl;
  return 1;
}

class TurnMemoryFaults : public testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The matcher's buffers are about 72 MB, some 17,600 pages of 4 KB. The default case shows that
// the turn does fault them in again, so that the kept case's low count means something.
TEST_P(TurnMemoryFaults, SteadyTurn) {
  const FaultCase& faultCase = GetParam();
  const StereoParams params = sampleParams();
  const Pair pair = makePair({"faults", 16, 40, 1, 7});
  EXPECT_EXIT(std::exit(steadyTurnFaults(faultCase, pair, params)), testing::ExitedWithCode(0), "")
      << faultCase.name;
}

INSTANTIATE_TEST_SUITE_P(
    Allocator, TurnMemoryFaults,
    testing::Values(FaultCase{"defaultFaultsInTheMatcherBuffers", false, 10000, 1000000},
                    FaultCase{"keptTakesNoFaultsForThem", true, 0, 256}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
