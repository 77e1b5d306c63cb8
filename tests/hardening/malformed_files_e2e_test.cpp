// Malformed input files given to the programs headless: each program refuses the file in one
// line that names it, with the status it gives an unusable file (255 for the measuring programs'
// ../Data files, 3 for the tools), instead of ending by a signal, hanging on a FIFO or escaping
// as "ERROR inesperado".

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

using Make = std::function<void(const std::string&)>;

// Removing first means the bytes go into a new file. A path that does not exist yet, such as
// Data/Camaras.yml, is fine too: fs::remove then just returns false.
void replaceWith(const std::string& path, const std::string& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

// An XML declaration cut off after 8 bytes. It also replaces files named .yml, so those rows put
// XML-like bytes where YAML is expected.
const Make kEightBytes = [](const std::string& p) { replaceWith(p, "<?xml n="); };
// Well-formed YAML, but its root is a list, so there are no named keys to look up.
const Make kTopLevelSequence = [](const std::string& p) {
  replaceWith(p, "%YAML:1.0\n---\n- 5\n");
};
// 32 bytes on which OpenCV's storage reader never ends (found by fuzzing it).
const Make kNeverEnds = [](const std::string& p) {
  // A program that handed these bytes to the reader would still be running when the time limit
  // ends, and its case would fail for lack of a status.
  replaceWith(p, "%YAML:1.0\n---%YAML:1.0\n-\n--\nnuM:");
};
const Make kFifo = [](const std::string& p) {
  // mkfifo fails on a path that already exists, so the good file has to go first.
  fs::remove(p);
  // Nothing ever writes to the FIFO, so a plain open for reading would block. A failed ASSERT
  // leaves only this lambda, not the test that called it.
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
};
const Make kLinkLoop = [](const std::string& p) {
  fs::remove(p);
  // The target is the link's own name, resolved in its own folder: Data/Camaras.yml points to
  // Camaras.yml, which is itself. Following it never reaches a file.
  fs::create_symlink(fs::path(p).filename(), p);
};

// A calibration whose rectification is the identity, with the Q of a rig of focal length 500 px
// and baseline 60 mm.
void writeCalibration(const std::string& path) {
  // Both sides get the same pair of maps, and no image size is recorded. The storage is closed on
  // return, so the file is complete before a program starts.
  cv::Mat map1, map2;
  cv::initUndistortRectifyMap(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(),
                              cv::Mat::eye(3, 3, CV_64F), cv::Size(640, 480), CV_16SC2, map1, map2);
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  storage << "Q"
          << (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, 500, 0, 0, 1.0 / 60,
              0);
  storage << "map_l1" << map1 << "map_l2" << map2 << "map_r1" << map1 << "map_r2" << map2;
}

struct Case {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  // Relative to the rig's folder, while the messages use the path as seen from work/. So
  // work/truth.png here is truth.png in the refusal, and Data/ becomes ../Data/.
  std::string file;  // in the rig's folder
  Make make;
  int status;
  std::string said;  // the start of the refusal, with the file as the program names it
};

std::vector<Case> cases() {
  // The test starts no virtual display, so objectdepth has to run without its window.
  const std::vector<std::string> headless = {"--no-window", "--frames", "2"};
  // Three programs share this opening. Only the status differs: 255 from objectdepth, 3 from
  // stereorecord and sgbmtune.
  const std::string cameras = "ERROR en el fichero de camaras ../Data/Camaras.yml: ";
  return {
      {"objectdepth, 8-byte colours", "objectdepth", headless, "Data/ColorDetecta.xml", kEightBytes,
       255, "ERROR al leer ../Data/ColorDetecta.xml: no es un fichero XML"},
      {"objectdepth, 8-byte calibration", "objectdepth", headless, "Data/Calibracion.yml",
       kEightBytes, 255, "ERROR al cargar fichero de calibracion"},
      {"objectdepth, 8-byte matcher settings", "objectdepth", headless, "Data/ParametrosStereo.xml",
       kEightBytes, 255, "ERROR al leer ../Data/ParametrosStereo.xml: no es un fichero XML o YAML"},
      {"objectdepth, 8-byte cameras file", "objectdepth", headless, "Data/Camaras.yml", kEightBytes,
       255, cameras + "no es un fichero YAML"},
      {"objectdepth, matcher settings the reader never ends", "objectdepth", headless,
       "Data/ParametrosStereo.xml", kNeverEnds, 255,
       "ERROR al leer ../Data/ParametrosStereo.xml: no es un fichero XML o YAML"},
      {"objectdepth, cameras file the reader never ends", "objectdepth", headless,
       "Data/Camaras.yml", kNeverEnds, 255, cameras + "no es un fichero YAML"},
      {"objectdepth, colours a top-level sequence", "objectdepth", headless,
       "Data/ColorDetecta.xml", kTopLevelSequence, 255,
       "ERROR al leer ../Data/ColorDetecta.xml: no es un fichero XML"},
      {"objectdepth, matcher settings a FIFO", "objectdepth", headless, "Data/ParametrosStereo.xml",
       kFifo, 255, "ERROR al leer ../Data/ParametrosStereo.xml: es una FIFO"},
      {"objectdepth, calibration a FIFO", "objectdepth", headless, "Data/Calibracion.yml", kFifo,
       255, "ERROR en el fichero de calibracion ../Data/Calibracion.yml: es una FIFO"},
      {"objectdepth, colours a link loop", "objectdepth", headless, "Data/ColorDetecta.xml",
       kLinkLoop, 255,
       "ERROR al leer ../Data/ColorDetecta.xml: es un enlace simbolico que no "
       "lleva a ningun fichero (enlaces en bucle)"},
      {"objectdepth, cameras file a link loop", "objectdepth", headless, "Data/Camaras.yml",
       kLinkLoop, 255, cameras + "es un enlace simbolico que no lleva a ningun fichero"},
      {"stereorecord, 8-byte cameras file",
       "stereorecord",
       {"--no-window", "--frames", "2", "r"},
       "Data/Camaras.yml",
       kEightBytes,
       3,
       cameras + "no es un fichero YAML"},
      {"sgbmtune, cameras file a FIFO",
       "sgbmtune",
       {"--snapshot", "out"},
       "Data/Camaras.yml",
       kFifo,
       3,
       cameras + "es una FIFO"},
      {"sgbmtune, --truth a FIFO",
       "sgbmtune",
       {"--snapshot", "out", "--truth", "truth.png"},
       "work/truth.png",
       kFifo,
       3,
       "ERROR en --truth truth.png: es una FIFO"},
      {"colorpick, --image a FIFO",
       "colorpick",
       {"--image", "shot.png", "--rect", "1,1,4,4"},
       "work/shot.png",
       kFifo,
       3,
       "ERROR al leer la imagen shot.png: es una FIFO"},
      {"stereocalib, a FIFO among --pairs",
       "stereocalib",
       {"--square", "25", "--pairs", "../rec", "--out", "cal.yml"},
       "rec/right_0000.png",
       kFifo,
       3,
       "ERROR: no se puede leer la imagen ../rec/right_0000.png"},
  };
}

TEST(MalformedFilesE2E, EachProgramRefusesTheFileInOneLineWithItsStatus) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    e2e::RecordedRig rig;
    // Seeded anew for each case, so they all work on the same two pairs of noise.
    cv::RNG random(7);
    for (int k = 0; k < 2; ++k) {
      cv::Mat left(480, 640, CV_8UC3), right(480, 640, CV_8UC3);
      random.fill(left, cv::RNG::UNIFORM, 0, 256);
      random.fill(right, cv::RNG::UNIFORM, 0, 256);
      rig.record(left, right);
    }
    // The calibration, matcher settings and colours are written in usable form first, so the file
    // that make replaces is the only one at fault. Data/Camaras.yml is not written here, only by
    // the rows that target it.
    writeCalibration(rig.path("Data/Calibracion.yml"));
    fs::copy_file(e2e::sampleDataFile("ParametrosStereo.xml"),
                  rig.path("Data/ParametrosStereo.xml"));
    std::ofstream(rig.path("Data/ColorDetecta.xml"))
        << "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n";
    // Must come after the good files are in place: writing them later would undo the damage, or
    // block on a FIFO that has no reader.
    c.make(rig.path(c.file));
    e2e::Launch launch;
    launch.program = e2e::binPath(c.program);
    launch.args = c.args;
    launch.workdir = rig.path("work");
    launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                  {"STEREO_CAMERA_1", "../rec/right_%04d.png"}};
    const e2e::Completed done = e2e::run(launch, 60);
    // A program that hangs has no status and one ended by a signal does not give the expected one,
    // so both fail here.
    EXPECT_EQ(done.status, std::optional<int>(c.status)) << "(nothing: still running)\n"
                                                         << done.out;
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the expected text. What follows it may vary.
    EXPECT_EQ(done.out.rfind(c.said, 0), 0u) << done.out;
    EXPECT_EQ(done.out.find("inesperado"), std::string::npos) << done.out;
    // The raw text is added to the failure message, since the comparison itself shows only the
    // lines that foreignErrorLines picked out.
    EXPECT_EQ(e2e::foreignErrorLines(done.err), std::vector<std::string>()) << done.err;
  }
}

}  // namespace

}  // namespace stereo
