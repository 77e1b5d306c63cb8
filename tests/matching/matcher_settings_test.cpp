#include "stereo/matching/matcher_settings.hpp"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "stereo/io/file_hint.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

std::string xmlWith(const std::string& elements) {
  return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + elements + "</opencv_storage>\n";
}

std::string element(const std::string& key, const std::string& value) {
  return "<" + key + ">" + value + "</" + key + ">\n";
}

struct SettingsCase {
  std::string name;
  std::string elements;  // the file's keys
  std::string refusal;   // the refusal's line after "ERROR en PATH: "; "" when read and accepted
  // Keys with the value read; every other setting must have its table default.
  std::vector<std::pair<std::string, int>> read;
};

const cv::Size kImage(640, 480);

// The file read through the settings' table, then checked at 640x480: a refusal returned with the
// file's line and hint, never printed; a missing key gives its row's default.
TEST(MatcherSettingsTable, ReadsChecksAndRefusesThroughTheRows) {
  const std::string count = std::to_string(INT_MAX / 16);
  const std::string pastCount = std::to_string(INT_MAX / 16 + 1);
  const std::string lastStart = std::to_string(INT_MAX - 64);
  const std::string pastStart = std::to_string(INT_MAX - 63);
  const std::vector<SettingsCase> cases = {
      {"only the required key: the others take their defaults",
       element("numDisparity", "4"),
       "",
       {{"numDisparity", 4}}},
      {"a key left out among others keeps its default",
       element("numDisparity", "2") + element("P1", "600") + element("speckleRange", "3"),
       "",
       {{"numDisparity", 2}, {"P1", 600}, {"speckleRange", 3}}},
      {"the required key missing",
       element("P1", "8"),
       "falta numDisparity, que debe ser un entero positivo (1 da 16 disparidades, 4 da 64)",
       {}},
      {"a word where a number goes",
       element("numDisparity", "4") + element("P2", "mucho"),
       "P2 vale \"mucho\" y debe ser un numero entero",
       {}},
      {"a list where a number goes",
       element("numDisparity", "4") + element("speckleWindow", "1 2"),
       "speckleWindow vale \"1 2\" y debe ser un numero entero",
       {}},
      {"the largest count", element("numDisparity", count), "", {{"numDisparity", INT_MAX / 16}}},
      {"one count past it",
       element("numDisparity", pastCount),
       "numDisparity vale " + pastCount + " y debe ser como mucho " + count,
       {}},
      {"no count at all",
       element("numDisparity", "0"),
       "numDisparity vale 0 y debe ser un entero positivo (1 da 16 disparidades, 4 da 64)",
       {}},
      {"the range ends at INT_MAX",
       element("numDisparity", "4") + element("minDisparity", lastStart),
       "",
       {{"numDisparity", 4}, {"minDisparity", INT_MAX - 64}}},
      {"the range ends one past INT_MAX",
       element("numDisparity", "4") + element("minDisparity", pastStart),
       "minDisparity + 16 x numDisparity vale 2147483648 y debe ser como mucho 2147483647",
       {}},
      // minDisparity comes first in the table, but a bad count is numDisparity's to name.
      {"a bad count with a range past INT_MAX names the count",
       element("numDisparity", pastCount) + element("minDisparity", std::to_string(INT_MAX)),
       "numDisparity vale " + pastCount + " y debe ser como mucho " + count,
       {}},
      {"a block past the computed columns",
       element("numDisparity", "4") + element("SADWindowSize", "1153"),
       "SADWindowSize vale 1153 y debe ser como mucho 1151 con imagenes de 640x480 y disparidades "
       "de 0 a 63",
       {}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write("Params.xml", xmlWith(c.elements));
    testing::internal::CaptureStdout();
    const Result<StereoParams> read = readStereoParams(path);
    std::optional<Refusal> refusal;
    if (read) {
      refusal = stereoParamsRefusal(read.value(), kImage, path);
    } else {
      refusal = read.refusal();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << read.refusal().line;
      EXPECT_FALSE(refusal) << refusal->line;
      for (const MatcherSetting& setting : kMatcherSettings) {
        int expected = setting.defaultValue;
        for (const auto& [key, value] : c.read) {
          expected = key == setting.key ? value : expected;
        }
        EXPECT_EQ(read.value().*setting.field, expected) << setting.key;
      }
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, Refusal::Kind::kFile);
    EXPECT_EQ(refusal->line, "ERROR en " + path + ": " + c.refusal);
    EXPECT_EQ(refusal->hint, fileHint(path, kStereoParamsMaker));
  }
}

// The settings a rig without a file starts from: accepted by the matcher and sgbmtune's sliders
// at every size, their range covering an eighth of the width, the penalties by the block rule.
TEST(StartingStereoParams, CoverAnEighthOfTheWidthAndAreAcceptedAtEverySize) {
  const cv::Size sizes[] = {{640, 480}, {320, 240}, {1280, 720}, {707, 481}, {64, 48}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const StereoParams params = startingStereoParams(size);
    EXPECT_EQ(sgbmRefusal(params, size), "");
    EXPECT_EQ(blockSizeSliderRefusal(params, size), "");
    EXPECT_GE(16 * params.numDisparity, size.width / 8);
    EXPECT_LT(16 * (params.numDisparity - 1), std::max(size.width / 8, 1));
    const int block = effectiveBlockSize(params.SADWindowSize);
    EXPECT_EQ(params.P1, 8 * 3 * block * block);
    EXPECT_EQ(params.P2, 32 * 3 * block * block);
    EXPECT_EQ(params.mode, kCensusMode);
  }
  EXPECT_EQ(startingStereoParams({640, 480}).numDisparity, 5);
}

}  // namespace

}  // namespace stereo
