// What stereocalib does to the files around it when writing goes wrong: a full disk keeps the
// older calibration, a signal in the middle of the write leaves nothing behind, and an output
// that would land on one of its input images is refused before any work.

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "full_disk.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereocalib_runs.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using stereocalib_test::ImagePair;
using stereocalib_test::pairArguments;
using stereocalib_test::samplePairs;
using stereocalib_test::toolLaunch;

// Six sample pairs: enough for a calibration, quicker than all of them. The first six for the
// runs of the tests, the last six for the older calibration, so that the two files differ.
std::vector<std::string> sixPairs(bool last = false) {
  std::vector<ImagePair> pairs = samplePairs();
  if (last && pairs.size() > 6) {
    pairs.erase(pairs.begin(), pairs.end() - 6);
  }
  pairs.resize(std::min<std::size_t>(pairs.size(), 6));
  return pairArguments(pairs);
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string lastLine(const std::string& out) {
  const std::size_t end = out.size() > 1 ? out.rfind('\n', out.size() - 2) : std::string::npos;
  return end == std::string::npos ? out : out.substr(end + 1);
}

int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A calibration made once by the tool itself: what a failed run must leave as it was.
class OlderCalibration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<e2e::TempDir>();
    path = folder->path() + "/Calibracion.yml";
    const e2e::Completed run = stereocalib_test::runTool(
        {"--right-upright", "--square", "25", "--out", path}, sixPairs(true));
    made = run.status == 0;
    madeOutput = run.out;
    if (made) {
      bytes = e2e::readFile(path);
    }
  }
  static void TearDownTestSuite() { folder.reset(); }

  void SetUp() override {
    ASSERT_TRUE(made) << madeOutput;
    ASSERT_GT(bytes.size(), 5000000u);  // the maps make it about 10 MB
  }

  static std::unique_ptr<e2e::TempDir> folder;
  static std::string path;
  static bool made;
  static std::string madeOutput;
  static std::string bytes;
};

std::unique_ptr<e2e::TempDir> OlderCalibration::folder;
std::string OlderCalibration::path;
bool OlderCalibration::made = false;
std::string OlderCalibration::madeOutput;
std::string OlderCalibration::bytes;

// --- a full disk
// ----------------------------------------------------------------------------------

using e2e::SignalDisposition;
using e2e::SmallFileSystem;

// Two ways to run out of room: a file-size limit on the program (prlimit; with SIGXFSZ ignored
// write() fails with EFBIG), which works for any user, and a tmpfs with little room (root only).
struct FullDiskWay {
  const char* name;
  bool smallFileSystem;  // otherwise a file-size limit
  const char* reason;
};

void PrintTo(const FullDiskWay& way, std::ostream* out) {
  *out << way.name;
}

const FullDiskWay kFileSizeLimit{"FileSizeLimit", false,
                                 "el fichero supera el tamano que admite el sistema"};
const FullDiskWay kSmallFileSystem{"SmallFileSystem", true, "el disco esta lleno"};

class FullDisk : public OlderCalibration, public ::testing::WithParamInterface<FullDiskWay> {};

TEST_P(FullDisk, KeepsTheOlderCalibrationAndExitsWithFour) {
  const FullDiskWay& way = GetParam();
  e2e::TempDir root;
  const std::string data = root.path() + "/Data";
  std::unique_ptr<SmallFileSystem> small;
  if (way.smallFileSystem) {
    // Room for the older calibration and 3 MB more: a new one does not fit beside it.
    small = std::make_unique<SmallFileSystem>(data, bytes.size() + 3000000);
    if (!small->mounted()) {
      GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << small->error();
    }
  } else {
    fs::create_directories(data);
  }
  const std::string output = data + "/Calibracion.yml";
  std::ofstream(output, std::ios::binary) << bytes;
  // The picture fits and is placed first; it must be put back when the calibration fails.
  const std::string picture = data + "/Calibracion_rectificado.png";
  const std::string olderPicture = "the older check picture";
  std::ofstream(picture, std::ios::binary) << olderPicture;

  e2e::Launch launch =
      toolLaunch({"--right-upright", "--square", "25", "--out", output}, sixPairs());
  std::unique_ptr<SignalDisposition> fileSizeSignal;
  if (small == nullptr) {
    fileSizeSignal = std::make_unique<SignalDisposition>(SIGXFSZ, SIG_IGN);
    launch.args.insert(launch.args.begin(), {"--fsize=3000000", "--", launch.program});
    launch.program = "/usr/bin/prlimit";
  }
  const e2e::Completed run = e2e::run(launch, stereocalib_test::kRunSeconds);
  fileSizeSignal.reset();

  ASSERT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string lastLine = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  EXPECT_EQ(lastLine, "ERROR al escribir " + output + ": " + way.reason +
                          "; la calibracion anterior sigue intacta\n");
  EXPECT_EQ(run.out.find("ERROR"), run.out.rfind("ERROR")) << "more than one error line";
  EXPECT_TRUE(e2e::readFile(output) == bytes) << "the older calibration changed";
  EXPECT_EQ(e2e::readFile(picture), olderPicture) << "the older check picture changed";
  EXPECT_EQ(entriesOf(data),
            (std::vector<std::string>{"Calibracion.yml", "Calibracion_rectificado.png"}));
}

// A picture that cannot be written, here because its name is longer than a file name may be,
// while the calibration's own name is fine: nothing is placed, and the older calibration stays
// beside its own picture.
TEST_F(OlderCalibration, APictureThatCannotBeWrittenKeepsTheOlderCalibration) {
  e2e::TempDir root;
  const std::string output = root.path() + "/" + std::string(246, 'c') + ".yml";  // 250 bytes
  std::ofstream(output, std::ios::binary) << bytes;
  const e2e::Completed run =
      stereocalib_test::runTool({"--right-upright", "--square", "25", "--out", output}, sixPairs());
  ASSERT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(lastLine(run.out).find("ERROR al escribir " + root.path() + "/" +
                                   std::string(246, 'c') + "_rectificado.png: "),
            std::string::npos)
      << run.out;
  EXPECT_NE(lastLine(run.out).find("; la calibracion anterior sigue intacta"), std::string::npos)
      << run.out;
  EXPECT_TRUE(e2e::readFile(output) == bytes) << "the older calibration changed";
  EXPECT_EQ(entriesOf(root.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDisk, ::testing::Values(kFileSizeLimit, kSmallFileSystem),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a signal in the middle of the write
// ----------------------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  // After the row error is printed the maps are made, then the file; here that takes 0.5 to 1 s,
  // so the delays fall before, during and after the write.
  int delayMs;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class SignalDuringWrite : public OlderCalibration,
                          public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalDuringWrite, LeavesTheOlderOrTheNewCalibrationAndNothingElse) {
  const SignalCase& c = GetParam();
  // A test run in the background of a shell would pass SIGINT on ignored.
  const SignalDisposition interrupt(SIGINT, SIG_DFL);
  e2e::TempDir root;
  const std::string data = root.path() + "/Data";
  fs::create_directories(data);
  const std::string output = data + "/Calibracion.yml";
  std::ofstream(output, std::ios::binary) << bytes;

  e2e::Process tool(toolLaunch({"--right-upright", "--square", "25", "--out", output}, sixPairs()));
  ASSERT_TRUE(tool.waitForOutput("Error epipolar medio tras rectificar", 120.0)) << tool.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
  ::kill(tool.pid(), c.signal);
  const std::optional<int> status = tool.waitExit(60.0);
  ASSERT_TRUE(status.has_value());

  const bool ended = *status == 128 + c.signal;
  EXPECT_TRUE(ended || *status == 0) << "status " << *status << "\n" << tool.output();
  const std::string now = e2e::readFile(output);
  const bool older = now == bytes;
  std::cout << c.name << ": " << (ended ? "ended by the signal" : "finished first") << ", "
            << (older ? "older calibration in place" : "new calibration in place") << std::endl;
  if (!older) {
    StereoCalibration calibration;
    EXPECT_TRUE(loadCalibration(calibration, output)) << "a new calibration, but not whole";
  }
  for (const std::string& name : entriesOf(data)) {
    EXPECT_TRUE(name == "Calibracion.yml" || name == "Calibracion_rectificado.png")
        << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalDuringWrite,
                         ::testing::Values(SignalCase{"InterruptAtOnce", SIGINT, 0},
                                           SignalCase{"InterruptAfter500ms", SIGINT, 500},
                                           SignalCase{"InterruptAfter900ms", SIGINT, 900},
                                           SignalCase{"TerminateAfter250ms", SIGTERM, 250},
                                           SignalCase{"TerminateAfter700ms", SIGTERM, 700},
                                           SignalCase{"TerminateAfter1100ms", SIGTERM, 1100}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a kill in the middle of the write
// ------------------------------------------------------------

// SIGKILL cannot be held off: wherever it falls, the picture beside the calibration must be the
// calibration's own or none (the older picture beside the older calibration, the new one beside
// the new). Hidden leftovers of the write may stay; no visible file but these two.
class KillDuringWrite : public OlderCalibration, public ::testing::WithParamInterface<int> {};

TEST_P(KillDuringWrite, LeavesNoPictureBesideACalibrationItDoesNotBelongTo) {
  const int delayMs = GetParam();
  e2e::TempDir root;
  const std::string data = root.path() + "/Data";
  fs::create_directories(data);
  const std::string output = data + "/Calibracion.yml";
  const std::string picture = data + "/Calibracion_rectificado.png";
  const std::string olderPicture = "the older check picture";
  std::ofstream(output, std::ios::binary) << bytes;
  std::ofstream(picture, std::ios::binary) << olderPicture;

  e2e::Process tool(toolLaunch({"--right-upright", "--square", "25", "--out", output}, sixPairs()));
  ASSERT_TRUE(tool.waitForOutput("Error epipolar medio tras rectificar", 120.0)) << tool.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  ::kill(tool.pid(), SIGKILL);
  ASSERT_TRUE(tool.waitExit(60.0).has_value());

  const bool olderCalibration = e2e::readFile(output) == bytes;
  const bool hasPicture = fs::exists(picture);
  const bool pictureIsOlder = hasPicture && e2e::readFile(picture) == olderPicture;
  std::cout << "killed after " << delayMs << " ms: " << (olderCalibration ? "older" : "new")
            << " calibration, "
            << (!hasPicture ? "no picture" : (pictureIsOlder ? "older picture" : "new picture"))
            << std::endl;
  if (olderCalibration) {
    EXPECT_TRUE(!hasPicture || pictureIsOlder) << "a new picture beside the older calibration";
  } else {
    StereoCalibration calibration;
    EXPECT_TRUE(loadCalibration(calibration, output)) << "a new calibration, but not whole";
    EXPECT_FALSE(pictureIsOlder) << "the older picture beside the new calibration";
    if (hasPicture) {
      EXPECT_FALSE(cv::imread(picture).empty()) << "a new picture, but not whole";
    }
  }
  for (const std::string& name : entriesOf(data)) {
    EXPECT_TRUE(name == "Calibracion.yml" || name == "Calibracion_rectificado.png" ||
                name.rfind(".", 0) == 0)
        << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, KillDuringWrite, ::testing::Values(0, 60, 90, 120, 150, 240),
                         [](const auto& info) {
                           return "After" + std::to_string(info.param) + "ms";
                         });

// --- an output over an input
// ----------------------------------------------------------------------

// Copies of three sample pairs in a folder of their own, and the links a case makes.
struct OverInputCase {
  const char* name;
  std::function<void(const std::string& folder)> prepare;
  std::function<std::vector<std::string>(const std::string& folder)> outputAndImages;
  std::vector<std::string> messageParts;
};

void PrintTo(const OverInputCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> threeCopiedPairs(const std::string& folder) {
  return {folder + "/left1.jpg",  folder + "/right1.jpg", folder + "/left2.jpg",
          folder + "/right2.jpg", folder + "/left3.jpg",  folder + "/right3.jpg"};
}

class OutputOverAnInput : public ::testing::TestWithParam<OverInputCase> {};

TEST_P(OutputOverAnInput, IsRefusedBeforeAnyWorkAndTouchesNothing) {
  const OverInputCase& c = GetParam();
  e2e::TempDir folder;
  const std::vector<ImagePair> pairs = samplePairs();
  ASSERT_GE(pairs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    fs::copy_file(pairs[i].left, folder.path() + "/left" + std::to_string(i + 1) + ".jpg");
    fs::copy_file(pairs[i].right, folder.path() + "/right" + std::to_string(i + 1) + ".jpg");
  }
  fs::create_directory(folder.path() + "/sub");
  c.prepare(folder.path());
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& name : entriesOf(folder.path())) {
    before.emplace_back(name, e2e::readFile(folder.path() + "/" + name));
  }

  std::vector<std::string> args = {"--right-upright", "--square", "25", "--out"};
  const std::vector<std::string> rest = c.outputAndImages(folder.path());
  args.insert(args.end(), rest.begin(), rest.end());
  const e2e::Completed run = stereocalib_test::runTool(args, {});

  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_EQ(lineCount(run.out), 1) << run.out;
  EXPECT_EQ(run.out.rfind("ERROR en --out", 0), 0u) << run.out;
  for (const std::string& part : c.messageParts) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "'" << part << "' missing in " << run.out;
  }
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string& name : entriesOf(folder.path())) {
    after.emplace_back(name, e2e::readFile(folder.path() + "/" + name));
  }
  EXPECT_TRUE(after == before) << "the folder changed";
}

const auto kNothingToPrepare = [](const std::string&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverAnInput,
    ::testing::Values(OverInputCase{"OutNamesALeftImage",
                                    kNothingToPrepare,
                                    [](const std::string& f) {
                                      std::vector<std::string> args{f + "/left2.jpg"};
                                      const std::vector<std::string> images = threeCopiedPairs(f);
                                      args.insert(args.end(), images.begin(), images.end());
                                      return args;
                                    },
                                    {"es la imagen de entrada", "left2.jpg"}},
                      OverInputCase{"OutNamesARightImageByAnotherPath",
                                    kNothingToPrepare,
                                    [](const std::string& f) {
                                      std::vector<std::string> args{f + "/sub/../right3.jpg"};
                                      const std::vector<std::string> images = threeCopiedPairs(f);
                                      args.insert(args.end(), images.begin(), images.end());
                                      return args;
                                    },
                                    {"es la imagen de entrada", "right3.jpg"}},
                      OverInputCase{"OutIsASymbolicLinkToAnImage",
                                    [](const std::string& f) {
                                      fs::create_symlink(f + "/right1.jpg", f + "/Calibracion.yml");
                                    },
                                    [](const std::string& f) {
                                      std::vector<std::string> args{f + "/Calibracion.yml"};
                                      const std::vector<std::string> images = threeCopiedPairs(f);
                                      args.insert(args.end(), images.begin(), images.end());
                                      return args;
                                    },
                                    {"es la imagen de entrada", "right1.jpg"}},
                      OverInputCase{"OutIsAHardLinkOfAnImage",
                                    [](const std::string& f) {
                                      fs::create_hard_link(f + "/left1.jpg",
                                                           f + "/Calibracion.yml");
                                    },
                                    [](const std::string& f) {
                                      std::vector<std::string> args{f + "/Calibracion.yml"};
                                      const std::vector<std::string> images = threeCopiedPairs(f);
                                      args.insert(args.end(), images.begin(), images.end());
                                      return args;
                                    },
                                    {"es la imagen de entrada", "left1.jpg"}},
                      OverInputCase{"CheckPictureWouldBeAnImage",
                                    [](const std::string& f) {
                                      fs::copy_file(f + "/left1.jpg", f + "/cal_rectificado.png");
                                    },
                                    [](const std::string& f) -> std::vector<std::string> {
                                      return {f + "/cal.yml",    f + "/cal_rectificado.png",
                                              f + "/right1.jpg", f + "/left2.jpg",
                                              f + "/right2.jpg", f + "/left3.jpg",
                                              f + "/right3.jpg"};
                                    },
                                    {"imagen de comprobacion", "cal_rectificado.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace stereo
