// Scoring a matcher's map against a true disparity, and reading the truth in the forms it ships
// in: scenegen's 16-bit maps, 8-bit maps in whole pixels, NumPy's .npz archives and the portable
// float maps Middlebury and ETH3D publish.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>
#include <opencv2/imgcodecs.hpp>

#include "scratch.hpp"
#include "stereo/matching/disparity_truth.hpp"

namespace stereo {

namespace {

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// A hand-made case: the truth and the matcher's map (16 x disparity) differ on known pixels.
TEST(ScoreDisparity, CountsAgainstAHandComputedCase) {
  // minDisparity 2: anything below 32 is "no disparity" (the matcher writes 16 x (2 - 1) = 16).
  const cv::Mat1f truth = (cv::Mat1f(2, 5) << 10.0f, 10.0f, 10.0f, 10.0f, 10.0f,  //
                           20.0f, 20.0f, 20.0f, kUnknown, 4.0f);
  const cv::Mat1s disp = (cv::Mat1s(2, 5) << 160,  // exact
                          176,                     // 1 px off: not bad at 1 px
                          177,                     // 1.0625 px off: bad at 1 px only
                          127,                     // 2.0625 px off (below): bad at both
                          16,                      // no disparity
                          321,                     // 0.0625 px off
                          353,                     // 2.0625 px off: bad at both
                          31,                      // just below 16 x minDisparity: none
                          999,                     // unknown truth: not counted at all
                          32);                     // 2 px exactly, at the lowest valid value
  const TruthScore score = scoreDisparity(disp, 2, truth);
  EXPECT_EQ(score.known, 9);
  EXPECT_EQ(score.estimated, 7);
  EXPECT_EQ(score.bad1, 4);  // 177, 127, 353, 32
  EXPECT_EQ(score.bad2, 2);  // 127, 353
  EXPECT_DOUBLE_EQ(score.bad1Rate(), 4.0 / 7.0);
  EXPECT_DOUBLE_EQ(score.bad2Rate(), 2.0 / 7.0);
  EXPECT_DOUBLE_EQ(score.density(), 7.0 / 9.0);
  // With the two pixels left without a disparity (16, 31) counted as bad, over the nine known.
  EXPECT_DOUBLE_EQ(score.bad1AllRate(), 6.0 / 9.0);
  EXPECT_DOUBLE_EQ(score.bad2AllRate(), 4.0 / 9.0);
  EXPECT_EQ(describeScore(score), "mal >1 px 57.1 %, mal >2 px 28.6 %, densidad 77.8 %");
}

// The non-occlusion mask leaves out what is not 255; a mask of another size or type is refused.
TEST(ScoreDisparity, ScoresOnlyWhereTheMaskKeepsTheTruth) {
  cv::Mat1f truth = (cv::Mat1f(1, 4) << 10.0f, 10.0f, 10.0f, 10.0f);
  const cv::Mat1b mask = (cv::Mat1b(1, 4) << 255, 128, 0, 255);
  ASSERT_FALSE(keepWhereMasked(truth, cv::Mat1b(1, 3, 255)));
  ASSERT_FALSE(keepWhereMasked(truth, cv::Mat1w(1, 4, 255)));
  ASSERT_TRUE(keepWhereMasked(truth, mask));
  const cv::Mat1s disp = (cv::Mat1s(1, 4) << 160, 0, 0, -16);  // exact, off, off, none
  const TruthScore score = scoreDisparity(disp, 0, truth);
  EXPECT_EQ(score.known, 2);
  EXPECT_EQ(score.estimated, 1);
  EXPECT_EQ(score.bad2, 0);
  EXPECT_DOUBLE_EQ(score.bad2AllRate(), 0.5);
}

TEST(ScoreDisparity, NegativeMinimumAndNothingKnownOrEstimated) {
  const cv::Mat1f truth = (cv::Mat1f(1, 3) << -3.0f, kUnknown, 0.5f);
  // minDisparity -4: -64 is the lowest valid value, -65 none.
  const cv::Mat1s disp = (cv::Mat1s(1, 3) << -64, -65, -65);
  const TruthScore score = scoreDisparity(disp, -4, truth);
  EXPECT_EQ(score.known, 2);
  EXPECT_EQ(score.estimated, 1);
  EXPECT_EQ(score.bad1, 0);
  const TruthScore none = scoreDisparity(cv::Mat1s(2, 2, -65), -4, cv::Mat1f(2, 2, kUnknown));
  EXPECT_EQ(describeScore(none), "mal >1 px 0.0 %, mal >2 px 0.0 %, densidad 0.0 %");
}

// A .npy member: the magic, version 1.0, the header padded to 128 bytes and the array.
std::string npyOf(const cv::Mat1f& array, const std::string& descr = "<f4") {
  std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" +
                       std::to_string(array.rows) + ", " + std::to_string(array.cols) + "), }";
  header.resize(118, ' ');
  header += '\n';
  std::string npy = std::string("\x93NUMPY\x01\x00", 8);
  npy += static_cast<char>(header.size() & 0xff);
  npy += static_cast<char>(header.size() >> 8);
  npy += header;
  npy.append(reinterpret_cast<const char*>(array.data), array.total() * sizeof(float));
  return npy;
}

// A .npz as numpy writes it: one member "arr_0.npy", deflated or stored, with the archive's
// central directory.
std::string npzOfMember(const std::string& npy, bool deflated) {
  zip_source_t* bytes = zip_source_buffer_create(nullptr, 0, 0, nullptr);
  zip_source_keep(bytes);
  zip_t* archive = zip_open_from_source(bytes, ZIP_TRUNCATE, nullptr);
  zip_source_t* member = zip_source_buffer(archive, npy.data(), npy.size(), 0);
  const zip_int64_t index = zip_file_add(archive, "arr_0.npy", member, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(zip_set_file_compression(archive, 0, deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
  EXPECT_EQ(zip_close(archive), 0);
  zip_stat_t stat;
  EXPECT_EQ(zip_source_stat(bytes, &stat), 0);
  std::string zip(stat.size, '\0');
  EXPECT_EQ(zip_source_open(bytes), 0);
  EXPECT_EQ(zip_source_read(bytes, zip.data(), zip.size()), static_cast<zip_int64_t>(zip.size()));
  zip_source_close(bytes);
  zip_source_free(bytes);
  return zip;
}

std::string npzOf(const cv::Mat1f& array, bool deflated, const std::string& descr = "<f4") {
  return npzOfMember(npyOf(array, descr), deflated);
}

TEST(ReadTruthDisparity, ReadsEachFormatWithItsUnknownPixels) {
  ScratchDir folder;
  const std::string sixteen = folder.file("scene.png");
  ASSERT_TRUE(cv::imwrite(sixteen, cv::Mat1w((cv::Mat1w(1, 3) << 320, 0, 17))));
  const std::string eight = folder.file("aloe.png");
  ASSERT_TRUE(cv::imwrite(eight, cv::Mat1b((cv::Mat1b(1, 3) << 20, 0, 211))));
  const float inf = std::numeric_limits<float>::infinity();
  const cv::Mat1f array = (cv::Mat1f(1, 3) << 20.0f, inf, 59.5f);
  const std::string deflated = folder.write("moto.npz", npzOf(array, true));
  const std::string stored = folder.write("stored.npz", npzOf(array, false));
  // Rows bottom up: the file's second row is the image's first.
  std::string littlePfm = "Pf\n3 2\n-1.0\n";
  std::string bigPfm = "Pf\n3 2\n1.0\n";
  for (const float value : {0.0f, 0.0f, 0.0f, 20.0f, inf, 59.5f}) {
    const char* bytes = reinterpret_cast<const char*>(&value);
    littlePfm.append(bytes, 4);
    bigPfm += std::string{bytes[3], bytes[2], bytes[1], bytes[0]};
  }
  const std::string little = folder.write("disp0GT.pfm", littlePfm);
  const std::string big = folder.write("big.pfm", bigPfm);

  struct Case {
    std::string path;
    float first;
    float third;
  };
  const Case cases[] = {
      {sixteen, 20.0f, 17.0f / 16.0f}, {eight, 20.0f, 211.0f}, {deflated, 20.0f, 59.5f},
      {stored, 20.0f, 59.5f},          {little, 20.0f, 59.5f}, {big, 20.0f, 59.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TruthMap truth = readTruthDisparity(c.path);
    ASSERT_EQ(truth.error, "");
    ASSERT_EQ(truth.disparity.type(), CV_32FC1);
    ASSERT_EQ(truth.disparity.cols, 3);
    EXPECT_FLOAT_EQ(truth.disparity.at<float>(0, 0), c.first);
    EXPECT_TRUE(std::isnan(truth.disparity.at<float>(0, 1)));
    EXPECT_FLOAT_EQ(truth.disparity.at<float>(0, 2), c.third);
  }
}

TEST(ReadTruthDisparity, RefusesWhatIsNoTruthNamingTheFile) {
  ScratchDir folder;
  const std::string colour = folder.file("colour.png");
  ASSERT_TRUE(cv::imwrite(colour, cv::Mat3b(2, 2, cv::Vec3b(1, 2, 3))));
  std::string cut = npzOf(cv::Mat1f(4, 4, 1.0f), true);
  cut.resize(cut.size() - 20);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {folder.file("missing.png"), "no se puede leer como imagen"},
      {folder.file("missing.npz"), "no se puede leer"},
      {colour, "no es una imagen gris de 8 o 16 bits"},
      {folder.write("text.npz", "not a zip at all, just text"), "no es un archivo .npz"},
      {folder.write("cut.npz", cut), "danado o cortado"},
      {folder.write("ints.npz", npzOf(cv::Mat1f(2, 2, 1.0f), false, "<i4")), "no es de float32"},
      {folder.write("text.pfm", "P5\n3 2\n255\n"), "no es un PFM"},
      {folder.write("colour.pfm", "PF\n1 1\n-1.0\n" + std::string(12, '\0')), "tres canales"},
      {folder.write("cut.pfm", "Pf\n3 2\n-1.0\n" + std::string(20, '\0')), "no cabe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TruthMap truth = readTruthDisparity(c.path);
    EXPECT_TRUE(truth.disparity.empty());
    EXPECT_EQ(truth.error.rfind("ERROR en --truth " + c.path + ": ", 0), 0u) << truth.error;
    EXPECT_NE(truth.error.find(c.reason), std::string::npos) << truth.error;
    EXPECT_NE(truth.error.find("se acepta un PNG de 16 bits"), std::string::npos);
  }
}

// A .npy member with the given header dict (padded with spaces as numpy pads it) and array bytes.
std::string npyWithHeader(std::string header, const std::string& array) {
  header.resize(std::max<std::size_t>(header.size(), 117), ' ');
  header += '\n';
  std::string npy = std::string("\x93NUMPY\x01\x00", 8);
  npy += static_cast<char>(header.size() & 0xff);
  npy += static_cast<char>(header.size() >> 8);
  return npy + header + array;
}

// Headers that once overflowed the stack (std::regex recursed once per character of a run of
// digits or spaces), a shape beyond 64 bits that escaped as an exception, and arrays that a small
// archive declares: each is read or refused, and an archive is inflated no further than its array.
TEST(ReadTruthDisparity, ReadsOrRefusesEveryHeaderAndShape) {
  const std::string fourFloats(16, '\0');
  const std::string head = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
  struct Case {
    std::string name;
    std::string npy;
    std::string reason;  // "" read
  };
  const Case cases[] = {
      {"a run of 3000 digits", npyWithHeader(head + std::string(3000, '9') + ", 2), }", ""),
       "su forma (shape) tiene un numero que no cabe en 64 bits: 9999"},
      {"a run of 3000 spaces",
       npyWithHeader(head + std::string(3000, ' ') + "2, 2), }", fourFloats), ""},
      {"a side of 2^64", npyWithHeader(head + "18446744073709551616, 1), }", ""),
       "no cabe en 64 bits: 18446744073709551616"},
      {"a side of 2^64 - 1", npyWithHeader(head + "18446744073709551615, 1), }", ""),
       "el array de 18446744073709551615x1 no vale"},
      {"more pixels than accepted", npyWithHeader(head + "20000, 20000), }", ""),
       "el array de 20000x20000 no vale: se aceptan hasta 100000 por lado y 100000000 pixeles"},
      {"an array the archive cannot hold", npyWithHeader(head + "5000, 5000), }", fourFloats),
       "el array de 5000x5000 no cabe en el archivo"},
      {"three dimensions", npyWithHeader(head + "2, 2, 1), }", fourFloats),
       "no es de float32 o float64 en dos dimensiones"},
      // 64 MB of zeros after the array, deflated to 64 kB: the 16 bytes of the array are read.
      {"a member inflating far past its array",
       npyWithHeader(head + "2, 2), }", fourFloats + std::string(64 << 20, '\0')), ""},
  };
  ScratchDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TruthMap truth = readTruthDisparity(folder.write("t.npz", npzOfMember(c.npy, true)));
    if (c.reason.empty()) {
      EXPECT_EQ(truth.error, "");
      EXPECT_EQ(truth.disparity.size(), cv::Size(2, 2));
    } else {
      EXPECT_TRUE(truth.disparity.empty());
      EXPECT_NE(truth.error.find(c.reason), std::string::npos) << truth.error;
    }
  }
}

// The motorcycle's truth as Debian's python3-skimage ships it, when it is installed.
TEST(ReadTruthDisparity, ReadsTheMotorcycleArchiveAsShipped) {
  const std::string path = "/usr/lib/python3/dist-packages/skimage/data/motorcycle_disp.npz";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is not installed";
  }
  const TruthMap truth = readTruthDisparity(path);
  ASSERT_EQ(truth.error, "");
  EXPECT_EQ(truth.disparity.size(), cv::Size(741, 500));
  const cv::Mat known = truth.disparity == truth.disparity;  // NaN is unequal to itself
  EXPECT_EQ(cv::countNonZero(known), 741 * 500 - 27226);
  double lowest = 0.0;
  double highest = 0.0;
  cv::minMaxLoc(truth.disparity, &lowest, &highest, nullptr, nullptr, known);
  EXPECT_NEAR(lowest, 7.19, 0.01);
  EXPECT_NEAR(highest, 59.91, 0.01);
}

}  // namespace

}  // namespace stereo
