// Where scenegen writes: never into a user's folder unless told to (--force), always into its own
// again; and when the disk fills, it names the file and the reason and leaves no file half
// written.

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "full_disk.hpp"
#include "scenegen_runs.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using scenegen_test::runScenegen;

// Every file below a folder with its content and time of last change, and every folder.
struct Snapshot {
  std::map<std::string, std::string> contents;
  std::map<std::string, fs::file_time_type> times;
  bool operator==(const Snapshot& other) const {
    return contents == other.contents && times == other.times;
  }
};

Snapshot snapshotOf(const std::string& folder) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    snapshot.times[name] = entry.last_write_time();
    snapshot.contents[name] = entry.is_regular_file() ? e2e::readFile(entry.path()) : "<folder>";
  }
  return snapshot;
}

std::vector<std::string> namesOf(const Snapshot& snapshot) {
  std::vector<std::string> names;
  for (const auto& [name, content] : snapshot.contents) {
    names.push_back(name);
  }
  return names;
}

int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// --- whose folder
// ---------------------------------------------------------------------------------

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A user's folder: a calibration of their own and a recording of their own.
void userFolder(const std::string& dir) {
  writeText(dir + "/Data/Calibracion.yml", "%YAML:1.0\n---\nmine: 1\n");
  writeText(dir + "/Data/notas.txt", "notes\n");
  writeText(dir + "/rec/left_0000.png", "my recording");
  writeText(dir + "/rec/right_0000.png", "my recording");
}

struct FolderCase {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  std::vector<std::string> args;  // after --out DIR
  int status;
  const char* refusal = nullptr;  // what follows "ERROR en --out: DIR" when not a user's folder
};

void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

class OutputFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolder, IsUsedOnlyWhenItIsNewEmptyOwnOrForced) {
  const FolderCase& c = GetParam();
  e2e::TempDir root;
  const std::string dir = root.path() + "/sample";
  fs::create_directory(dir);
  c.prepare(dir);
  if (c.refusal != nullptr) {
    // dir is no folder here: the names beside it show whether anything was made.
    const auto names = [&root] {
      std::set<std::string> found;
      for (const auto& entry : fs::directory_iterator(root.path())) {
        found.insert(entry.path().filename().string());
      }
      return found;
    };
    const std::set<std::string> namesBefore = names();
    std::vector<std::string> args = {"--out", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Completed run = runScenegen(args);
    ASSERT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lineCount(run.out), 1) << run.out;
    EXPECT_EQ(run.out.rfind("ERROR en --out: " + dir + c.refusal, 0), 0u) << run.out;
    EXPECT_EQ(names(), namesBefore);
    return;
  }
  const Snapshot before = snapshotOf(dir);

  std::vector<std::string> args = {"--out", dir};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const e2e::Completed run = runScenegen(args);
  ASSERT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lineCount(run.out), 1) << run.out;
  if (c.status == 2) {
    EXPECT_EQ(run.out.rfind("ERROR en --out: la carpeta " + dir, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("--force"), std::string::npos) << run.out;
    EXPECT_TRUE(snapshotOf(dir) == before) << "the refused folder changed";
    return;
  }
  EXPECT_TRUE(fs::exists(dir + "/.scenegen"));
  EXPECT_TRUE(fs::exists(dir + "/camera_truth.yml"));
  EXPECT_TRUE(fs::exists(dir + "/rec/left_0000.png"));
}

const std::vector<std::string> kOneBoardView = {"--chessboard", "--frames", "1"};

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolder,
    ::testing::Values(
        FolderCase{"UsersDataAndRecordingRefused", userFolder, kOneBoardView, 2},
        FolderCase{"AnyFileRefused",
                   [](const std::string& dir) { writeText(dir + "/notas.txt", "x"); },
                   kOneBoardView, 2},
        FolderCase{"AnEmptyFolderInsideRefused",
                   [](const std::string& dir) { fs::create_directory(dir + "/Data"); },
                   kOneBoardView, 2},
        FolderCase{"AFileRefused",
                   [](const std::string& dir) {
                     fs::remove(dir);
                     writeText(dir, "x");
                   },
                   kOneBoardView, 2, " es un fichero, no una carpeta"},
        FolderCase{"ALinkToNothingRefused",
                   [](const std::string& dir) {
                     fs::remove(dir);
                     fs::create_directory_symlink(dir + "_borrada", dir);
                   },
                   kOneBoardView, 2, " es un enlace simbolico a "},
        FolderCase{"EmptyFolderUsed", [](const std::string&) {}, kOneBoardView, 0},
        FolderCase{"OwnFolderUsedAgain",
                   [](const std::string& dir) {
                     const e2e::Completed first = runScenegen({"--out", dir, "--frames", "1"});
                     ASSERT_EQ(first.status, 0) << first.out;
                   },
                   kOneBoardView, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --force writes into a user's folder: what scenegen writes replaces theirs, the rest stays.
TEST(OutputFolder, ForceWritesIntoAUsersFolder) {
  e2e::TempDir root;
  const std::string dir = root.path() + "/sample";
  userFolder(dir);
  const e2e::Completed run = runScenegen({"--out", dir, "--frames", "1", "--force"});
  ASSERT_EQ(run.status, 0) << run.out;
  StereoCalibration calibration;
  EXPECT_TRUE(loadCalibration(calibration, dir + "/Data/Calibracion.yml"));
  EXPECT_EQ(e2e::readFile(dir + "/Data/notas.txt"), "notes\n");
  EXPECT_EQ(scenegen_test::countFiles(dir + "/rec"), 2);
  EXPECT_NE(e2e::readFile(dir + "/rec/left_0000.png"), "my recording");
  // Marked now: the next run needs no --force.
  EXPECT_EQ(runScenegen({"--out", dir, "--frames", "1"}).status, 0);
}

// --- a full disk
// ----------------------------------------------------------------------------------

using e2e::SignalDisposition;
using e2e::SmallFileSystem;

// A truth map that cannot be written: the scene keeps neither its recording nor any truth, and
// the line names the map.
TEST(TruthMaps, AMapThatCannotBeWrittenTakesTheRecordingWithIt) {
  struct Case {
    const char* name;
    const char* blocker;  // below the folder: what stands in the way
    bool blockerIsFolder;
    const char* message;
  };
  const Case cases[] = {
      {"a later frame's map", "truth/disparity_0001.png", true,
       "ERROR al escribir .*/truth/disparity_0001\\.png: .*; se borran los mapas de verdad ya "
       "escritos y la grabacion\n"},
      {"the maps' folder", "truth", false,
       "ERROR al crear la carpeta .*/truth: hace falta una ruta donde se pueda escribir; se borra "
       "la grabacion\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir root;
    const std::string dir = root.path() + "/sample";
    if (c.blockerIsFolder) {
      fs::create_directories(dir + "/" + c.blocker);
    } else {
      fs::create_directories(dir);
      std::ofstream(dir + "/" + c.blocker) << "a file";
    }
    const e2e::Completed run = runScenegen({"--out", dir, "--frames", "2", "--force"});
    ASSERT_EQ(run.status, 4) << run.out;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.message))) << run.out;
    EXPECT_EQ(scenegen_test::countFiles(dir + "/rec"), 0);
    EXPECT_FALSE(fs::exists(dir + "/truth.csv"));
    EXPECT_FALSE(fs::exists(dir + "/truth/disparity_0000.png"));
  }
}

// How the room runs out, and what scenegen must say.
struct FullDiskCase {
  const char* name;
  std::size_t fileSizeLimit;   // bytes per file (prlimit), 0 for none
  std::size_t fileSystemSize;  // bytes of a tmpfs mounted on the folder, 0 for none
  bool earlierRun;             // a complete scene of one frame is there first
  int frames;
  const char* failingFile;  // regex, below the folder
  const char* reason;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
  *out << c.name;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, NamesTheFileAndTheReasonAndLeavesNoFileHalfWritten) {
  const FullDiskCase& c = GetParam();
  e2e::TempDir root;
  const std::string dir = root.path() + "/sample";
  std::unique_ptr<SmallFileSystem> small;
  if (c.fileSystemSize > 0) {
    small = std::make_unique<SmallFileSystem>(dir, c.fileSystemSize);
    if (!small->mounted()) {
      GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << small->error();
    }
  }
  fs::create_directories(dir);
  if (c.earlierRun) {
    const e2e::Completed first = runScenegen({"--out", dir, "--frames", "1"});
    ASSERT_EQ(first.status, 0) << first.out;
  }
  const Snapshot before = snapshotOf(dir);

  std::vector<std::string> args = {"--out", dir, "--frames", std::to_string(c.frames)};
  std::unique_ptr<SignalDisposition> fileSizeSignal;
  if (c.fileSizeLimit > 0) {
    fileSizeSignal = std::make_unique<SignalDisposition>(SIGXFSZ, SIG_IGN);
    args.insert(args.begin(),
                {"--fsize=" + std::to_string(c.fileSizeLimit), "--", e2e::binPath("scenegen")});
  }
  e2e::Launch launch;
  launch.program = c.fileSizeLimit > 0 ? std::string("/usr/bin/prlimit") : e2e::binPath("scenegen");
  launch.args = args;
  const e2e::Completed run = e2e::run(launch, 240.0);
  fileSizeSignal.reset();

  ASSERT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(lineCount(run.out), 1) << run.out;
  const std::regex message("ERROR al escribir " + dir + "/(" + c.failingFile + "): " + c.reason +
                           "(; .*)?\n");
  EXPECT_TRUE(std::regex_match(run.out, message)) << run.out;

  const Snapshot after = snapshotOf(dir);
  if (c.earlierRun) {
    // Files are rewritten with the same content before the one that fails; none may differ.
    EXPECT_TRUE(after.contents == before.contents) << "the earlier scene changed";
  }
  for (const auto& [name, content] : after.contents) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind";
  }
  // What is there is whole: the configuration loads, and no frame or truth of a broken run.
  if (after.contents.count("Data/Calibracion.yml") > 0) {
    StereoCalibration calibration;
    EXPECT_TRUE(loadCalibration(calibration, dir + "/Data/Calibracion.yml"));
  }
  if (after.contents.count("Data/ParametrosStereo.xml") > 0) {
    StereoParams params;
    ASSERT_TRUE(loadStereoParams(params, dir + "/Data/ParametrosStereo.xml"));
    EXPECT_EQ(params.numDisparity, 4);
  }
  if (after.contents.count("Data/ColorDetecta.xml") > 0) {
    ColorFilter filter;
    ASSERT_TRUE(loadColorFilter(filter, dir + "/Data/ColorDetecta.xml"));
    EXPECT_TRUE(filter.modeHSV);
  }
  if (!c.earlierRun) {
    EXPECT_EQ(scenegen_test::countFiles(dir + "/rec"), 0)
        << ::testing::PrintToString(namesOf(after));
    EXPECT_EQ(after.contents.count("truth.csv"), 0u);
  }
}

constexpr std::size_t kMegabyte = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(
        // The calibration's maps make it about 10 MB, more than the limit.
        FullDiskCase{"CalibrationBeyondAFileSizeLimit", 2 * kMegabyte, 0, false, 2,
                     "Data/Calibracion\\.yml", "el fichero supera el tamano que admite el sistema"},
        // The configuration fits, then the disk fills with the first frames.
        FullDiskCase{"DiskFillsDuringTheRecording", 0, 13 * kMegabyte, false, 6,
                     "rec/(left|right)_\\d{4}\\.png", "el disco esta lleno"},
        // A new calibration does not fit beside the earlier one: the earlier scene stays whole.
        FullDiskCase{"NoRoomForANewCalibrationBesideTheEarlierOne", 0, 16 * kMegabyte, true, 1,
                     "Data/Calibracion\\.yml", "el disco esta lleno"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
