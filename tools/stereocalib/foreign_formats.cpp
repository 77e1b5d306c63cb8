/*
 * Translates stereo calibrations between files and StereoCalibrationResult. The readers of ROS and
 * Kalibr files open them through openStorage, which adapts the text to OpenCV's parser, then take
 * number lists with readNumbers and answer with a refusal when something does not fit. Their
 * translations are multiplied by kMetre on the way in and divided by it on the way out, so
 * matrices in memory stay in millimetres. Two camera_info files are read one at a time and joined
 * by rigFromCameraInfo, while a camchain holds both cameras and still has to be rectified.
 */
#include "stereocalib/foreign_formats.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <opencv2/calib3d.hpp>

namespace stereo {

namespace {

constexpr double kMetre = 1000.0;  // mm

// Writes the elements row by row as a YAML flow list, converting first so that matrices of another
// depth can be read as doubles. Twelve significant digits are kept: one third becomes
// 0.333333333333. The longest such number, with a sign and a three-digit exponent, takes 19
// characters, so the buffer of 32 is enough.
std::string numberList(const cv::Mat& matrix) {
  cv::Mat values;
  matrix.convertTo(values, CV_64F);
  std::string text = "[";
  for (int i = 0; i < static_cast<int>(values.total()); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%.12g", values.at<double>(i));
    text += (i == 0 ? "" : ", ") + std::string(number);
  }
  return text + "]";
}

// The numbers go under "data", where readNumbers looks for them when the node is a map.
std::string matrixEntry(const char* key, const cv::Mat& matrix) {
  return std::string(key) + ":\n  rows: " + std::to_string(matrix.rows) +
         "\n  cols: " + std::to_string(matrix.cols) + "\n  data: " + numberList(matrix) + "\n";
}

// A list of numbers, of `count` entries when count > 0, read from a node's "data" (ROS) or from
// the node itself (Kalibr); empty when it is not one.
cv::Mat readNumbers(const cv::FileNode& node, int count) {
  const cv::FileNode list = node.isMap() ? node["data"] : node;
  if (!list.isSeq() || (count > 0 && static_cast<int>(list.size()) != count)) {
    return cv::Mat();
  }
  // The result is one row of doubles, whatever mix of integers and reals the file holds; callers
  // reshape it or index it linearly.
  cv::Mat values(1, static_cast<int>(list.size()), CV_64F);
  int i = 0;
  for (const cv::FileNode& item : list) {
    // One entry that is not a number voids the whole list, so callers handle a bad list exactly as
    // they handle an absent one.
    if (!item.isReal() && !item.isInt()) {
      return cv::Mat();
    }
    values.at<double>(i++) = static_cast<double>(item);
  }
  return values;
}

// The key may carry the rejected value as well, as readRosCameraInfo does with the distortion
// model, and accepted completes the sentence.
Refusal keyRefused(const std::string& path, const std::string& key, const std::string& accepted) {
  return Refusal::file("ERROR en " + path + ": la clave " + key + " falta o no vale; se acepta " +
                       accepted);
}

// YAML as Python writes it puts a block sequence at its key's indentation ("T_cn_cnm1:" then
// "- [...]" under it); OpenCV's reader wants the items indented further: they are moved two
// columns right of the key that opens them.
std::string indentedSequences(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  std::string line;
  std::size_t openingIndent = std::string::npos;  // of the last "key:" with nothing after it
  while (std::getline(lines, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    const bool item = indent != std::string::npos && line.compare(indent, 2, "- ") == 0;
    // An item at or left of its key's column moves to two columns past it: with the key and its "-
    // " both at column 2, two spaces go in and the item starts at column 4. Items leave
    // openingIndent alone, so the next one under the same key moves as well; items already deeper
    // stay where they are.
    if (item && openingIndent != std::string::npos && indent <= openingIndent) {
      line.insert(0, openingIndent - indent + 2, ' ');
    } else if (!item && indent != std::string::npos) {
      const std::size_t end = line.find_last_not_of(" \r");
      openingIndent = line[end] == ':' ? indent : std::string::npos;
    }
    out += line + "\n";
  }
  return out;
}

// Opens a YAML file as ROS and Kalibr write it: OpenCV's reader wants the YAML directive that
// they leave out, and sequences indented under their key. A refusal names the file when it
// cannot be read.
Result<cv::FileStorage> openStorage(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  // Text that already starts with a YAML or XML header goes to the parser unchanged; only text
  // without one gets the directive and the new indentation.
  if (text.rfind("%YAML", 0) != 0 && text.rfind("<?xml", 0) != 0) {
    text = "%YAML:1.0\n" + indentedSequences(text);
  }
  cv::FileStorage storage;
  try {
    // A file that did not open gives empty text, which must not be parsed as if it were an empty
    // document. The storage then stays closed, and the check below turns that into the refusal, as
    // it does after a parse error.
    if (in.is_open()) {
      storage.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    }
  } catch (const cv::Exception&) {
    storage.release();
  }
  if (!storage.isOpened()) {
    return Refusal::file("ERROR: no se puede leer " + path + "; se acepta " + what);
  }
  return storage;
}

bool positiveSize(cv::Size size) {
  return size.width > 0 && size.height > 0;
}

}  // namespace

// Builds the 4x4 matrix that takes (x, y, disparity, 1) to a homogeneous 3D point. P2's offset
// over its focal length is tx, minus the baseline: 800 px and -96000 give -120 mm. With equal
// principal points, a disparity of 40 px then gives W = 40 / 120 and a depth of 800 / W = 2400 mm.
// Both projections must hold doubles, because at<double> does not convert.
cv::Mat depthMatrixFrom(const cv::Mat& P1, const cv::Mat& P2) {
  const double f = P1.at<double>(0, 0);
  const double cx1 = P1.at<double>(0, 2);
  const double cy = P1.at<double>(1, 2);
  const double cx2 = P2.at<double>(0, 2);
  const double tx = P2.at<double>(0, 3) / P2.at<double>(0, 0);
  cv::Mat Q = cv::Mat::zeros(4, 4, CV_64F);
  Q.at<double>(0, 0) = 1.0;
  Q.at<double>(0, 3) = -cx1;
  Q.at<double>(1, 1) = 1.0;
  Q.at<double>(1, 3) = -cy;
  Q.at<double>(2, 3) = f;
  Q.at<double>(3, 2) = -1.0 / tx;
  // Zero when both rectified views share a principal point; otherwise it takes the difference cx1
  // - cx2 out of the disparity.
  Q.at<double>(3, 3) = (cx1 - cx2) / tx;
  return Q;
}

std::string rosCameraInfoText(const StereoCalibrationResult& result, int side,
                              const std::string& cameraName) {
  const cv::Mat& K = side == 0 ? result.K1 : result.K2;
  const cv::Mat& D = side == 0 ? result.D1 : result.D2;
  const cv::Mat& R = side == 0 ? result.R1 : result.R2;
  // Copies of a cv::Mat share their data, so without clone the scaling below would change the
  // caller's projection. Only the text is in metres: -96000 is written as -96.
  cv::Mat P = (side == 0 ? result.P1 : result.P2).clone();
  P.convertTo(P, CV_64F);
  P.col(3) /= kMetre;  // ROS's projection translates in metres
  // The fisheye flag is tested first because its four coefficients would otherwise pass for
  // plumb_bob.
  const std::string model =
      result.fisheye ? "equidistant" : (D.total() > 5 ? "rational_polynomial" : "plumb_bob");
  return "image_width: " + std::to_string(result.imageSize.width) +
         "\nimage_height: " + std::to_string(result.imageSize.height) +
         "\ncamera_name: " + cameraName + "\n" + matrixEntry("camera_matrix", K) +
         "distortion_model: " + model + "\n" + matrixEntry("distortion_coefficients", D) +
         matrixEntry("rectification_matrix", R) + matrixEntry("projection_matrix", P);
}

// Decides from the presence and kind of a few nodes, not from their values, so a file recognised
// here can still be refused by its reader.
ForeignCalibration foreignCalibrationIn(const std::string& path) {
  Result<cv::FileStorage> opened = openStorage(path, "");
  if (!opened) {
    return ForeignCalibration::kOther;
  }
  const cv::FileStorage& storage = opened.value();
  try {
    if (!storage["image_width"].empty() && !storage["camera_matrix"].empty() &&
        !storage["distortion_model"].empty()) {
      return ForeignCalibration::kRosCameraInfo;
    }
    if (storage["cam0"].isMap() && storage["cam1"].isMap() &&
        !storage["cam0"]["intrinsics"].empty()) {
      return ForeignCalibration::kKalibrCamchain;
    }
  } catch (const cv::Exception&) {
    // A node that is not a map where one is looked up: not these formats.
  }
  return ForeignCalibration::kOther;
}

Result<CameraInfo> readRosCameraInfo(const std::string& path) {
  Result<cv::FileStorage> opened = openStorage(path, "un fichero camera_info de ROS (YAML)");
  if (!opened) {
    return opened.refusal();
  }
  const cv::FileStorage& storage = opened.value();
  CameraInfo info;
  // An absent size reads as 0, which the check below refuses.
  info.size = cv::Size(static_cast<int>(storage["image_width"].real()),
                       static_cast<int>(storage["image_height"].real()));
  if (!positiveSize(info.size)) {
    return keyRefused(path, "image_width o image_height", "un tamano de imagen positivo");
  }
  const std::string model = storage["distortion_model"].string();
  if (model != "plumb_bob" && model != "rational_polynomial" && model != "equidistant") {
    return keyRefused(path, "distortion_model '" + model + "'",
                      "plumb_bob, rational_polynomial o equidistant");
  }
  info.fisheye = model == "equidistant";
  // Drives one loop over the four matrices: 9 numbers become 3x3 and 12 become 3x4. The distortion
  // list has a count of 0, which leaves its length unchecked here, because the right length
  // depends on the model and is tested after the loop.
  const struct {
    const char* key;
    cv::Mat* value;
    int count;
    int rows;
  } entries[] = {{"camera_matrix", &info.K, 9, 3},
                 {"rectification_matrix", &info.R, 9, 3},
                 {"projection_matrix", &info.P, 12, 3},
                 {"distortion_coefficients", &info.D, 0, 1}};
  for (const auto& entry : entries) {
    *entry.value = readNumbers(storage[entry.key], entry.count);
    if (entry.value->empty()) {
      return keyRefused(path, entry.key,
                        "una lista de " + std::to_string(entry.count) + " numeros");
    }
    *entry.value = entry.value->reshape(1, entry.rows);
  }
  const std::size_t expected = info.fisheye ? 4 : (model == "plumb_bob" ? 5 : 8);
  // The list is neither padded nor cut to fit: a plumb_bob file with 4 numbers is refused.
  if (info.D.total() != expected) {
    return keyRefused(path, "distortion_coefficients",
                      std::to_string(expected) + " numeros para " + model);
  }
  // The reverse of the division in rosCameraInfoText: -96 in the file is -96000 from here on, so
  // rigFromCameraInfo derives its offset in millimetres.
  info.P.col(3) *= kMetre;
  return info;
}

// The two cameras were read separately and may not belong together, so size and model are compared
// before anything is joined. The matrices are assigned, not cloned, so the result shares their
// data with left and right. rightPath serves only to name the file in the refusal.
Result<StereoCalibrationResult> rigFromCameraInfo(const CameraInfo& left, const CameraInfo& right,
                                                  const std::string& rightPath) {
  if (left.size != right.size || left.fisheye != right.fisheye) {
    return Refusal::file(
        "ERROR en " + rightPath +
        ": la camara derecha tiene otro tamano de imagen u otro modelo de "
        "distorsion que la izquierda; se acepta un par de la misma camara estereo");
  }
  StereoCalibrationResult result;
  result.imageSize = left.size;
  result.fisheye = left.fisheye;
  result.K1 = left.K;
  result.D1 = left.D;
  result.R1 = left.R;
  result.P1 = left.P;
  result.K2 = right.K;
  result.D2 = right.D;
  result.R2 = right.R;
  result.P2 = right.P;
  // x_right = R2^T (R1 x_left + t), t the right rectified camera's offset.
  const cv::Mat t = (cv::Mat_<double>(3, 1) << right.P.at<double>(0, 3) / right.P.at<double>(0, 0),
                     right.P.at<double>(1, 3) / right.P.at<double>(1, 1), 0.0);
  // Multiplying out the relation above gives R = R2^T R1 and T = R2^T t; the transpose serves as
  // the inverse because R2 is a rotation. With both rectifying rotations the identity, fx = 800
  // and P(0,3) = -96000, T is (-120, 0, 0) mm.
  result.R = right.R.t() * left.R;
  result.T = right.R.t() * t;
  result.Q = depthMatrixFrom(left.P, right.P);
  return result;
}

Result<StereoCalibrationResult> readKalibrCamchain(const std::string& path) {
  Result<cv::FileStorage> opened = openStorage(path, "un camchain.yaml de Kalibr");
  if (!opened) {
    return opened.refusal();
  }
  const cv::FileStorage& storage = opened.value();
  StereoCalibrationResult result;
  std::string distortion;
  // cam0 goes first because its distortion model and size, kept in distortion and
  // result.imageSize, are what cam1 is compared with.
  for (int side = 0; side < 2; ++side) {
    const std::string cam = side == 0 ? "cam0" : "cam1";
    const cv::FileNode node = storage[cam];
    const cv::Mat intrinsics = readNumbers(node["intrinsics"], 4);
    const cv::Mat resolution = readNumbers(node["resolution"], 2);
    const cv::Mat coefficients = readNumbers(node["distortion_coeffs"], 4);
    if (node["camera_model"].string() != "pinhole") {
      return keyRefused(path, cam + ".camera_model", "pinhole");
    }
    const std::string model = node["distortion_model"].string();
    if ((model != "radtan" && model != "equidistant") || (side == 1 && model != distortion)) {
      return keyRefused(path, cam + ".distortion_model",
                        "radtan o equidistant, el mismo en las dos camaras");
    }
    distortion = model;
    if (intrinsics.empty() || resolution.empty() || coefficients.empty()) {
      return keyRefused(path, cam + ".intrinsics, resolution o distortion_coeffs",
                        "listas de 4, 2 y 4 numeros");
    }
    // The list holds both focal lengths and then the principal point: [800, 805, 320, 240] gives
    // the rows (800, 0, 320), (0, 805, 240) and (0, 0, 1).
    const cv::Mat K =
        (cv::Mat_<double>(3, 3) << intrinsics.at<double>(0), 0.0, intrinsics.at<double>(2), 0.0,
         intrinsics.at<double>(1), intrinsics.at<double>(3), 0.0, 0.0, 1.0);
    // The four radtan numbers are in OpenCV's order, so a zero third radial term completes the
    // five-coefficient form; the fisheye model takes its four as they are.
    const cv::Mat D =
        model == "equidistant"
            ? coefficients.clone()
            : (cv::Mat_<double>(1, 5) << coefficients.at<double>(0), coefficients.at<double>(1),
               coefficients.at<double>(2), coefficients.at<double>(3), 0.0);
    (side == 0 ? result.K1 : result.K2) = K;
    (side == 0 ? result.D1 : result.D2) = D;
    const cv::Size size(static_cast<int>(resolution.at<double>(0)),
                        static_cast<int>(resolution.at<double>(1)));
    if (!positiveSize(size) || (side == 1 && size != result.imageSize)) {
      return keyRefused(path, cam + ".resolution", "el mismo tamano positivo en las dos camaras");
    }
    result.imageSize = size;
  }
  cv::Mat rows;
  // An absent matrix gives no rows here and is refused by the count after the loop. The bottom row
  // must also hold four numbers, although its values are not used.
  for (const cv::FileNode& row : storage["cam1"]["T_cn_cnm1"]) {
    const cv::Mat values = readNumbers(row, 4);
    if (values.empty()) {
      return keyRefused(path, "cam1.T_cn_cnm1", "una matriz 4x4 (cuatro filas de 4 numeros)");
    }
    rows.push_back(values);
  }
  if (rows.rows != 4) {
    return keyRefused(path, "cam1.T_cn_cnm1", "una matriz 4x4 (cuatro filas de 4 numeros)");
  }
  result.fisheye = distortion == "equidistant";
  // Rect takes x, y, width and height, so the rotation is the first three columns of the top three
  // rows and the translation is the fourth column beside it: -0.12 in the file becomes -120.
  result.R = rows(cv::Rect(0, 0, 3, 3)).clone();
  result.T = rows(cv::Rect(3, 0, 1, 3)) * kMetre;
  // Must come last: nothing above sets R1, R2, P1, P2 or Q, and the models, size, fisheye flag and
  // pose they depend on are complete only now.
  rectifyRig(result);
  return result;
}

Result<StereoCalibrationResult> readCalibrationModels(const std::string& path) {
  Result<cv::FileStorage> opened = openStorage(path, "una calibracion de stereocalib");
  if (!opened) {
    return opened.refusal();
  }
  const cv::FileStorage& storage = opened.value();
  StereoCalibrationResult result;
  const struct {
    const char* key;
    cv::Mat* value;
  } keys[] = {{"K1", &result.K1}, {"D1", &result.D1}, {"K2", &result.K2}, {"D2", &result.D2},
              {"R1", &result.R1}, {"R2", &result.R2}, {"P1", &result.P1}, {"P2", &result.P2}};
  std::string missing;
  // Goes through all eight matrices before refusing, so one message lists every one that is
  // missing.
  for (const auto& key : keys) {
    storage[key.key] >> *key.value;
    if (key.value->empty()) {
      missing += (missing.empty() ? "" : ", ") + std::string(key.key);
    }
  }
  result.imageSize = cv::Size(static_cast<int>(storage["image_width"].real()),
                              static_cast<int>(storage["image_height"].real()));
  if (!missing.empty() || !positiveSize(result.imageSize)) {
    return Refusal::file("ERROR: la calibracion " + path +
                         " no guarda los modelos de las camaras (" +
                         (missing.empty() ? std::string("image_width, image_height") : missing) +
                         "); se acepta una calibracion escrita por stereocalib o importada");
  }
  // These three may be absent: R and T then stay empty, and Q is rebuilt below.
  storage["R"] >> result.R;
  storage["T"] >> result.T;
  storage["Q"] >> result.Q;
  result.fisheye = storage["distortion_model"].string() == "equidistant";
  // Users of these matrices read them with at<double>, which does not convert, so values stored in
  // single precision have to be widened first. depthMatrixFrom below already relies on it, so this
  // loop must stay ahead of that call.
  for (cv::Mat* m : {&result.K1, &result.D1, &result.K2, &result.D2, &result.R1, &result.R2,
                     &result.P1, &result.P2}) {
    m->convertTo(*m, CV_64F);
  }
  if (result.Q.empty()) {
    result.Q = depthMatrixFrom(result.P1, result.P2);
  }
  return result;
}

}  // namespace stereo
