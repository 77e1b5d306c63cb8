// The measuring programs facing wrong data: crafted Data/ files and recordings, each run to its
// end under a virtual display. Every refusal is one line on standard output with a defined
// status, and nothing reaches standard error.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Cases damage or remove frame 0001, and numbering starts at 0000, so three pairs leave a good
// frame on each side of the broken one.
constexpr int kFrames = 3;
// The expected messages spell this size out as 640x480, and rigQ() puts the principal point at its
// centre, so a change here has to be made there too.
const cv::Size kSize(640, 480);

// A rectified rig's Q: focal length 500 px, principal point (320, 240), baseline 60 mm.
cv::Mat rigQ() {
  // For pixel (x, y) with disparity d, Q gives Z = 500 and W = d / 60, so depth is Z / W. A
  // disparity of 10 px means 500 / (10 / 60) = 3000 mm.
  return (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, 500, 0, 0, 1.0 / 60, 0);
}

// A calibration whose rectification is the identity, written as the tools write it.
struct Calibration {
  // Kept apart from the recorded size, so a case can write maps of 40000x2 without claiming that
  // the cameras deliver such images.
  cv::Size maps = kSize;
  // Cases edit single elements through at<double>, which needs CV_64F. rigQ() builds a new matrix
  // for each Calibration, so an edit does not reach another case through shared pixel data.
  cv::Mat Q = rigQ();
  // Empty leaves both keys out of the file, not just one.
  std::optional<cv::Size> recorded = kSize;      // image_width and image_height
  std::map<std::string, cv::Mat> replaced = {};  // maps written instead of the identity's

  // The file is complete when this returns, because the local FileStorage closes it on
  // destruction. A program may therefore be launched straight afterwards.
  void write(const std::string& path) const {
    cv::Mat map1, map2;
    // Identity camera matrices, no distortion and no rotation send each pixel to itself. With
    // CV_16SC2, map1 holds whole coordinates and map2 the interpolation indices as CV_16UC1.
    cv::initUndistortRectifyMap(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(),
                                cv::Mat::eye(3, 3, CV_64F), maps, CV_16SC2, map1, map2);
    std::map<std::string, cv::Mat> keys = {
        {"map_l1", map1}, {"map_l2", map2}, {"map_r1", map1}, {"map_r2", map2}};
    // Replacements go in after the defaults and win over them. The writing loop names four fixed
    // keys, so a replacement under another key would not reach the file.
    for (const auto& [key, map] : replaced) {
      keys[key] = map;
    }
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    storage << "Q" << Q;
    for (const char* key : {"map_l1", "map_l2", "map_r1", "map_r2"}) {
      storage << key << keys[key];
    }
    if (recorded) {
      storage << "image_width" << recorded->width << "image_height" << recorded->height;
    }
  }
};

// The upper bound of 256 is exclusive. A 16-bit image gets values from 0 to 255 as well, but keeps
// its 16-bit depth, which is what the colour check is tested on.
cv::Mat texture(cv::RNG& random, cv::Size size, int type = CV_8UC3) {
  cv::Mat image(size, type);
  random.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// The folder a program runs in: the sample matcher parameters, a calibration, and kFrames
// recorded pairs, all of which a case may change.
class ProgramFolder {
 public:
  // No pairs are recorded here: each case calls recordPairs itself, because sizes and types
  // differ. The folder starts out valid, so whatever a case changes afterwards is the only thing
  // to refuse.
  ProgramFolder() {
    fs::copy_file(e2e::sampleDataFile("ParametrosStereo.xml"),
                  rig.path("Data/ParametrosStereo.xml"));
    Calibration().write(calibrationPath());
  }
  std::string calibrationPath() const { return rig.path("Data/Calibracion.yml"); }
  // The temporary stream is flushed and closed at the end of the statement, so the new text is on
  // disk before the caller goes on.
  void writeParams(const std::string& xml) const {
    std::ofstream(rig.path("Data/ParametrosStereo.xml"), std::ios::trunc) << xml;
  }
  // Replaces one key's element of the sample parameters.
  void setParam(const std::string& key, const std::string& value) const {
    const std::string path = rig.path("Data/ParametrosStereo.xml");
    std::string xml = e2e::readFile(path);
    // The 2 counts the angle brackets: for P1 the value starts 4 characters after the start of
    // "<P1>". The text from there to the closing tag is replaced, so the key must already be in
    // the file.
    const std::size_t start = xml.find("<" + key + ">") + key.size() + 2;
    xml.replace(start, xml.find("</" + key + ">") - start, value);
    writeParams(xml);
  }
  // Records kFrames pairs of the given sizes and types (the right frames upside down).
  void recordPairs(cv::Size left = kSize, cv::Size right = kSize, int leftType = CV_8UC3,
                   int rightType = CV_8UC3) {
    // A fixed seed keeps a case's frames the same from one run to the next.
    cv::RNG random(17);
    for (int k = 0; k < kFrames; ++k) {
      rig.record(texture(random, left, leftType), texture(random, right, rightType));
    }
  }
  // Public because the cases damage files through rig.path() and the fixture launches programs
  // from it. It is constructed before the constructor's body runs, which already writes into
  // Data/.
  e2e::RecordedRig rig;
};

// One row of the table: prepare breaks the folder, the program runs in it, and its status and
// whole output are compared. The last two fields have defaults, so most rows stop at out.
struct Case {
  std::string name;
  std::string program;
  std::function<void(ProgramFolder&)> prepare;  // records the pairs too
  // The rows expect 255 for refused data, 1 for a recording that cannot be opened, and 0 when a
  // frame is lost in a recording that did open.
  int status;
  std::string out;                                       // the whole standard output
  std::string rightRecording = "../rec/right_%04d.png";  // what stands in for device 1
  std::vector<std::string> args = {};                    // the program's options
};

const std::string kNoRecordedSize;

// Side and device are separate arguments because maskdepth has its left camera on device 1. The
// %04d stays unexpanded: the message names the recording's pattern, not one frame.
std::string cameraLine(const std::string& side, int device, const std::string& recording,
                       const std::string& delivers) {
  return "ERROR en la camara " + side + " (dispositivo " + std::to_string(device) +
         ", grabacion ../rec/" + recording + "_%04d.png): da imagenes de " + delivers + "\n";
}

// The size appears twice: as what the camera delivers, and as the size a new calibration would
// have to be made for.
std::string sizeLine(const std::string& side, int device, const std::string& recording,
                     const std::string& size) {
  return cameraLine(side, device, recording,
                    size +
                        " pero ../Data/Calibracion.yml se hizo para 640x480; hacen falta "
                        "imagenes de 640x480 o una calibracion hecha a " +
                        size);
}

std::string colourLine(const std::string& side, int device, const std::string& recording,
                       const std::string& kind) {
  return cameraLine(side, device, recording,
                    kind + " y hacen falta imagenes en color de 8 bits (3 canales)");
}

const std::string kParams = "ERROR en ../Data/ParametrosStereo.xml: ";
// objectdepth's header, and the mark of its lines that are not rows.
const std::string kObjectdepthHeader =
    "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,dz_mm,"
    "spread_mm,latency_ms,kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct\n# ";
const std::string kCalibration = "ERROR en el fichero de calibracion ../Data/Calibracion.yml: ";

// A calibration whose matcher would need a quarter more than the machine's memory: 32000 columns
// (remap takes less than 32767), 16000 disparities, as many rows as it takes.
struct OversizedMatcher {
  // The height depends on the machine, so it is searched for: rows are added until the estimate
  // reaches 1.25 times the physical memory. With 16 GB, the loop stops at the first height that
  // needs 20 GB.
  OversizedMatcher() {
    // Counted in blocks of 16: 1000 gives 16000 disparities, the range 0 to 15999 that line()
    // prints.
    params.numDisparity = 1000;
    // The case writes only numDisparity into the program's file. The block size and speckle window
    // set here must therefore lead to the same estimate as the sample file's values, or the figure
    // in line() will not match.
    params.SADWindowSize = 5;
    params.speckleWindow = 100;
    size = cv::Size(32000, 1);
    while (sgbmWorkingBytes(params, size) < 1.25 * physicalMemoryBytes()) {
      ++size.height;
    }
  }
  // Sizes are decimal gigabytes with one decimal, so 20000000000 bytes print as "20.0 GB". The
  // text must match the program's refusal character for character.
  std::string line() const {
    char needed[32], memory[32];
    std::snprintf(needed, sizeof needed, "%.1f GB", sgbmWorkingBytes(params, size) / 1e9);
    std::snprintf(memory, sizeof memory, "%.1f GB", physicalMemoryBytes() / 1e9);
    return kParams + "con imagenes de 32000x" + std::to_string(size.height) +
           " y disparidades de 0 a 15999 el emparejador necesita " + needed +
           " y la maquina tiene " + memory +
           " de memoria: hacen falta menos disparidades o imagenes menores\n";
  }
  StereoParams params;
  cv::Size size;
};

// objectdepth refuses to start without its colour file; one with every bound 0 is usable.
void writeEmptyColorFile(ProgramFolder& s) {
  std::ofstream(s.rig.path("Data/ColorDetecta.xml"))
      << "<?xml version=\"1.0\"?>\n<opencv_storage>\n</opencv_storage>\n";
}

std::vector<Case> cases() {
  // ratebench and tunebench print this before they complain about cameras, so those rows expect it
  // first. Rows in which ratebench refuses a settings or calibration file expect the refusal
  // alone.
  const std::string calculating = "Calculando...\n";
  const std::string finite = " y todos los valores de Q deben ser numeros finitos\n";
  const std::string notInteger = " y debe ser un numero entero\n";
  // The row that needs it captures a copy, since its prepare function runs after cases() has
  // returned and this local is gone.
  const OversizedMatcher oversized;
  return {
      // The image size the calibration was made for.
      {"clickdepth, left camera 1280x960", "clickdepth",
       [](ProgramFolder& s) {
         // Only the left frames differ from the calibration, so the message has to name device 0.
         s.recordPairs({1280, 960}, kSize);
       },
       255, sizeLine("izquierda", 0, "left", "1280x960")},
      {"ratebench, right camera 320x240", "ratebench",
       [](ProgramFolder& s) {
         s.recordPairs(kSize, {320, 240});
       },
       255, calculating + sizeLine("derecha", 1, "right", "320x240")},
      {"maskdepth, left camera (device 1) 1280x960", "maskdepth",
       [](ProgramFolder& s) {
         // maskdepth takes its left image from device 1, so the odd size goes into the right
         // recording while the message says "izquierda".
         s.recordPairs(kSize, {1280, 960});
       },
       255, sizeLine("izquierda", 1, "right", "1280x960")},
      {"tunebench, right camera 320x240", "tunebench",
       [](ProgramFolder& s) {
         s.recordPairs(kSize, {320, 240});
       },
       255, calculating + sizeLine("derecha", 1, "right", "320x240")},

      {"objectdepth --no-window, right camera 320x240",
       "objectdepth",
       [](ProgramFolder& s) {
         // By the time the cameras are checked the CSV header is out, so the refusal follows its
         // closing "# ". The P2 row further down is refused earlier and expects no header.
         writeEmptyColorFile(s);
         s.recordPairs(kSize, {320, 240});
       },
       255,
       kObjectdepthHeader + sizeLine("derecha", 1, "right", "320x240"),
       "../rec/right_%04d.png",
       {"--no-window"}},

      // Frames that cannot be read.
      {"ratebench, left frame 1 damaged, looping", "ratebench",
       [](ProgramFolder& s) {
         s.recordPairs();
         // A PNG's signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes keep a
         // recognisable file without its pixel data. The file must be recorded before it can be
         // cut.
         fs::resize_file(s.rig.path("rec/left_0001.png"), 40);
       },
       0, calculating + "Error en camaras\n"},
      {"clickdepth, right frame 1 missing, looping", "clickdepth",
       [](ProgramFolder& s) {
         s.recordPairs();
         // Frame 0000 is still there, so the recording opens and the gap is met only while
         // reading. That is why the status is 0 here and 1 for a recording that does not open at
         // all.
         fs::remove(s.rig.path("rec/right_0001.png"));
       },
       0, "Error en camaras\n"},

      {"ratebench, right recording missing", "ratebench", [](ProgramFolder& s) { s.recordPairs(); },
       1,
       calculating + "Error en camaras\n" +
           "ERROR: la camara derecha (dispositivo 1, grabacion ../rec/missing_%04d.png) no se pudo "
           "abrir: compruebe que la grabacion existe y se puede leer\n",
       "../rec/missing_%04d.png"},
      {"ratebench, right recording not a video", "ratebench",
       [](ProgramFolder& s) {
         s.recordPairs();
         // The file exists but holds plain text, so this row shows that the refusal does not
         // depend on the file being absent.
         std::ofstream(s.rig.path("rec/notas.txt")) << "no es un video\n";
       },
       1,
       calculating +
           "Error en camaras\nERROR: la camara derecha (dispositivo 1, grabacion ../rec/notas.txt) "
           "no se pudo abrir: compruebe que la grabacion existe y se puede leer\n",
       "../rec/notas.txt"},

      // Q.
      {"clickdepth, Q of zeros", "clickdepth",
       [](ProgramFolder& s) {
         Calibration calibration;
         // The focal length is 0 here too, yet the expected message names Q(3,2): the baseline is
         // reported first.
         calibration.Q = cv::Mat::zeros(4, 4, CV_64F);
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "Q(3,2) vale 0 y debe ser distinto de 0: es la inversa de la linea base, que convierte "
           "las disparidades en profundidades\n"},
      {"maskdepth, Q of NaN", "maskdepth",
       [](ProgramFolder& s) {
         Calibration calibration;
         // All sixteen values are bad, and the one reported is the first, Q(0,0).
         calibration.Q = cv::Mat(4, 4, CV_64F, cv::Scalar::all(std::nan("")));
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255, kCalibration + "Q(0,0) vale NaN" + finite},
      {"maskdepth, cameras swapped", "maskdepth",
       [](ProgramFolder& s) {
         Calibration calibration;
         calibration.Q.at<double>(3, 2) = -1.0 / 60;
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "Q(3,2) vale -0.0166667, una linea base negativa: las camaras parecen cambiadas (la "
           "izquierda en el lugar de la derecha) y las profundidades saldrian negativas; se acepta "
           "Q(3,2) positivo, con la camara 0 a la izquierda\n"},
      {"clickdepth, baseline of 1e-30 mm", "clickdepth",
       [](ProgramFolder& s) {
         Calibration calibration;
         // The value is finite and positive, so only the range check can catch it: 1 / 1e30 is
         // 1e-30, far below the lower bound of 0.001.
         calibration.Q.at<double>(3, 2) = 1e30;
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "la linea base 1/Q(3,2) vale 1e-30 y ninguna camara real la tiene; se acepta entre "
           "0.001 y 1e+06 en la unidad de la calibracion\n"},
      {"clickdepth, focal length 0", "clickdepth",
       [](ProgramFolder& s) {
         Calibration calibration;
         // Q(3,2) keeps its good 1/60, so the focal length is the only thing wrong.
         calibration.Q.at<double>(2, 3) = 0;
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "Q(2,3) vale 0 y debe ser positivo: es la distancia focal en pixeles, y con ella las "
           "profundidades saldrian nulas o negativas\n"},

      // The matcher's block size and memory.
      {"ratebench, SADWindowSize 15001", "ratebench",
       [](ProgramFolder& s) {
         // The limit in the message belongs to 640x480 images and 64 disparities, numbered 0 to
         // 63.
         s.setParam("SADWindowSize", "15001");
         s.recordPairs();
       },
       255,
       kParams + "SADWindowSize vale 15001 y debe ser como mucho 1151 con imagenes de 640x480 y "
                 "disparidades de 0 a 63\n"},
      {"clickdepth, SADWindowSize 1000001", "clickdepth",
       [](ProgramFolder& s) {
         // The limit stays at 1151 for this much larger value, since it follows from the images
         // and disparities and not from the value asked for.
         s.setParam("SADWindowSize", "1000001");
         s.recordPairs();
       },
       255,
       kParams + "SADWindowSize vale 1000001 y debe ser como mucho 1151 con imagenes de 640x480 y "
                 "disparidades de 0 a 63\n"},
      {"ratebench, maps too wide for the machine's memory", "ratebench",
       [oversized](ProgramFolder& s) {
         Calibration calibration;
         calibration.maps = oversized.size;
         // Without this the file would also record 640x480 beside maps 32000 columns wide. The
         // frames stay 640x480: the message speaks of the maps' size, which is the size of the
         // rectified images.
         calibration.recorded.reset();
         calibration.write(s.calibrationPath());
         s.setParam("numDisparity", std::to_string(oversized.params.numDisparity));
         s.recordPairs();
       },
       255, oversized.line()},

      // Maps cv::remap does not take.
      {"ratebench, maps 40000 px wide", "ratebench",
       [](ProgramFolder& s) {
         Calibration calibration;
         // Two rows are enough to pass the width limit and keep the file small.
         calibration.maps = {40000, 2};
         calibration.recorded.reset();
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "los mapas miden 40000x2 y remap solo admite menos de 32767 px de ancho y de alto\n"},
      {"ratebench, float map 2 with a fixed-point map 1", "ratebench",
       [](ProgramFolder& s) {
         Calibration calibration;
         // The size is right and CV_32FC1 is a valid type in a pair of its own, so only the mix
         // with the CV_16SC2 map_l1 can be refused.
         calibration.replaced = {{"map_l2", cv::Mat(kSize, CV_32FC1, cv::Scalar(0))}};
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration +
           "map_l1 (CV_16SC2) y map_l2 (CV_32FC1) no son un par de mapas que remap acepte: "
           "CV_16SC2 con CV_16UC1 o CV_16SC1, o dos CV_32FC1\n"},
      {"clickdepth, right maps 320x240", "clickdepth",
       [](ProgramFolder& s) {
         // The right pair is consistent in itself. Only its disagreement with the 640x480 left
         // pair is wrong.
         cv::Mat map1, map2;
         cv::initUndistortRectifyMap(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(),
                                     cv::Mat::eye(3, 3, CV_64F), {320, 240}, CV_16SC2, map1, map2);
         Calibration calibration;
         calibration.replaced = {{"map_r1", map1}, {"map_r2", map2}};
         calibration.write(s.calibrationPath());
         s.recordPairs();
       },
       255,
       kCalibration + "map_r1 mide 320x240 y map_l1 640x480; los cuatro mapas deben medir lo "
                      "mismo\n"},

      // Values as written.
      {"ratebench, numDisparity abc", "ratebench",
       [](ProgramFolder& s) {
         s.setParam("numDisparity", "abc");
         s.recordPairs();
       },
       255, kParams + "numDisparity vale \"abc\"" + notInteger},
      {"clickdepth, P1 1e20", "clickdepth",
       [](ProgramFolder& s) {
         // Written in real notation, so it is refused as not being an integer rather than as out
         // of range.
         s.setParam("P1", "1e20");
         s.recordPairs();
       },
       255, kParams + "P1 vale \"1e20\"" + notInteger},
      {"maskdepth, numDisparity 4294967300", "maskdepth",
       [](ProgramFolder& s) {
         // This is 2^32 + 4. Cut to 32 bits it would become 4, a usable setting, so a silent wrap
         // would go unnoticed.
         s.setParam("numDisparity", "4294967300");
         s.recordPairs();
       },
       255,
       kParams + "numDisparity vale 4294967300 y esta fuera del rango de un entero (-2147483648 a "
                 "2147483647)\n"},
      {"ratebench, no ParametrosStereo.xml", "ratebench",
       [](ProgramFolder& s) {
         // The folder's constructor puts this file in place, so the case has to take it away.
         fs::remove(s.rig.path("Data/ParametrosStereo.xml"));
         s.recordPairs();
       },
       255,
       "ERROR: no existe ../Data/ParametrosStereo.xml; debe tener los parametros del emparejador: "
       "numDisparity (un entero positivo (1 da 16 disparidades, 4 da 64)) y, si hacen falta, "
       "minDisparity, SADWindowSize, P1, P2, disp12MaxDiff, preFilterCap, uniquenessRatio, "
       "speckleWindow y speckleRange\n"},
      {"clickdepth, ColorDetecta.xml hH abc", "clickdepth",
       [](ProgramFolder& s) {
         std::ofstream(s.rig.path("Data/ColorDetecta.xml"))
             << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hH>abc</hH>\n</opencv_storage>\n";
         s.recordPairs();
       },
       255, "ERROR en ../Data/ColorDetecta.xml: hH vale \"abc\"" + notInteger},
      {"ratebench, grey left camera", "ratebench",
       [](ProgramFolder& s) { s.recordPairs(kSize, kSize, CV_8UC1, CV_8UC3); }, 255,
       calculating + colourLine("izquierda", 0, "left", "1 canal de 8 bits")},
      {"objectdepth --no-window, P2 4294967300",
       "objectdepth",
       [](ProgramFolder& s) {
         writeEmptyColorFile(s);
         s.setParam("P2", "4294967300");
         s.recordPairs();
       },
       255,
       kParams + "P2 vale 4294967300 y esta fuera del rango de un entero (-2147483648 a "
                 "2147483647)\n",
       "../rec/right_%04d.png",
       {"--no-window"}},
      {"clickdepth, 16-bit colour right camera", "clickdepth",
       [](ProgramFolder& s) { s.recordPairs(kSize, kSize, CV_8UC3, CV_16UC3); }, 255,
       colourLine("derecha", 1, "right", "3 canales de 16 bits")},
  };
}

// Each test gets its own fixture, and with it its own display and runtime folder. The cases of the
// first test share one display, one after another.
class Hardening : public ::testing::Test {
 protected:
  // The program on the looping recording.
  e2e::Launch launch(const ProgramFolder& setup, const std::string& program,
                     const std::string& rightRecording = "../rec/right_%04d.png",
                     const std::vector<std::string>& args = {}) const {
    e2e::Launch l = setup.rig.launch(program, display, rightRecording);
    l.args = args;
    // Qt wants its runtime folder private, or says so on standard error.
    fs::permissions(runtime.path(), fs::perms::owner_all);
    // Appended, so the variables that rig.launch set remain. A complaint from Qt would fail the
    // check that standard error is empty.
    l.env.emplace_back("XDG_RUNTIME_DIR", runtime.path());
    return l;
  }

  // Fixture members outlive the locals of the test body, so the display is still there while a
  // Process declared in a test is being destroyed.
  e2e::VirtualDisplay display;
  e2e::TempDir runtime;
};

TEST_F(Hardening, EachRefusalIsOneLineWithItsStatus) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's damage from reaching the next.
    ProgramFolder setup;
    c.prepare(setup);
    const e2e::Completed done = e2e::run(launch(setup, c.program, c.rightRecording, c.args), 60);
    // A program still running after 60 seconds has no status, which equals no expected value.
    // EXPECT rather than ASSERT lets the remaining cases run after a failure.
    EXPECT_EQ(done.status, std::optional<int>(c.status)) << "(nothing: still running)";
    EXPECT_EQ(done.out, e2e::withFileHints(c.out, setup.rig.path("work")));
    EXPECT_EQ(done.err, "");
  }
}

// Without image_width and image_height the calibration says nothing about the cameras' size,
// and a camera of another size runs as before.
TEST_F(Hardening, ACalibrationWithoutItsImageSizeTakesAnySize) {
  ProgramFolder setup;
  Calibration calibration;
  // This is the only change to the calibration. With the size recorded, cases above expect a
  // refusal for both 1280x960 and 320x240.
  calibration.recorded.reset();
  calibration.write(setup.calibrationPath());
  setup.recordPairs({1280, 960}, {320, 240});
  e2e::Process ratebench(launch(setup, "ratebench"));
  // The window and the "Calculando..." line show that start-up is over. Nothing after them makes
  // sense otherwise, hence the ASSERTs.
  ASSERT_TRUE(e2e::waitForWindow(display, "Mapa disparidad", 60).has_value()) << ratebench.output();
  ASSERT_TRUE(ratebench.waitForOutput("Calculando...", 60));
  // Turns of the odd sizes go by without a refusal.
  ASSERT_TRUE(e2e::waitForBytesRead(ratebench, 5 * setup.rig.meanPairBytes(), 60))
      << ratebench.output();
  // Checked after the reading, so a refusal that came only once frames were being processed would
  // show up as an ended program or as extra output.
  EXPECT_TRUE(ratebench.running());
  EXPECT_EQ(ratebench.output(), "Calculando...\n");
}

}  // namespace

}  // namespace stereo
