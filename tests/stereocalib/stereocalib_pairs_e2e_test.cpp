// stereocalib on Debian's real pairs made wrong the ways users make them: pairs whose left image
// is another pair's (not one instant), and the two cameras given the other way round.

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using stereocalib_test::ImagePair;
using stereocalib_test::pairArguments;
using stereocalib_test::runTool;
using stereocalib_test::samplePairs;

// The baseline of "Calibracion guardada en ... (linea base 83.17 mm, ...)", or -1.
double savedBaseline(const std::string& out) {
  std::smatch match;
  if (!std::regex_search(out, match,
                         std::regex(R"(Calibracion guardada en .*\(linea base ([0-9.]+) mm)"))) {
    return -1.0;
  }
  return std::stod(match[1].str());
}

// The clean set's calibration, the reference of every case.
class RealPairs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    clean = runTool({"--right-upright", "--square", "25", "--out", folder->path() + "/clean.yml"},
                    pairArguments(samplePairs()));
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_EQ(samplePairs().size(), 13u) << "Debian's 13 opencv-doc sample pairs are expected";
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_GT(savedBaseline(clean.out), 0.0) << clean.out;
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static e2e::Completed clean;
};

std::unique_ptr<e2e::TempDir> RealPairs::folder;
e2e::Completed RealPairs::clean;

// Pairs (1-based, in the order of the set) given the left image of another pair.
struct SpoiledCase {
  const char* name;
  std::map<int, int> leftFrom;  // spoiled pair -> the pair whose left image it gets
};

void PrintTo(const SpoiledCase& c, std::ostream* out) {
  *out << c.name;
}

class SpoiledPairs : public RealPairs, public ::testing::WithParamInterface<SpoiledCase> {};

TEST_P(SpoiledPairs, AreAllNamedAndDroppedAndTheBaselineStaysWithinOnePercent) {
  const SpoiledCase& c = GetParam();
  std::vector<ImagePair> pairs = samplePairs();
  const std::vector<ImagePair> original = pairs;
  for (const auto& [spoiled, source] : c.leftFrom) {
    pairs[spoiled - 1].left = original[source - 1].left;
  }
  const e2e::Completed run = runTool(
      {"--right-upright", "--square", "25", "--out", folder->path() + "/" + c.name + ".yml"},
      pairArguments(pairs));
  ASSERT_EQ(run.status, 0) << run.out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string named = "Par descartado " + std::to_string(number) + " (" + pairs[i].left +
                              ", " + pairs[i].right +
                              "): sus dos imagenes no parecen del mismo "
                              "instante";
    EXPECT_EQ(run.out.find(named) != std::string::npos, c.leftFrom.count(number) == 1)
        << "pair " << number << "\n"
        << run.out;
  }
  EXPECT_NE(run.out.find("Pares usados: " + std::to_string(pairs.size() - c.leftFrom.size()) +
                         "\nCalibrando..."),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("error atipico"), std::string::npos) << run.out;
  EXPECT_NEAR(savedBaseline(run.out), savedBaseline(clean.out), 0.01 * savedBaseline(clean.out))
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoiledPairs,
                         ::testing::Values(SpoiledCase{"TwoPairs", {{3, 7}, {9, 1}}},
                                           SpoiledCase{"ThreePairs", {{2, 12}, {6, 4}, {10, 8}}},
                                           SpoiledCase{"NeighboursOfEachOther", {{4, 5}, {5, 4}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every pair given right camera first: refused with the reason and the option, nothing written;
// --swap then gives the clean set's baseline.
TEST_F(RealPairs, SwappedCamerasAreRefusedAndSwapCalibratesThem) {
  std::vector<ImagePair> swapped = samplePairs();
  for (ImagePair& pair : swapped) {
    std::swap(pair.left, pair.right);
  }
  const std::string output = folder->path() + "/swapped.yml";
  const e2e::Completed refused =
      runTool({"--right-upright", "--square", "25", "--out", output}, pairArguments(swapped));
  EXPECT_EQ(refused.status, 3) << refused.out;
  EXPECT_NE(refused.out.find("ERROR: la linea base sale negativa (-"), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("las camaras parecen cambiadas"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("use --swap"), std::string::npos) << refused.out;
  EXPECT_FALSE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder->path() + "/swapped_rectificado.png"));

  const e2e::Completed mended = runTool(
      {"--right-upright", "--swap", "--square", "25", "--out", output}, pairArguments(swapped));
  ASSERT_EQ(mended.status, 0) << mended.out;
  EXPECT_NEAR(savedBaseline(mended.out), savedBaseline(clean.out), 0.01 * savedBaseline(clean.out))
      << mended.out;
  EXPECT_NE(mended.out.find("distancia minima medible: 6"), std::string::npos) << mended.out;
}

}  // namespace

}  // namespace stereo
