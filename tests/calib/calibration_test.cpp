/*
 * Tests how a stereo calibration is read from a YAML file and how its Q matrix is judged, down to
 * the exact text printed on a refusal. The loading tests build a small valid calibration in
 * memory, remove, replace or append keys, write it to a scratch directory and load it back through
 * loadCalibration. What was written then serves as the expected result, and for the maps cv::remap
 * gives a second opinion on the loader's verdict. The Q tests skip the file and hand matrices
 * straight to checkDepthMatrix. In the tables of faults an empty fault means that the input is
 * accepted and nothing is printed.
 */
#include "stereo/capture/stereo_rig.hpp"

#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "scratch.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/file_hint.hpp"

namespace stereo {

namespace {

// Two empty matrices of the same type are equal. The emptiness test comes before cv::norm so that
// a key absent on both sides is settled without computing a norm, and the type and size tests come
// first because cv::norm throws on a mismatch.
bool sameMatrix(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A complete calibration of tiny 8x6 images in the rig's form: CV_16SC2 + CV_16UC1 maps.
std::map<std::string, cv::Mat> completeCalibration() {
  const cv::Size size(8, 6);
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 5, 0, 4, 0, 5, 3, 0, 0, 1);
  // The principal point is one pixel further left than in K, so the right maps differ from the
  // left ones: column 0 of the right image reads source column 0 - 3 + 4 = 1, where the left reads
  // 0. A loader that mixed up the cameras would fail the comparison.
  const cv::Mat shifted = (cv::Mat_<double>(3, 3) << 5, 0, 3, 0, 5, 3, 0, 0, 1);
  cv::Mat l1, l2, r1, r2;
  cv::initUndistortRectifyMap(K, cv::noArray(), cv::noArray(), K, size, CV_16SC2, l1, l2);
  cv::initUndistortRectifyMap(K, cv::noArray(), cv::noArray(), shifted, size, CV_16SC2, r1, r2);
  // In this Q the principal point is (4, 3), the focal length 5 and the inverse baseline 0.1, that
  // is, a baseline of 10 units.
  const cv::Mat Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, -4, 0, 1, 0, -3, 0, 0, 0, 5, 0, 0, 0.1, 0);
  return {{"Q", Q}, {"map_l1", l1}, {"map_l2", l2}, {"map_r1", r1}, {"map_r2", r2}};
}

std::string writeCalibration(const ScratchDir& dir, const std::map<std::string, cv::Mat>& keys) {
  const std::string path = dir.file("Calibracion.yml");
  // The storage is closed when the function returns, so callers can load the file at once or
  // append text to it.
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  for (const auto& [key, matrix] : keys) {
    storage << key << matrix;
  }
  return path;
}

// Loads the file into calibration, telling whether it loaded; returns what loading printed.
std::string loadPrinting(StereoCalibration& calibration, const std::string& path, bool& loaded) {
  testing::internal::CaptureStdout();
  // The verdict goes out through the reference because the return value carries the text. Loading
  // has to happen between the two capture calls, or its lines would reach the test's own output.
  loaded = passed(loadCalibration(calibration, path));
  return testing::internal::GetCapturedStdout();
}

// The line that refuses a calibration file for a fault; nothing when there is no fault.
std::string refusalLine(const std::string& path, const std::string& fault) {
  // An empty fault gives an empty string, so one comparison serves for accepted and refused files
  // alike.
  return fault.empty() ? ""
                       : "ERROR en el fichero de calibracion " + path + ": " + fault + "\n" +
                             fileHint(path, "stereocalib") + "\n";
}

// The line after the hint: a file there that is not a calibration, or nothing there.
const std::string kNotACalibration =
    "El fichero existe pero no es una calibracion: le faltan los mapas de rectificacion map_l1, "
    "map_l2, map_r1 y map_r2 o no se pueden leer\n";
const std::string kNoFile =
    "El fichero no existe: ejecute el programa desde la carpeta que esta junto a Data/ (los "
    "ficheros se leen en ../Data/)\n";

// The lines that refuse a calibration whose maps are missing, where it was looked for, and that
// the file there is not a calibration.
std::string missingMapsLines(const std::string& path) {
  return kCalibrationError + "\n" + fileHint(path, "stereocalib") + "\n" + kNotACalibration;
}

struct CalibrationCase {
  std::string name;
  // A set, so that a case can leave out none, one or several keys; the names must match those of
  // completeCalibration, as erasing an unknown key does nothing.
  std::set<std::string> leftOut;  // keys of the complete calibration not written
  bool loads;
};

TEST(LoadCalibration, NeedsTheFourMapsButNotQ) {
  const std::vector<CalibrationCase> cases = {
      {"complete", {}, true},
      {"without Q", {"Q"}, true},
      {"without map_l1", {"map_l1"}, false},
      {"without map_l2", {"map_l2"}, false},
      {"without map_r1", {"map_r1"}, false},
      {"without map_r2", {"map_r2"}, false},
      {"without any map", {"map_l1", "map_l2", "map_r1", "map_r2"}, false},
  };
  for (const CalibrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::map<std::string, cv::Mat> written = completeCalibration();
    for (const std::string& key : c.leftOut) {
      // The key is erased before writing, so the same map later tells what the loaded calibration
      // should hold.
      written.erase(key);
    }
    const std::string path = writeCalibration(dir, written);
    StereoCalibration calibration;
    bool loaded = false;
    const std::string printed = loadPrinting(calibration, path, loaded);

    EXPECT_EQ(loaded, c.loads);
    EXPECT_EQ(printed, c.loads ? "" : missingMapsLines(path));
    if (c.loads) {
      const std::map<std::string, cv::Mat> read = {{"Q", calibration.Q},
                                                   {"map_l1", calibration.map_l1},
                                                   {"map_l2", calibration.map_l2},
                                                   {"map_r1", calibration.map_r1},
                                                   {"map_r2", calibration.map_r2}};
      for (const auto& [key, matrix] : read) {
        SCOPED_TRACE(key);
        // A key that was left out is compared with an empty matrix: without Q the load passes, and
        // calibration.Q must stay empty.
        EXPECT_TRUE(sameMatrix(matrix, written.count(key) ? written.at(key) : cv::Mat()));
      }
    }
  }
}

// cv::remap would take a lone CV_32FC2 map per camera, but the rig asks for both members.
TEST(LoadCalibration, RefusesTheSingleMapForm) {
  ScratchDir dir;
  std::map<std::string, cv::Mat> written = completeCalibration();
  cv::Mat l1, r1, unused;
  // In the CV_32FC2 form both coordinates sit in the first map and the second comes out empty,
  // which is why one throwaway matrix can serve both cameras.
  cv::convertMaps(written["map_l1"], written["map_l2"], l1, unused, CV_32FC2);
  cv::convertMaps(written["map_r1"], written["map_r2"], r1, unused, CV_32FC2);
  const std::string path =
      writeCalibration(dir, {{"Q", written["Q"]}, {"map_l1", l1}, {"map_r1", r1}});
  StereoCalibration calibration;

  testing::internal::CaptureStdout();
  EXPECT_FALSE(passed(loadCalibration(calibration, path)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), missingMapsLines(path));
  // The refusal must come from the absent second maps, so nothing may have been filled in for
  // them.
  EXPECT_TRUE(calibration.map_l2.empty());
  EXPECT_TRUE(calibration.map_r2.empty());
}

TEST(LoadCalibration, RefusesAMissingOrUnreadableFile) {
  ScratchDir dir;
  // The first path is only named, never written, while the other three files exist without holding
  // a usable calibration. They share one scratch directory, so their names must differ from
  // Calibracion.yml and from each other.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no file", dir.file("Calibracion.yml")},
      {"garbage", dir.write("garbage.yml", "%YAML:1.0\n: : [ no es yaml\n\x01\x02")},
      {"plain text", dir.write("text.yml", "hola\n")},
      {"empty file", dir.write("empty.yml", "")},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    StereoCalibration calibration;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(passed(loadCalibration(calibration, path)));
    // The opening line and the hint are the same in all four cases; the last line depends on
    // whether there is a file at the path.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR al cargar fichero de calibracion\n" + fileHint(path, "stereocalib") + "\n" +
                  (name == std::string("no file") ? kNoFile : kNotACalibration));
  }
}

// The keys of the complete calibration with some of them replaced.
std::map<std::string, cv::Mat> calibrationWith(const std::map<std::string, cv::Mat>& replaced) {
  std::map<std::string, cv::Mat> keys = completeCalibration();
  for (const auto& [key, matrix] : replaced) {
    // Assignment overwrites a key of the complete calibration and would add one that it lacks.
    // With nothing to replace, the calibration comes back complete, which is how the first map
    // case is made.
    keys[key] = matrix;
  }
  return keys;
}

struct MapCase {
  std::string name;
  std::map<std::string, cv::Mat> replaced;  // keys of the complete calibration written instead
  std::string fault;                        // after the file's name; empty when it loads
};

// The complete calibration's left maps converted to another form.
std::pair<cv::Mat, cv::Mat> leftMapsAs(int type1) {
  const auto keys = completeCalibration();
  cv::Mat map1, map2;
  // With CV_32FC1 the two results are separate x and y coordinates; with CV_16SC2 they are
  // whole-pixel coordinates and a table of interpolation indices.
  cv::convertMaps(keys.at("map_l1"), keys.at("map_l2"), map1, map2, type1);
  return {map1, map2};
}

// All four maps one row of the given width.
std::map<std::string, cv::Mat> widest(int width) {
  // One row keeps the file small while the width reaches the limit. All four maps change together,
  // so that no size mismatch can hide the width fault.
  const cv::Mat map1(1, width, CV_16SC2, cv::Scalar::all(0));
  const cv::Mat map2(1, width, CV_16UC1, cv::Scalar::all(0));
  return {{"map_l1", map1}, {"map_l2", map2}, {"map_r1", map1}, {"map_r2", map2}};
}

// Each camera's pair of maps must be one cv::remap takes, and the four maps one size; the
// loader's verdict is checked against remap itself.
TEST(LoadCalibration, RefusesMapsRemapCannotUseNamingTheFileAndKeys) {
  const auto [floatX, floatY] = leftMapsAs(CV_32FC1);
  const auto [fixed, table] = leftMapsAs(CV_16SC2);
  cv::Mat signedTable;
  // The indices in the table stay below 1024, so they fit a signed 16-bit number and the
  // conversion loses nothing.
  table.convertTo(signedTable, CV_16S);
  // cv::Mat takes rows before columns, so 12 by 16 here reads as 16x12 in the messages. These two
  // maps form a valid pair, which leaves the size as the sole fault when both go to the right
  // camera.
  const cv::Mat bigger1(12, 16, CV_16SC2, cv::Scalar::all(0));
  const cv::Mat bigger2(12, 16, CV_16UC1, cv::Scalar::all(0));
  const std::string pair =
      " no son un par de mapas que remap acepte: CV_16SC2 con CV_16UC1 o "
      "CV_16SC1, o dos CV_32FC1";
  // The accepted forms cover both table types, swapped order and two float maps. The widths 32766
  // and 32767 stand on either side of the limit, since remap needs sizes below the largest signed
  // 16-bit number.
  const std::vector<MapCase> cases = {
      {"fixed point with unsigned table", {}, ""},
      {"fixed point with signed table", {{"map_l2", signedTable}}, ""},
      {"fixed point, maps in the other order", {{"map_l1", table}, {"map_l2", fixed}}, ""},
      {"two float maps", {{"map_l1", floatX}, {"map_l2", floatY}}, ""},
      {"float map 1 with a table",
       {{"map_l1", floatX}},
       "map_l1 (CV_32FC1) y map_l2 (CV_16UC1)" + pair},
      {"fixed point with a float map 2",
       {{"map_r2", floatY}},
       "map_r1 (CV_16SC2) y map_r2 (CV_32FC1)" + pair},
      {"8-bit maps",
       {{"map_r1", cv::Mat(6, 8, CV_8UC1, cv::Scalar::all(0))},
        {"map_r2", cv::Mat(6, 8, CV_8UC1, cv::Scalar::all(0))}},
       "map_r1 (CV_8UC1) y map_r2 (CV_8UC1)" + pair},
      {"double maps",
       {{"map_l1", cv::Mat(6, 8, CV_64FC1, cv::Scalar::all(0))},
        {"map_l2", cv::Mat(6, 8, CV_64FC1, cv::Scalar::all(0))}},
       "map_l1 (CV_64FC1) y map_l2 (CV_64FC1)" + pair},
      {"two-channel map 2",
       {{"map_l2", cv::Mat(6, 8, CV_16SC2, cv::Scalar::all(0))}},
       "map_l1 (CV_16SC2) y map_l2 (CV_16SC2)" + pair},
      {"right camera larger",
       {{"map_r1", bigger1}, {"map_r2", bigger2}},
       "map_r1 mide 16x12 y map_l1 8x6; los cuatro mapas deben medir lo mismo"},
      {"left map 2 larger than map 1",
       {{"map_l2", bigger2}},
       "map_l2 mide 16x12 y map_l1 8x6; los cuatro mapas deben medir lo mismo"},
      {"32766 px wide", widest(32766), ""},
      {"32767 px wide", widest(32767),
       "los mapas miden 32767x1 y remap solo admite menos de 32767 px de ancho y de alto"},
  };
  const cv::Mat image(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::map<std::string, cv::Mat> written = calibrationWith(c.replaced);
    const std::string path = writeCalibration(dir, written);
    StereoCalibration calibration;
    bool loaded = false;
    const std::string printed = loadPrinting(calibration, path, loaded);

    EXPECT_EQ(loaded, c.fault.empty());
    EXPECT_EQ(printed, refusalLine(path, c.fault));
    // What remap itself makes of the maps: both cameras, and one size for both images.
    bool remapped = true;
    // This uses the matrices as written, not as loaded, so it does not depend on the loader. A
    // pair that remap rejects throws and counts as a refusal.
    try {
      cv::Mat left, right;
      cv::remap(image, left, written.at("map_l1"), written.at("map_l2"), cv::INTER_LINEAR);
      cv::remap(image, right, written.at("map_r1"), written.at("map_r2"), cv::INTER_LINEAR);
      // The output of remap takes the size of its maps, so a larger right camera remaps without an
      // error but gives 16x12 against 8x6 on the left. This comparison catches it.
      remapped = left.size() == right.size();
    } catch (const cv::Exception&) {
      remapped = false;
    }
    // Held to the same expectation as the loader, so a wrong entry in the table fails here even if
    // the loader agrees with it.
    EXPECT_EQ(remapped, c.fault.empty());
  }
}

struct SizeKeysCase {
  std::string name;
  std::string keys;   // YAML lines added after the maps
  cv::Size size;      // read when it loads
  std::string fault;  // after the file's name; empty when it loads
};

// The image size the maps were made for, as stereocalib and scenegen record it.
TEST(LoadCalibration, ReadsTheRecordedImageSize) {
  // The size keys go together or not at all, and without them the size stays 0x0. The value
  // 4294967936 is 2^32 + 640: cut down to 32 bits it would pass for a plausible width of 640, so
  // the range has to be checked before narrowing.
  const std::vector<SizeKeysCase> cases = {
      {"not recorded", "", cv::Size(), ""},
      {"recorded", "image_width: 640\nimage_height: 480\n", cv::Size(640, 480), ""},
      {"recorded with a comment", "image_width: 1280 # px\nimage_height: 960\n",
       cv::Size(1280, 960), ""},
      {"only the width", "image_width: 640\n", cv::Size(),
       "tiene image_width pero falta image_height; el tamano de imagen va con las dos claves o con "
       "ninguna"},
      {"only the height", "image_height: 480\n", cv::Size(),
       "tiene image_height pero falta image_width; el tamano de imagen va con las dos claves o con "
       "ninguna"},
      {"not a number", "image_width: abc\nimage_height: 480\n", cv::Size(),
       "image_width vale \"abc\" y debe ser un numero entero"},
      {"a fraction", "image_width: 640\nimage_height: 480.5\n", cv::Size(),
       "image_height vale \"480.5\" y debe ser un numero entero"},
      {"past an int", "image_width: 4294967936\nimage_height: 480\n", cv::Size(),
       "image_width vale 4294967936 y esta fuera del rango de un entero (-2147483648 a "
       "2147483647)"},
      {"zero", "image_width: 0\nimage_height: 480\n", cv::Size(),
       "image_width vale 0 y debe ser un entero positivo"},
      {"negative", "image_width: 640\nimage_height: -480\n", cv::Size(),
       "image_height vale -480 y debe ser un entero positivo"},
  };
  for (const SizeKeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = writeCalibration(dir, completeCalibration());
    // Raw text is appended so that comments, words and oversized numbers reach the parser exactly
    // as typed. The temporary stream closes at the end of this statement, before the file is
    // loaded.
    std::ofstream(path, std::ios::app) << c.keys;
    StereoCalibration calibration;
    bool loaded = false;
    const std::string printed = loadPrinting(calibration, path, loaded);

    EXPECT_EQ(loaded, c.fault.empty());
    EXPECT_EQ(printed, refusalLine(path, c.fault));
    if (loaded) {
      EXPECT_EQ(calibration.imageSize, c.size);
      EXPECT_EQ(calibration.path, path);
    }
  }
}

struct DepthMatrixCase {
  std::string name;
  cv::Mat Q;
  std::string fault;  // after the file's name; empty when accepted
};

// A rectified rig's Q: focal length 500 px, principal point (320, 240), baseline 60 mm.
cv::Mat rigQ(int type) {
  // With this Q a disparity of 30 px gives a depth of 500 / (30 / 60) = 1000 mm. Q(2,3) holds the
  // focal length and Q(3,2) the inverse of the baseline, the two entries that most cases below
  // change.
  cv::Mat Q =
      (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, 500, 0, 0, 1.0 / 60, 0);
  cv::Mat typed;
  Q.convertTo(typed, type);
  return typed;
}

cv::Mat rigQWith(int row, int col, double value, int type = CV_64F) {
  cv::Mat Q = rigQ(CV_64F);
  // The value is set while the matrix is still double, as at<double> requires, and is rounded to
  // float only by the conversion that follows.
  Q.at<double>(row, col) = value;
  cv::Mat typed;
  Q.convertTo(typed, type);
  return typed;
}

TEST(CheckDepthMatrix, AcceptsOnlyAFourByFourQOfFiniteNumbersWithAPlausibleRig) {
  const std::string shape = "falta Q o no es una matriz 4x4 de coma flotante";
  const std::string finite = " y todos los valores de Q deben ser numeros finitos";
  const std::string focal =
      " y debe ser positivo: es la distancia focal en pixeles, y con ella las profundidades "
      "saldrian nulas o negativas";
  const std::string range =
      " y ninguna camara real la tiene; se acepta entre 0.001 y 1e+06 en la unidad de la "
      "calibracion";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Some cases have several faults and so fix which one is reported. A zero Q(3,2) comes before a
  // zero focal length (all zeros, identity), a negative focal length comes before swapped cameras,
  // and with all entries NaN the first, Q(0,0), is named. At 1e-310 the term is finite and not
  // zero, but its inverse overflows a double, so the baseline is reported as inf.
  const std::vector<DepthMatrixCase> cases = {
      {"missing", cv::Mat(), shape},
      {"3x3 double", cv::Mat::eye(3, 3, CV_64F), shape},
      {"4x3 double", cv::Mat::eye(4, 3, CV_64F), shape},
      {"4x4 int", cv::Mat::eye(4, 4, CV_32S), shape},
      {"4x4 two-channel double", cv::Mat(4, 4, CV_64FC2, cv::Scalar::all(1)), shape},
      {"rig double", rigQ(CV_64F), ""},
      {"rig float", rigQ(CV_32F), ""},
      {"rig measured in squares of the board", rigQWith(3, 2, 1.0 / 2.4), ""},
      {"baseline at the least", rigQWith(3, 2, 1.0 / kLeastBaseline), ""},
      {"baseline at the greatest", rigQWith(3, 2, 1.0 / kGreatestBaseline), ""},
      {"cameras swapped", rigQWith(3, 2, -1.0 / 60),
       "Q(3,2) vale -0.0166667, una linea base negativa: las camaras parecen cambiadas (la "
       "izquierda en el lugar de la derecha) y las profundidades saldrian negativas; se acepta "
       "Q(3,2) positivo, con la camara 0 a la izquierda"},
      {"zero focal length", rigQWith(2, 3, 0), "Q(2,3) vale 0" + focal},
      {"negative focal length, float", rigQWith(2, 3, -500, CV_32F), "Q(2,3) vale -500" + focal},
      {"negative focal length and swapped cameras",
       [] {
         // rigQWith changes a single entry, so the second one is set by hand on its double result.
         cv::Mat Q = rigQWith(2, 3, -500);
         Q.at<double>(3, 2) = -1.0 / 60;
         return Q;
       }(),
       "Q(2,3) vale -500" + focal},
      {"baseline of 1e-30", rigQWith(3, 2, 1e30), "la linea base 1/Q(3,2) vale 1e-30" + range},
      {"baseline just under the least", rigQWith(3, 2, 1.01 / kLeastBaseline),
       "la linea base 1/Q(3,2) vale 0.000990099" + range},
      {"baseline of 1e30", rigQWith(3, 2, 1e-30), "la linea base 1/Q(3,2) vale 1e+30" + range},
      {"baseline of 1e300", rigQWith(3, 2, 1e-300), "la linea base 1/Q(3,2) vale 1e+300" + range},
      {"baseline too large for a double", rigQWith(3, 2, 1e-310),
       "la linea base 1/Q(3,2) vale inf" + range},
      {"all zeros", cv::Mat::zeros(4, 4, CV_64F),
       "Q(3,2) vale 0 y debe ser distinto de 0: es la inversa de la linea base, que convierte las "
       "disparidades en profundidades"},
      {"identity", cv::Mat::eye(4, 4, CV_64F),
       "Q(3,2) vale 0 y debe ser distinto de 0: es la inversa de la linea base, que convierte las "
       "disparidades en profundidades"},
      {"all NaN", cv::Mat(4, 4, CV_64F, cv::Scalar::all(nan)), "Q(0,0) vale NaN" + finite},
      {"NaN baseline term", rigQWith(3, 2, nan), "Q(3,2) vale NaN" + finite},
      {"NaN focal length, float", rigQWith(2, 3, nan, CV_32F), "Q(2,3) vale NaN" + finite},
      {"infinite principal point", rigQWith(0, 3, -inf), "Q(0,3) vale infinito" + finite},
  };
  for (const DepthMatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoCalibration calibration;
    // Q is set directly, so its type and shape reach the check without passing through a file. The
    // path given to the check has to reappear in the refusal.
    calibration.Q = c.Q;
    testing::internal::CaptureStdout();
    EXPECT_EQ(passed(checkDepthMatrix(calibration, "../Data/Cal.yml")), c.fault.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), refusalLine("../Data/Cal.yml", c.fault));
  }
}

}  // namespace

}  // namespace stereo
