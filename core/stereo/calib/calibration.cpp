/*
 * Turns a calibration file into the rectification maps and Q matrix of a stereo rig, and builds or
 * writes the same set for a producer. Loading opens the storage, copies the matrices into the
 * caller's StereoCalibration, then checks the maps and finally the recorded image size, stopping
 * at the first fault. Q gets its own later check, so a program that needs no depths can skip it.
 * Helpers describe a fault as text, empty meaning none, and the public functions turn that text
 * into a Refusal with the file hint.
 */
#include "stereo/calib/calibration.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "stereo/io/file_hint.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

// The largest calibration read: the maps of a 640x480 rig take 10 MB, of a 4K rig 270 MB.
constexpr std::uintmax_t kCalibrationMostBytes = std::uintmax_t{1} << 30;

// A missing key gives an empty matrix, not an error; loadCalibration relies on this to notice
// absent maps.
cv::Mat readMatrix(const cv::FileStorage& storage, const char* key) {
  cv::Mat matrix;
  storage[key] >> matrix;
  return matrix;
}

// The fields are filled one by one, so when a read throws, those before it already hold the new
// file's matrices and the rest keep their old ones. Q is read inside the same try, so a Q that
// throws also leaves the maps unread.
bool readMaps(StereoCalibration& calibration, const SettingsFile& file) {
  try {
    const cv::FileStorage& storage = file.storage();
    calibration.Q = readMatrix(storage, "Q");
    calibration.map_l1 = readMatrix(storage, "map_l1");
    calibration.map_l2 = readMatrix(storage, "map_l2");
    calibration.map_r1 = readMatrix(storage, "map_r1");
    calibration.map_r2 = readMatrix(storage, "map_r2");
  } catch (const cv::Exception&) {
    // A key that is not a matrix.
    return false;
  }
  return true;
}

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A number as the stream writes it: 6 significant digits, exponent when needed.
std::string numberText(double value) {
  // std::to_string would always print six decimals and show a Q(3,2) of 1e-30 as 0.000000, hiding
  // the value the message is about.
  std::ostringstream text;
  text << value;
  return text.str();
}

Refusal calibrationFault(const std::string& path, const std::string& fault) {
  return Refusal::file("ERROR en el fichero de calibracion " + path + ": " + fault,
                       fileHint(path, kCalibrationMaker));
}

// The pairs of map types cv::remap takes (OpenCV 4.6, tried one by one): the fixed-point form
// with its interpolation table as unsigned or signed 16-bit, in either order, or two float maps.
bool remapTakes(int type1, int type2) {
  // The type constants include the channel count, so a CV_16SC1 position map does not pass for
  // CV_16SC2.
  const bool fixedPoint = type1 == CV_16SC2 && (type2 == CV_16UC1 || type2 == CV_16SC1);
  const bool fixedPointSwapped = type2 == CV_16SC2 && (type1 == CV_16UC1 || type1 == CV_16SC1);
  const bool floating = type1 == CV_32FC1 && type2 == CV_32FC1;
  return fixedPoint || fixedPointSwapped || floating;
}

// The fault of the maps read, or "" when remap takes both cameras' pairs and all four maps have
// one size (different sizes would rectify the two images to different sizes) that remap can
// write.
std::string mapsFault(const StereoCalibration& c) {
  // The order matters: the loop below takes entries 2 * camera and 2 * camera + 1 as one camera's
  // pair, so camera 1 gets maps[2] and maps[3], the right camera's.
  const std::pair<const char*, const cv::Mat*> maps[] = {
      {"map_l1", &c.map_l1}, {"map_l2", &c.map_l2}, {"map_r1", &c.map_r1}, {"map_r2", &c.map_r2}};
  for (int camera = 0; camera < 2; ++camera) {
    const auto& [name1, map1] = maps[2 * camera];
    const auto& [name2, map2] = maps[2 * camera + 1];
    if (!remapTakes(map1->type(), map2->type())) {
      return std::string(name1) + " (" + cv::typeToString(map1->type()) + ") y " + name2 + " (" +
             cv::typeToString(map2->type()) +
             ") no son un par de mapas que remap acepte: CV_16SC2 con CV_16UC1 o CV_16SC1, o "
             "dos CV_32FC1";
    }
  }
  // Every map is compared with map_l1, which trivially matches itself. After this loop one size
  // stands for all four, so the limit below needs to look at map_l1 only.
  for (const auto& [name, map] : maps) {
    if (map->size() != c.map_l1.size()) {
      return std::string(name) + " mide " + sizeText(map->size()) + " y map_l1 " +
             sizeText(c.map_l1.size()) + "; los cuatro mapas deben medir lo mismo";
    }
  }
  // remap writes its image with 16-bit coordinates.
  if (c.map_l1.cols >= SHRT_MAX || c.map_l1.rows >= SHRT_MAX) {
    // A side of 32766 px is still accepted; 32767, the value of SHRT_MAX, is refused.
    return "los mapas miden " + sizeText(c.map_l1.size()) + " y remap solo admite menos de " +
           std::to_string(SHRT_MAX) + " px de ancho y de alto";
  }
  return std::string();
}

// Reads image_width and image_height into calibration.imageSize; the fault, or "" when both are
// positive whole numbers or both are missing.
std::string readImageSize(StereoCalibration& calibration, const SettingsFile& file) {
  const IntegerSetting width = file.integer("image_width");
  const IntegerSetting height = file.integer("image_height");
  const std::pair<const char*, const IntegerSetting*> keys[] = {{"image_width", &width},
                                                                {"image_height", &height}};
  // Each key is judged on its own before the two are compared, so a badly written height is
  // reported as such and not as missing.
  for (const auto& [key, setting] : keys) {
    const std::string problem = integerProblem(key, *setting);
    if (!problem.empty()) {
      return problem;
    }
    if (setting->state == IntegerSetting::State::kInteger && setting->value <= 0) {
      return std::string(key) + " vale " + setting->written + " y debe ser un entero positivo";
    }
  }
  // Past the loop a key that is present is a positive integer, so anything other than kInteger
  // counts as absent here. With image_width 640 and no image_height the message says that
  // image_width is there and image_height is missing.
  const bool hasWidth = width.state == IntegerSetting::State::kInteger;
  const bool hasHeight = height.state == IntegerSetting::State::kInteger;
  if (hasWidth != hasHeight) {
    return std::string("tiene ") + (hasWidth ? "image_width" : "image_height") + " pero falta " +
           (hasWidth ? "image_height" : "image_width") +
           "; el tamano de imagen va con las dos claves o con ninguna";
  }
  // Assigned in both cases, so a calibration object loaded a second time does not keep the size of
  // the earlier file.
  calibration.imageSize = hasWidth ? cv::Size(width.value, height.value) : cv::Size();
  return std::string();
}

}  // namespace

// The hint joins two texts with a newline, so this refusal prints over more than the two lines
// usual for a Refusal.
Refusal calibrationMissing(const std::string& path) {
  return Refusal::file(
      kCalibrationError,
      fileHint(path, kCalibrationMaker) + "\n" +
          fileStateLine(path,
                        "una calibracion: le faltan los mapas de rectificacion map_l1, "
                        "map_l2, map_r1 y map_r2 o no se pueden leer"));
}

// The calibration is written to as loading proceeds and is not restored on refusal, so its fields
// are to be used only when the result is true.
Checked loadCalibration(StereoCalibration& calibration, const std::string& path) {
  calibration.path = path;
  SettingsFile file;
  // A file that does not exist reads like a file without keys.
  const SettingsFile::Opened opened = file.open(path, kCalibrationMostBytes);
  // An unusable file has a problem of its own to tell. One that is not storage falls through to
  // calibrationMissing, the same refusal as for absent maps.
  if (opened == SettingsFile::Opened::kUnusable) {
    return calibrationFault(path, file.problem() +
                                      "; debe ser un fichero YAML de OpenCV con Q y los mapas de "
                                      "rectificacion");
  }
  const bool readable = opened != SettingsFile::Opened::kNotStorage;
  // The order of the conditions counts: readMaps runs only on a readable storage, and the maps are
  // tested for emptiness only after it has filled them.
  if (!readable || !readMaps(calibration, file) || calibration.map_r1.empty() ||
      calibration.map_r2.empty() || calibration.map_l1.empty() || calibration.map_l2.empty()) {
    return calibrationMissing(path);
  }
  std::string fault = mapsFault(calibration);
  if (fault.empty()) {
    fault = readImageSize(calibration, file);
  }
  if (!fault.empty()) {
    return calibrationFault(path, fault);
  }
  return {};
}

StereoCalibration rectifiedCalibration(const RectifiedCamera& left, const RectifiedCamera& right,
                                       const cv::Mat& Q, cv::Size imageSize) {
  StereoCalibration calibration;
  // Assigning a cv::Mat shares its data, so the result and the caller's Q are the same matrix
  // until one is reassigned.
  calibration.Q = Q;
  // With CV_16SC2 asked for, OpenCV makes the second map CV_16UC1, a pair that remapTakes accepts.
  // The result's imageSize and path stay empty.
  cv::initUndistortRectifyMap(left.K, left.D, left.R, left.P, imageSize, CV_16SC2,
                              calibration.map_l1, calibration.map_l2);
  cv::initUndistortRectifyMap(right.K, right.D, right.R, right.P, imageSize, CV_16SC2,
                              calibration.map_r1, calibration.map_r2);
  return calibration;
}

// The image size is not written, so unless the producer adds both size keys, a later load leaves
// imageSize empty.
void writeCalibration(cv::FileStorage& storage, const StereoCalibration& calibration) {
  storage << "Q" << calibration.Q;
  storage << "map_l1" << calibration.map_l1 << "map_l2" << calibration.map_l2;
  storage << "map_r1" << calibration.map_r1 << "map_r2" << calibration.map_r2;
}

Checked checkDepthMatrix(const StereoCalibration& calibration, const std::string& path) {
  const cv::Mat& Q = calibration.Q;
  // A missing Q is an empty matrix with 0 rows, so the shape test below refuses it with the same
  // message as a wrong type.
  const bool floating = Q.depth() == CV_32F || Q.depth() == CV_64F;
  if (Q.rows != 4 || Q.cols != 4 || Q.channels() != 1 || !floating) {
    return calibrationFault(path, "falta Q o no es una matriz 4x4 de coma flotante");
  }
  cv::Mat values;
  // Converted to double so that at<double> is valid for a CV_32F matrix too.
  Q.convertTo(values, CV_64F);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      const double value = values.at<double>(row, col);
      // This has to come before the sign tests: every ordered comparison with NaN is false, so a
      // NaN focal length would get past focal <= 0.0.
      if (!std::isfinite(value)) {
        return calibrationFault(path, "Q(" + std::to_string(row) + "," + std::to_string(col) +
                                          ") vale " + (std::isnan(value) ? "NaN" : "infinito") +
                                          " y todos los valores de Q deben ser numeros finitos");
      }
    }
  }
  if (values.at<double>(3, 2) == 0.0) {
    return calibrationFault(path,
                            "Q(3,2) vale 0 y debe ser distinto de 0: es la inversa de la linea "
                            "base, que convierte las disparidades en profundidades");
  }
  const double focal = values.at<double>(2, 3);
  if (focal <= 0.0) {
    return calibrationFault(path, "Q(2,3) vale " + numberText(focal) +
                                      " y debe ser positivo: es la distancia focal en pixeles, y "
                                      "con ella las profundidades saldrian nulas o negativas");
  }
  const double inverseBaseline = values.at<double>(3, 2);
  if (inverseBaseline < 0.0) {
    return calibrationFault(
        path, "Q(3,2) vale " + numberText(inverseBaseline) +
                  ", una linea base negativa: las camaras parecen cambiadas (la izquierda en el "
                  "lugar de la derecha) y las profundidades saldrian negativas; se acepta Q(3,2) "
                  "positivo, con la camara 0 a la izquierda");
  }
  // Zero and negative values are already refused, so the division gives a positive baseline. A
  // Q(3,2) of 0.01 gives 100 and passes; 1e-30 gives 1e30, above kGreatestBaseline, and is
  // refused.
  const double baseline = 1.0 / inverseBaseline;
  if (!(baseline >= kLeastBaseline && baseline <= kGreatestBaseline)) {
    return calibrationFault(
        path, "la linea base 1/Q(3,2) vale " + numberText(baseline) +
                  " y ninguna camara real la tiene; se acepta entre " + numberText(kLeastBaseline) +
                  " y " + numberText(kGreatestBaseline) + " en la unidad de la calibracion");
  }
  return {};
}

}  // namespace stereo
