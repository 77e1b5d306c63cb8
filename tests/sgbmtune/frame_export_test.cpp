// sgbmtune's export of a frame into a folder: its numbering never lands on an older file, and its
// three files are there together or not at all, also when the disk fills up half-way.

#include "sgbmtune/frame_export.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "in_child.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Every entry of the folder with its size and a hash of its content (short enough to print).
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string bytes = e2e::readFile(entry.path().string());
    contents[entry.path().filename().string()] =
        std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
  }
  return contents;
}

// A 64x48 frame whose usable pixels are those of the mask, 1500 mm away.
struct Frame {
  cv::Mat disp;
  cv::Mat Q;
  cv::Mat left;
};

Frame frameOf(const cv::Mat& usableMask, const cv::Mat& left) {
  Frame frame;
  frame.disp = cv::Mat(usableMask.size(), CV_16SC1, cv::Scalar(-16));
  frame.disp.setTo(20 * 16, usableMask);
  frame.Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -32, 0, 1, 0, -24, 0, 0, 0, 500, 0, 0, 1.0 / 60, 0);
  frame.left = left;
  return frame;
}

Frame smallFrame() {
  cv::Mat mask(48, 64, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(10, 10, 4, 4)).setTo(255);
  return frameOf(mask, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 200, 90)));
}

ExportResult exportOf(const std::string& folder, const Frame& frame) {
  return exportFrame(folder, frame.disp, 0, frame.Q, frame.left);
}

struct NumberingCase {
  const char* name;
  std::vector<std::string> present;  // files already in the folder
  const char* number;                // of the export written, or nullptr when refused
};

void PrintTo(const NumberingCase& c, std::ostream* out) {
  *out << c.name;
}

class ExportNumbering : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(ExportNumbering, GoesOnAfterTheHighestAndRefusesPastTheLast) {
  const NumberingCase& c = GetParam();
  e2e::TempDir folder;
  for (const std::string& name : c.present) {
    std::ofstream(folder.path() + "/" + name) << "older " << name;
  }
  const auto before = contentsOf(folder.path());

  const ExportResult result = exportOf(folder.path(), smallFrame());

  std::map<std::string, std::string> after = contentsOf(folder.path());
  if (c.number == nullptr) {
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.message, "ERROR: no se exporta en " + folder.path() +
                                  ": ya tiene el numero 999999999, el ultimo que se da; se "
                                  "acepta otra carpeta");
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_TRUE(result.written) << result.message;
  const std::string number = c.number;
  const ExportNames names = exportNames(folder.path(), std::stoll(number));
  EXPECT_EQ(fs::path(names.cloud).filename().string(), "nube_" + number + ".ply");
  for (const std::string& path : {names.cloud, names.depth, names.left}) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(before.count(name), 0u) << name << " was there before";
    EXPECT_EQ(after.erase(name), 1u) << name << " was not written";
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportNumbering,
    ::testing::Values(
        NumberingCase{"AnEmptyFolder", {}, "0000"},
        NumberingCase{"AfterAnyOfTheThreeNames",
                      {"nube_0002.ply", "profundidad_0006.png", "notas_0100.png"},
                      "0007"},
        NumberingCase{"LeadingZerosReadAsTheNumber", {"izquierda_00000000000041.png"}, "0042"},
        NumberingCase{"TheLastNumber", {"nube_999999998.ply"}, "999999999"},
        NumberingCase{"PastTheLastNumber", {"nube_999999999.ply"}, nullptr},
        NumberingCase{"ANumberLongerThanOurs", {"profundidad_1000000000.png"}, nullptr},
        NumberingCase{
            "ANumberTooLongToRead", {"nube_123456789012345678901234567890.ply"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs body in a child process under a limit on the size of any file it writes (with the
// signal at the limit ignored, the write fails as on a full disk); returns its message.
std::string underFileSizeLimit(rlim_t bytes, const std::function<std::string()>& body) {
  return e2e::inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return body();
  });
}

struct FullDiskCase {
  const char* name;
  std::function<Frame()> frame;
  const char* failedFile;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
  *out << c.name;
}

class ExportOnAFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

constexpr rlim_t kFileSizeLimit = 100000;

TEST_P(ExportOnAFullDisk, LeavesNoneOfTheSetAndKeepsTheOlderOnes) {
  e2e::TempDir folder;
  ASSERT_TRUE(exportOf(folder.path(), smallFrame()).written);
  const auto before = contentsOf(folder.path());

  const std::string message = underFileSizeLimit(
      kFileSizeLimit, [&] { return exportOf(folder.path(), GetParam().frame()).message; });

  EXPECT_EQ(message, "ERROR al escribir " + folder.path() + "/" + GetParam().failedFile +
                         ": el fichero supera el tamano que admite el sistema; no se exporta "
                         "nada");
  EXPECT_EQ(contentsOf(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportOnAFullDisk,
    ::testing::Values(
        // 300 x 300 usable points of 15 bytes: the first file of the set does not fit.
        FullDiskCase{"TheCloud",
                     [] {
                       return frameOf(cv::Mat(300, 300, CV_8UC1, cv::Scalar(255)),
                                      cv::Mat(300, 300, CV_8UC3, cv::Scalar(1, 2, 3)));
                     },
                     "nube_0001.ply"},
        // A left image of noise does not compress: the last file of the set does not fit.
        FullDiskCase{"TheLeftImage",
                     [] {
                       cv::Mat noise(240, 320, CV_8UC3);
                       cv::randu(noise, 0, 256);
                       cv::Mat mask(240, 320, CV_8UC1, cv::Scalar(0));
                       mask(cv::Rect(0, 0, 8, 8)).setTo(255);
                       return frameOf(mask, noise);
                     },
                     "izquierda_0001.png"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
