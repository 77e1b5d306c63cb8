/*
 * Converts a scene folder of calibration, image pair and optional truth into the files a stereo
 * rig would have left. readSceneRig gathers and checks everything in memory; writeSceneRig then
 * creates the folders and writes calibration, settings, recording and truth in that order,
 * stopping at the first failure. Both return an empty string on success or one line to print. The
 * calibration leaves the pixels where they are and puts the geometry into Q, and an empty truth
 * matrix stands for a scene without truth in both steps.
 */
#include "scenerig/scene_rig.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "stereo/calib/calibration.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

constexpr float kFixedPoint = 16.0f;

// "" or the line of a write that failed, naming the file.
std::string named(const std::string& path, const std::string& failure) {
  return failure.empty() ? failure : "ERROR al escribir " + path + ": " + failure;
}

// The key=value lines of calib.txt, values as written.
std::map<std::string, std::string> calibrationLines(std::istream& in) {
  std::map<std::string, std::string> values;
  // The value is matched lazily so that the blanks after it fall outside the group, including the
  // carriage return of a file with Windows line ends.
  static const std::regex line(R"(^\s*([A-Za-z0-9_]+)\s*=\s*(.*?)\s*$)");
  std::string text;
  std::smatch match;
  while (std::getline(in, text)) {
    if (std::regex_match(text, match, line)) {
      // When a key is repeated, the last line wins; lines of another form are skipped.
      values[match[1]] = match[2];
    }
  }
  return values;
}

// The numbers of a value such as "[ 713.189 0 356.021 ; 0 713.189 238.263 ; 0 0 1 ]".
std::vector<double> numbersOf(const std::string& value) {
  std::string spaced = value;
  for (char& c : spaced) {
    c = (c == '[' || c == ']' || c == ';') ? ' ' : c;
  }
  std::istringstream in(spaced);
  std::vector<double> numbers;
  double number = 0;
  while (in >> number) {
    numbers.push_back(number);
  }
  // Reading stops early at text that is no number, before the end of the stream. The whole value
  // is then refused: "12 mm" gives an empty list, not 12, and callers see a wrong count.
  return in.eof() ? numbers : std::vector<double>();
}

// How many blocks of 16 disparities cover the largest one: 70.4 gives 70 / 16 + 1 = 5 blocks, or
// 80 disparities. Without truth, ndisp takes its place.
int coveringSteps(const cv::Mat& truth, int ndisp) {
  double highest = 0.0;
  // NaN, the unknown disparity, differs from itself, so this mask keeps it out of the maximum.
  cv::minMaxLoc(truth, nullptr, &highest, nullptr, nullptr, truth == truth);
  const double largest = truth.empty() ? ndisp : highest;
  return static_cast<int>(largest) / 16 + 1;
}

std::string writeRecording(const SceneRigOptions& options, const cv::Mat& left,
                           const cv::Mat& right) {
  cv::Mat delivered = right;
  if (!options.rightUpright) {
    // Code -1 mirrors both axes, which is a turn of 180 degrees: the first pixel becomes the last.
    cv::flip(right, delivered, -1);
  }
  char name[32];
  for (int frame = 0; frame < options.frames; ++frame) {
    for (const auto& [side, image] : {std::make_pair("left", left), {"right", delivered}}) {
      std::snprintf(name, sizeof name, "/rec/%s_%04d.png", side, frame);
      const std::string failure =
          named(options.out + name, writeImageSafely(options.out + name, image));
      if (!failure.empty()) {
        return failure;
      }
    }
  }
  return std::string();
}

std::string writeTruth(const std::string& path, const cv::Mat& truth) {
  // Copying a cv::Mat shares its pixels; without the clone, zeroing the unknowns would change the
  // caller's truth.
  cv::Mat known = truth.clone();
  known.setTo(0, truth != truth);
  cv::Mat sixteen;
  // Rounds to the nearest sixteenth and saturates at the 16-bit limit; the unknowns, set to 0
  // above, stay 0.
  known.convertTo(sixteen, CV_16U, kFixedPoint);
  return named(path, writeImageSafely(path, sixteen));
}

}  // namespace

std::string readSceneCalibration(const std::string& path, SceneCalibration& calibration) {
  std::ifstream in(path);
  if (!in) {
    return "ERROR: no se puede leer " + path +
           " (la calibracion de la escena, calib.txt de Middlebury o ETH3D)";
  }
  const std::map<std::string, std::string> values = calibrationLines(in);
  // Says whether the key is missing or quotes the value found, then what would be accepted.
  const auto problem = [&](const std::string& key, const std::string& accepted) {
    const auto found = values.find(key);
    return "ERROR en " + path + ": " + key +
           (found == values.end() ? " falta" : " vale \"" + found->second + "\"") + " y debe ser " +
           accepted;
  };
  // Anything but exactly one number becomes NaN, so the finite test covers a missing key, stray
  // text and a list alike.
  const auto number = [&](const std::string& key, double& value) {
    const auto found = values.find(key);
    const std::vector<double> numbers =
        found == values.end() ? std::vector<double>() : numbersOf(found->second);
    value = numbers.size() == 1 ? numbers[0] : NAN;
    return std::isfinite(value);
  };
  const std::vector<double> cam0 =
      values.count("cam0") ? numbersOf(values.at("cam0")) : std::vector<double>();
  const std::vector<double> cam1 =
      values.count("cam1") ? numbersOf(values.at("cam1")) : std::vector<double>();
  // Nine numbers row by row: index 0 is the focal length, 2 and 5 the principal point. The negated
  // comparison refuses NaN too.
  if (cam0.size() != 9 || !(cam0[0] > 0)) {
    return problem("cam0", "una matriz 3x3 [f 0 cx; 0 f cy; 0 0 1] con f positiva");
  }
  if (cam1.size() != 9) {
    return problem("cam1", "una matriz 3x3 [f 0 cx1; 0 f cy; 0 0 1]");
  }
  calibration.f = cam0[0];
  calibration.cx = cam0[2];
  calibration.cy = cam0[5];
  calibration.cx1 = cam1[2];
  double width = 0;
  double height = 0;
  if (!number("doffs", calibration.doffs)) {
    return problem("doffs", "un numero (px)");
  }
  // sceneDepthMatrix divides by the baseline, so zero has to be refused here.
  if (!number("baseline", calibration.baseline) || !(calibration.baseline > 0)) {
    return problem("baseline", "un numero positivo (mm)");
  }
  if (!number("width", width) || !number("height", height) || width < 1 || height < 1 ||
      width > 32766 || height > 32766 || width != std::floor(width) ||
      height != std::floor(height)) {
    return problem(number("width", width) ? "height" : "width", "un entero de 1 a 32766 (px)");
  }
  calibration.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
  return std::string();
}

// Q takes (x, y, d, 1) to (X, Y, Z, W), and dividing by W gives millimetres. With f = 1000,
// baseline = 200 and doffs = 50, a disparity of 150 gives W = 1 and Z = 1000.
cv::Mat sceneDepthMatrix(const SceneCalibration& c) {
  // W = (d + doffs) / baseline and Z = f / W: Z = f x baseline / (d + doffs).
  return (cv::Mat_<double>(4, 4) << 1, 0, 0, -c.cx,  //
          0, 1, 0, -c.cy,                            //
          0, 0, 0, c.f,                              //
          0, 0, 1.0 / c.baseline, c.doffs / c.baseline);
}

namespace {

// Each map entry holds its own column or row, so remapping with them returns the image as it was;
// the scene's images need no rectifying.
StereoCalibration identityCalibration(const SceneCalibration& scene) {
  StereoCalibration calibration;
  calibration.Q = sceneDepthMatrix(scene);
  cv::Mat columns(scene.size, CV_32F);
  cv::Mat rows(scene.size, CV_32F);
  for (int y = 0; y < scene.size.height; ++y) {
    for (int x = 0; x < scene.size.width; ++x) {
      columns.at<float>(y, x) = static_cast<float>(x);
      rows.at<float>(y, x) = static_cast<float>(y);
    }
  }
  // Left and right share the same pixel data, so writing into one map would change the other.
  calibration.map_l1 = calibration.map_r1 = columns;
  calibration.map_l2 = calibration.map_r2 = rows;
  calibration.imageSize = scene.size;
  return calibration;
}

// Falls back to 64 when ndisp is absent, malformed or outside 1 to 1e5, the upper limit keeping
// the cast to int in range. An unreadable file yields no lines and so gives 64 as well.
int publishedRange(const std::string& path) {
  std::ifstream calib(path);
  const std::map<std::string, std::string> values = calibrationLines(calib);
  const auto ndisp = values.find("ndisp");
  const std::vector<double> numbers =
      ndisp == values.end() ? std::vector<double>() : numbersOf(ndisp->second);
  return numbers.size() == 1 && numbers[0] >= 1 && numbers[0] < 1e5 ? static_cast<int>(numbers[0])
                                                                    : 64;
}

}  // namespace

// rig is filled as the checks go on, so after a non-empty return it may be half filled and should
// not be used.
std::string readSceneRig(const std::string& scene, const std::string& sampleParamsPath,
                         SceneRig& rig) {
  SceneCalibration calibration;
  const std::string problem = readSceneCalibration(scene + "/calib.txt", calibration);
  if (!problem.empty()) {
    return problem;
  }
  rig.left = cv::imread(scene + "/left.png", cv::IMREAD_COLOR);
  rig.right = cv::imread(scene + "/right.png", cv::IMREAD_COLOR);
  // imread returns an empty image for a file it cannot read. Its 0x0 size differs from the
  // calibration's, which is at least 1x1, so this test catches missing files too.
  if (rig.left.size() != calibration.size || rig.right.size() != calibration.size) {
    return "ERROR en " + scene + ": left.png y right.png deben ser imagenes de " +
           std::to_string(calibration.size.width) + "x" + std::to_string(calibration.size.height) +
           " como dice calib.txt";
  }
  // A scene without this file is accepted; rig.truth then stays as it came, empty for a fresh
  // SceneRig.
  if (fs::exists(scene + "/truth_disparity16.png")) {
    const TruthMap truth = readSceneTruth(scene);
    if (!truth.error.empty()) {
      return truth.error;
    }
    rig.truth = truth.disparity;
  }
  const Result<StereoParams> sample = readStereoParams(sampleParamsPath);
  if (!sample) {
    return sample.refusal().line;
  }
  rig.params = sample.value();
  // Real images: the census matcher measured best on them (docs/matchers.md).
  rig.params.mode = kCensusMode;
  // Needs rig.truth already loaded, since ndisp counts only when there is none.
  rig.params.numDisparity = coveringSteps(rig.truth, publishedRange(scene + "/calib.txt"));
  rig.calibration = identityCalibration(calibration);
  return std::string();
}

std::string writeSceneRig(const SceneRigOptions& options, const SceneRig& rig) {
  // A folder that already exists is no error, so a rig can be written over an earlier one.
  for (const char* folder : {"/Data", "/rec", "/truth"}) {
    std::error_code error;
    fs::create_directories(options.out + folder, error);
    if (error) {
      return "ERROR al crear la carpeta " + options.out + folder + ": " + error.message();
    }
  }
  const std::string data = options.out + "/Data";
  // From here each step runs only while failure is empty, so the line returned is that of the
  // first write that failed.
  std::string failure =
      named(data + "/Calibracion.yml",
            writeStorageSafely(data + "/Calibracion.yml", [&](cv::FileStorage& s) {
              writeCalibration(s, rig.calibration);
              s << "image_width" << rig.left.cols << "image_height" << rig.left.rows;
            }));
  if (failure.empty()) {
    failure =
        named(data + "/ParametrosStereo.xml",
              writeStereoParams(rig.params, data + "/ParametrosStereo.xml",
                                "The sample settings, numDisparity covering the scene's truth"));
  }
  if (failure.empty()) {
    failure = writeRecording(options, rig.left, rig.right);
  }
  if (failure.empty() && !rig.truth.empty()) {
    failure = writeTruth(options.out + "/truth/disparity_0000.png", rig.truth);
  }
  return failure;
}

}  // namespace stereo
