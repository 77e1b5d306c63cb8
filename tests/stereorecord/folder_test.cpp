// stereorecord's folder: refused without a change when it holds anything it could overwrite or
// cannot continue, and left complete when writing fails on the way.

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "recording_checks.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kNoOverwrite =
    "stereorecord no sobrescribe nada: use una carpeta nueva o vacia, o --append para continuar "
    "la grabacion que tenga\n";

// Flat images compress to a few kB; noise does not compress at all (about 900 kB).
cv::Mat flatFrame(int shade) {
  return cv::Mat(480, 640, CV_8UC3, cv::Scalar(20 * shade, 100, 255 - 20 * shade));
}

cv::Mat noiseFrame() {
  cv::Mat noise(480, 640, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  return noise;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder that looks like a recording: the given left and right numbers and frames.csv rows.
void makeRecording(const std::string& folder, const std::vector<int>& lefts,
                   const std::vector<int>& rights, const std::vector<int>& rows) {
  fs::create_directories(folder);
  char name[64];
  for (const int i : lefts) {
    std::snprintf(name, sizeof(name), "/left_%04d.png", i);
    cv::imwrite(folder + name, flatFrame(i));
  }
  for (const int i : rights) {
    std::snprintf(name, sizeof(name), "/right_%04d.png", i);
    cv::imwrite(folder + name, flatFrame(i));
  }
  std::string csv = "index,t_left_ms,t_right_ms,skew_ms\n";
  for (const int i : rows) {
    csv += std::to_string(i) + ",1.000,2.000,1.000\n";
  }
  writeText(folder + "/frames.csv", csv);
}

class RecordingFolder : public ::testing::Test {
 protected:
  RecordingFolder() {
    for (int i = 0; i < 3; ++i) {
      source.add(flatFrame(i), flatFrame(i + 5));
    }
  }
  rectest::Cameras sourceCameras() const { return {source.leftPattern(), source.rightPattern()}; }

  e2e::TempDir scratch;
  rectest::MadeRecording source;
};

TEST_F(RecordingFolder, RefusesAFolderItCouldOverwriteAndLeavesItAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> options;
    std::function<std::string(const std::string&)> message;
  };
  const std::vector<Case> cases = {
      {"a folder holding a file",
       [](const std::string& dir) {
         fs::create_directories(dir);
         writeText(dir + "/notas.txt", "camara izquierda sucia");
       },
       {},
       [](const std::string& dir) {
         return "ERROR: la carpeta " + dir + " ya tiene ficheros (notas.txt); " + kNoOverwrite;
       }},
      {"a recording, without --append",
       [](const std::string& dir) {
         makeRecording(dir, {0, 1}, {0, 1}, {0, 1});
       },
       {},
       [](const std::string& dir) {
         return "ERROR: la carpeta " + dir + " ya tiene ficheros (frames.csv, ...); " +
                kNoOverwrite;
       }},
      {"a file instead of a folder",
       [](const std::string& dir) { writeText(dir, "no soy una carpeta"); },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: " + dir + " no es una carpeta; " + kNoOverwrite;
       }},
      {"a link to a folder that is gone",
       [](const std::string& dir) { fs::create_directory_symlink(dir + "-borrada", dir); },
       {},
       [](const std::string& dir) {
         return "ERROR: " + dir + " es un enlace simbolico a " + dir +
                "-borrada, que no existe; se acepta una carpeta que exista o un nombre nuevo\n";
       }},
      {"--append on a recording with a gap",
       [](const std::string& dir) {
         makeRecording(dir, {0, 2}, {0, 2}, {0, 1, 2});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/left_0001.png y hay pares hasta el 2; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
      {"--append on a recording missing its last right image",
       [](const std::string& dir) {
         makeRecording(dir, {0, 1}, {0}, {0, 1});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/right_0001.png y hay pares hasta el 1; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
      {"--append on images without frames.csv",
       [](const std::string& dir) {
         makeRecording(dir, {0}, {0}, {});
         fs::remove(dir + "/frames.csv");
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/frames.csv\n";
       }},
      {"--append on a frames.csv that lists other pairs",
       [](const std::string& dir) {
         makeRecording(dir, {0, 1}, {0, 1}, {0});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": " + dir +
                "/frames.csv no lista exactamente los pares 0 a 1 de sus imagenes, con la "
                "cabecera index,t_left_ms,t_right_ms,skew_ms\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data());
    c.prepare(dir);
    const auto before = rectest::folderContents(scratch.path());
    const auto insideBefore =
        fs::is_directory(dir) ? rectest::folderContents(dir) : std::map<std::string, std::string>{};
    std::vector<std::string> args = {dir, "--no-window", "--frames", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 3);
    EXPECT_EQ(done.out, c.message(dir));
    EXPECT_EQ(rectest::folderContents(scratch.path()), before);
    if (fs::is_directory(dir)) {
      EXPECT_EQ(rectest::folderContents(dir), insideBefore);
    }
  }
}

TEST_F(RecordingFolder, AnEmptyFolderOrAnAppendToNothingStartsAtZero) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"an empty folder", [](const std::string& dir) { fs::create_directories(dir); }, {}},
      {"a folder to be made, parents too", [](const std::string&) {}, {}},
      {"--append on a folder without a recording",
       [](const std::string& dir) {
         fs::create_directories(dir);
         writeText(dir + "/notas.txt", "toma 1");
       },
       {"--append"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data()) + "/rec";
    c.prepare(dir);
    std::vector<std::string> args = {dir, "--no-window", "--frames", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);
    ASSERT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("2 pares escritos en " + dir + " (left_0000.png a left_0001.png)"),
              std::string::npos)
        << done.out;
    EXPECT_EQ(rectest::readFramesCsv(dir).size(), 2u);
  }
}

TEST_F(RecordingFolder, AFolderThatCannotBeMadeIsNamedBeforeAnyCameraOpens) {
  writeText(scratch.path() + "/fichero", "x");
  const std::string dir = scratch.path() + "/fichero/rec";
  const e2e::Completed done =
      e2e::run(rectest::recorder({dir, "--no-window", "--frames", "2"}, sourceCameras()), 60);
  ASSERT_TRUE(done.status.has_value());
  EXPECT_EQ(*done.status, 4);
  EXPECT_EQ(done.out, "ERROR al crear la carpeta " + dir +
                          ": una parte de la ruta es un fichero, no una carpeta; se acepta una "
                          "carpeta donde se pueda escribir\n");
  EXPECT_EQ(e2e::readFile(scratch.path() + "/fichero"), "x");
}

// The recorder under a limit on the size of any file it writes (as a full disk, the write that
// crosses it fails), with the signal that would end it at the limit ignored.
e2e::Launch limitedRecorder(const std::vector<std::string>& args, const rectest::Cameras& cameras,
                            long maxFileBytes) {
  e2e::Launch launch = rectest::recorder(args, cameras);
  std::vector<std::string> command = {"-c", "trap '' XFSZ; exec prlimit --fsize=" +
                                                std::to_string(maxFileBytes) + " \"$0\" \"$@\""};
  command.push_back(launch.program);
  command.insert(command.end(), launch.args.begin(), launch.args.end());
  launch.program = "/bin/sh";
  launch.args = command;
  return launch;
}

TEST_F(RecordingFolder, AWriteThatFailsStopsWithOneLineAndKeepsTheCompletePairs) {
  struct Case {
    const char* name;
    int bigPair;
    bool bigLeft;
    bool bigRight;
    std::string failedFile;  // regular expression
  };
  const std::vector<Case> cases = {
      {"left image of the fourth pair", 3, true, false, "left_0003\\.png"},
      {"right image of the fourth pair", 3, false, true, "right_0003\\.png"},
      {"both images of the first pair", 0, true, true, "(left|right)_0000\\.png"},
  };
  constexpr long kLimitBytes = 200000;
  constexpr int kFrames = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rectest::MadeRecording scene;
    std::vector<cv::Mat> lefts;
    std::vector<cv::Mat> rights;
    for (int i = 0; i < kFrames; ++i) {
      lefts.push_back(i == c.bigPair && c.bigLeft ? noiseFrame() : flatFrame(i));
      rights.push_back(i == c.bigPair && c.bigRight ? noiseFrame() : flatFrame(i + 1));
      scene.add(lefts.back(), rights.back());
    }
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data());
    // Looping, so that the replay cannot run out before the failed write is seen.
    const rectest::Cameras looping{scene.leftPattern(), scene.rightPattern(), true};
    const e2e::Completed done =
        e2e::run(limitedRecorder({dir, "--no-window"}, looping, kLimitBytes), 120);
    ASSERT_TRUE(done.status.has_value()) << done.out;
    EXPECT_EQ(*done.status, 4) << done.out;
    const std::vector<std::string> lines = rectest::lines(done.out);
    ASSERT_GE(lines.size(), 3u) << done.out;
    EXPECT_EQ(lines[0], "Grabando en " + dir);
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex("ERROR al escribir " + dir + "/" + c.failedFile +
                                            ": el fichero supera el tamano que admite el sistema")))
        << lines[1];
    const auto summary = rectest::parseSummary(done.out);
    ASSERT_TRUE(summary.has_value()) << done.out;
    EXPECT_EQ(summary->written, c.bigPair);
    EXPECT_NE(lines[2].find("sin escribir por el error"), std::string::npos) << lines[2];
    EXPECT_EQ(lines.size(), c.bigPair > 0 ? 4u : 3u) << done.out;  // the replay command

    // Only the complete pairs and their list: no half-written image, no pair past the failed
    // one, no temporary.
    std::set<std::string> expected = {"frames.csv"};
    for (int i = 0; i < c.bigPair; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "left_%04d.png", i);
      expected.insert(name);
      std::snprintf(name, sizeof(name), "right_%04d.png", i);
      expected.insert(name);
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(dir + "/left_%04d.png", i), lefts[i]));
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(dir + "/right_%04d.png", i), rights[i]));
    }
    std::set<std::string> present;
    for (const auto& entry : rectest::folderContents(dir)) {
      present.insert(entry.first);
    }
    EXPECT_EQ(present, expected);
    const std::vector<rectest::FramesRow> rows = rectest::readFramesCsv(dir);
    ASSERT_EQ(static_cast<int>(rows.size()), c.bigPair);
    for (int i = 0; i < c.bigPair; ++i) {
      EXPECT_EQ(rows[i].index, i);
    }
  }
}

}  // namespace
