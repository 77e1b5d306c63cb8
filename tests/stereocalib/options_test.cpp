// The command line of stereocalib, read in-process.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.hpp"

namespace {

TEST(StereocalibOptions, NoArgumentsMeansLiveCaptureWithTheDefaults) {
  CalibrationOptions options;
  ASSERT_EQ(parseOptions({}, options), "");
  EXPECT_EQ(options.board, cv::Size(9, 6));
  EXPECT_EQ(options.squareSize, 25.0);
  EXPECT_EQ(options.outputPath, "../Data/Calibracion.yml");
  EXPECT_FALSE(options.rightUpright);
  EXPECT_TRUE(options.pairs.empty());
}

TEST(StereocalibOptions, ReadsEveryOptionAndPairsTheImagesInOrder) {
  CalibrationOptions options;
  ASSERT_EQ(parseOptions({"--board", "7x4", "l1.png", "--square", "30.5", "r1.png", "--out",
                          "cal.yml", "--right-upright", "l2.png", "r2.png"},
                         options),
            "");
  EXPECT_EQ(options.board, cv::Size(7, 4));
  EXPECT_EQ(options.squareSize, 30.5);
  EXPECT_EQ(options.outputPath, "cal.yml");
  EXPECT_TRUE(options.rightUpright);
  ASSERT_EQ(options.pairs.size(), 2u);
  EXPECT_EQ(options.pairs[0].left, "l1.png");
  EXPECT_EQ(options.pairs[0].right, "r1.png");
  EXPECT_EQ(options.pairs[1].left, "l2.png");
  EXPECT_EQ(options.pairs[1].right, "r2.png");
}

TEST(StereocalibOptions, AfterDoubleDashEveryArgumentIsAnImage) {
  CalibrationOptions options;
  ASSERT_EQ(parseOptions({"--", "--board", "r.png"}, options), "");
  ASSERT_EQ(options.pairs.size(), 1u);
  EXPECT_EQ(options.pairs[0].left, "--board");
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> messageParts;  // what the one line must name
};

// Test names show the case instead of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, GivesOneLineNamingTheArgumentAndWhatIsAccepted) {
  CalibrationOptions options;
  const std::string message = parseOptions(GetParam().args, options);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(message.rfind("ERROR", 0), 0u) << message;
  for (const std::string& part : GetParam().messageParts) {
    EXPECT_NE(message.find(part), std::string::npos) << "'" << part << "' missing in: " << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        RefusedCase{"BoardWithoutSeparator", {"--board", "9y6"}, {"--board", "9y6", "COLSxFILAS"}},
        RefusedCase{"BoardTooSmall", {"--board", "2x6"}, {"--board", "2x6", "entre 3 y 100"}},
        RefusedCase{"BoardTooLarge", {"--board", "9x101"}, {"--board", "9x101", "entre 3 y 100"}},
        RefusedCase{"BoardSquare", {"--board", "6x6"}, {"--board", "6x6", "distintas"}},
        RefusedCase{"BoardHalfGiven", {"--board", "9x"}, {"--board", "9x"}},
        RefusedCase{"BoardSigned", {"--board", "-9x6"}, {"--board", "-9x6"}},
        RefusedCase{"BoardMissing", {"--board"}, {"falta el valor de --board"}},
        RefusedCase{"SquareZero", {"--square", "0"}, {"--square", "'0'", "mayor que 0"}},
        RefusedCase{"SquareNegative", {"--square", "-25"}, {"--square", "'-25'"}},
        RefusedCase{"SquareNotANumber", {"--square", "25mm"}, {"--square", "'25mm'"}},
        RefusedCase{"SquareInfinite", {"--square", "inf"}, {"--square", "'inf'"}},
        RefusedCase{"OutEmpty", {"--out", ""}, {"--out"}},
        RefusedCase{"UnknownOption", {"--size", "9x6"}, {"'--size'", "--board", "--square"}},
        RefusedCase{"OddImageCount", {"l1.png", "r1.png", "l2.png"}, {"3 imagenes", "pares"}},
        RefusedCase{"UprightWithoutImages", {"--right-upright"}, {"--right-upright", "vivo"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

}  // namespace
