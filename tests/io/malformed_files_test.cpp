// Malformed files against every reader of an input file. OpenCV 4.6's storage reader crashes on
// some of these (an 8-byte "<?xml n="), throws from operator[] on others (a top-level list), and
// every decoder waits for ever on a FIFO without a writer: each reader must refuse each of them
// in its one-line form, naming the file, and return.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "scratch.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/capture/cameras_file.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/file_hint.hpp"
#include "stereo/io/input_file.hpp"
#include "stereo/io/settings_file.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

struct Read {
  bool taken = false;
  std::string out;  // what the reader printed, or the refusal it returned
};

struct Reader {
  std::string name;
  std::string fileName;  // the extension tells some readers the format
  std::function<bool(const std::string&)> read;
};

template <typename Value>
Read printedBy(const std::function<bool(Value&)>& read) {
  Value value;
  std::ostringstream out;
  std::streambuf* const previous = std::cout.rdbuf(out.rdbuf());
  const bool taken = read(value);
  std::cout.rdbuf(previous);
  return {taken, out.str()};
}

std::vector<Reader> readers() {
  return {
      {"calibration", "Calibracion.yml",
       [](const std::string& path) {
         StereoCalibration calibration;
         return passed(loadCalibration(calibration, path));
       }},
      {"matcher settings", "ParametrosStereo.xml",
       [](const std::string& path) {
         StereoParams params;
         return loadStereoParams(params, path);
       }},
      {"colours", "ColorDetecta.xml",
       [](const std::string& path) {
         ColorFilter filter;
         return passed(loadColorFilter(filter, path));
       }},
      {"cameras", "Camaras.yml",
       [](const std::string& path) {
         CamerasFile cameras;
         return passed(loadCamerasFile(cameras, path));
       }},
      {"truth archive", "truth.npz",
       [](const std::string& path) {
         const TruthMap truth = readTruthDisparity(path);
         std::cout << truth.error << "\n";
         return truth.error.empty();
       }},
      {"truth image", "truth.png",
       [](const std::string& path) {
         const TruthMap truth = readTruthDisparity(path);
         std::cout << truth.error << "\n";
         return truth.error.empty();
       }},
  };
}

struct Malformed {
  std::string name;
  std::function<void(const std::string&)> make;  // puts it at the path
  std::string said;                              // in the refusal of every reader ("": any)
};

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<Malformed> malformedFiles() {
  return {
      {"8 bytes of an XML declaration", [](const std::string& p) { writeBytes(p, "<?xml n="); },
       ""},
      {"top-level sequence", [](const std::string& p) { writeBytes(p, "%YAML:1.0\n---\n- 5\n"); },
       ""},
      {"short YAML header and a dash", [](const std::string& p) { writeBytes(p, "%YAML:1.\n-"); },
       ""},
      // Found by fuzzing OpenCV's own reader: it parses these 32 bytes for ever.
      {"file the storage reader never ends",
       [](const std::string& p) { writeBytes(p, "%YAML:1.0\n---%YAML:1.0\n-\n--\nnuM:"); }, ""},
      // The keys of every reader, each a node of the wrong type: a list, a map, a number.
      {"keys holding nodes of the wrong type",
       [](const std::string& p) {
         writeBytes(p,
                    "%YAML:1.0\n---\nnumDisparity: [ 4 ]\nhH: { a: 1 }\nQ: 5\n"
                    "map_l1: [ 1 ]\nlayout: [ pair ]\n");
       },
       ""},
      {"FIFO with no writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "es una FIFO"},
      {"symbolic link in a loop", [](const std::string& p) { fs::create_symlink(p, p); },
       "enlaces en bucle"},
      {"symbolic link to nothing", [](const std::string& p) { fs::create_symlink(p + ".gone", p); },
       "que no existe"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, ""},
      // Sparse: 2 GiB of nothing on disk, beyond every storage reader's limit.
      {"huge file",
       [](const std::string& p) {
         writeBytes(p, "");
         fs::resize_file(p, std::uintmax_t{2} << 30);
       },
       ""},
  };
}

TEST(MalformedFiles, EveryReaderRefusesEachInOneLineNamingTheFile) {
  for (const Malformed& file : malformedFiles()) {
    for (const Reader& reader : readers()) {
      SCOPED_TRACE(file.name + " as the " + reader.name);
      const ScratchDir dir;
      const std::string path = dir.file(reader.fileName);
      file.make(path);
      const Read read = printedBy<std::string>([&](std::string&) { return reader.read(path); });
      EXPECT_FALSE(read.taken);
      std::istringstream lines(read.out);
      std::string first;
      std::getline(lines, first);
      EXPECT_EQ(first.rfind("ERROR", 0), 0u) << read.out;
      EXPECT_EQ(read.out.find("inesperado"), std::string::npos) << read.out;
      EXPECT_NE(read.out.find(path), std::string::npos) << read.out;
      EXPECT_NE(read.out.find(file.said), std::string::npos) << read.out;
      for (std::string line; std::getline(lines, line);) {
        // The hint, and after the calibration's hint whether the file is there.
        EXPECT_TRUE(line.empty() || line.rfind("Fichero buscado en ", 0) == 0 ||
                    line.rfind("El fichero existe pero no es ", 0) == 0)
            << read.out;
      }
    }
  }
}

// What each storage reader says of a file that is not a regular one, with what it accepts.
TEST(MalformedFiles, AStorageReaderSaysWhatTheFileIsAndWhatItAccepts) {
  const ScratchDir dir;
  const std::string fifo = dir.file("Camaras.yml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CamerasFile cameras;
  const Read read =
      printedBy<CamerasFile>([&](CamerasFile& c) { return passed(loadCamerasFile(c, fifo)); });
  EXPECT_EQ(read.out, "ERROR en el fichero de camaras " + fifo +
                          ": es una FIFO (tuberia con nombre), no un fichero normal; debe ser un "
                          "fichero YAML (empieza por %YAML:1.0 y ---)\n");
  const std::string huge = dir.file("ParametrosStereo.xml");
  writeBytes(huge, std::string(kSettingsMostBytes + 1, ' '));
  EXPECT_EQ(printedBy<StereoParams>([&](StereoParams& p) { return loadStereoParams(p, huge); }).out,
            "ERROR al leer " + huge + ": mide " + std::to_string(kSettingsMostBytes + 1) +
                " bytes y se aceptan hasta " + std::to_string(kSettingsMostBytes) +
                "; debe ser un fichero XML o YAML de OpenCV con los parametros del emparejador\n" +
                fileHint(huge, kStereoParamsMaker) + "\n");
}

// A read that OpenCV does not finish in time (here a 1 ms deadline on a 5 MB matrix; in the
// field a file that makes the reader loop) is ended and refused, and the reader waits no longer.
TEST(MalformedFiles, AStorageReadPastItsDeadlineIsEndedAndRefused) {
  const ScratchDir dir;
  const std::string path = dir.file("big.yml");
  {
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    storage << "m" << cv::Mat(1000, 1000, CV_32F, cv::Scalar(0.123456f));
  }
  EXPECT_EQ(storageProblem(path, std::chrono::seconds(60)), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(storageProblem(path, std::chrono::milliseconds(1)), "no termino de leerse en 1 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(MalformedFiles, AStorageWhoseTopLevelIsNotAMapIsSaidSo) {
  const ScratchDir dir;
  const std::string sequence = dir.write("seq.yml", "%YAML:1.0\n---\n- 5\n");
  EXPECT_EQ(storageProblem(sequence, std::chrono::seconds(60)),
            "no empieza por claves con sus valores (es una lista o un valor suelto)");
  const std::string crash = dir.write("crash.xml", "<?xml n=");
  EXPECT_NE(storageProblem(crash, std::chrono::seconds(60)), "");
  const std::string empty = dir.write("empty.yml", "%YAML:1.0\n---\n");
  EXPECT_EQ(storageProblem(empty, std::chrono::seconds(60)), "");
}

}  // namespace

}  // namespace stereo
