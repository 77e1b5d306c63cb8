/*
 * Runs two command-line conversions: a stereocalib calibration out to a pair of ROS files, and a
 * ROS or Kalibr calibration in to a stereocalib file. Both read their input completely before
 * writing anything, print their messages on standard output and return an exit code. An import
 * must also pass the geometric checks of importedRigPossible before rigCalibration prepares what
 * is saved.
 */
#include "stereocalib/format_turn.hpp"

#include <filesystem>
#include <iostream>

#include "stereo/cli/refusal_report.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereocalib/calibration_file.hpp"
#include "stereocalib/foreign_formats.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// A side-by-side rig has its cameras turned by a few degrees at most.
constexpr double kLargestTurnDegrees = 90.0;

int refused(const Refusal& refusal) {
  std::cout << refusal.line << std::endl;
  if (!refusal.hint.empty()) {
    std::cout << refusal.hint << std::endl;
  }
  return code(ExitStatus::kInputRefused);
}

// A Kalibr path wins if both kinds are given; otherwise importRos must hold two paths, the left
// camera's first. The left file is read first, so it is the one reported when both are bad.
Result<StereoCalibrationResult> importedRig(const CalibrationOptions& options) {
  if (!options.importKalibr.empty()) {
    return readKalibrCamchain(options.importKalibr);
  }
  const Result<CameraInfo> left = readRosCameraInfo(options.importRos[0]);
  if (!left) {
    return left.refusal();
  }
  const Result<CameraInfo> right = readRosCameraInfo(options.importRos[1]);
  if (!right) {
    return right.refusal();
  }
  return rigFromCameraInfo(left.value(), right.value(), options.importRos[1]);
}

// The checks a calibration of stereocalib's own passes before it is written; one line and false
// when the rig fails one.
bool importedRigPossible(const StereoCalibrationResult& result, const std::string& source) {
  // The baseline is 1 / Q(3,2): 0.008 there means 125 mm, and the sign tells which side the second
  // camera is on.
  if (baselineNegative(result)) {
    std::cout << "ERROR en " << source << ": la linea base sale negativa ("
              << 1.0 / result.Q.at<double>(3, 2)
              << " mm): las camaras parecen cambiadas, la izquierda a la derecha; se acepta la "
                 "camara izquierda primero; no se escribe la calibracion"
              << std::endl;
    return false;
  }
  // The limit applies to the exact angle; only the message rounds it, so 179.6 is printed as 180.
  if (relativeTurnDegrees(result) > kLargestTurnDegrees) {
    std::cout << "ERROR en " << source << ": la camara derecha sale girada "
              << static_cast<int>(relativeTurnDegrees(result) + 0.5)
              << " grados respecto a la izquierda; se acepta una camara estereo de camaras "
                 "paralelas; no se escribe la calibracion"
              << std::endl;
    return false;
  }
  // Only Q is filled in for this check, because importCalibration calls rigCalibration after the
  // rig has passed.
  StereoCalibration rig;
  rig.Q = result.Q;
  return passed(checkDepthMatrix(rig, source));
}

}  // namespace

int exportRos(const CalibrationOptions& options) {
  const Result<StereoCalibrationResult> models = readCalibrationModels(options.calibrationPath);
  if (!models) {
    return refused(models.refusal());
  }
  std::error_code error;
  // The overload with an error_code does not throw, so a folder that is missing or cannot be
  // examined simply counts as no folder.
  if (!fs::is_directory(options.exportRosFolder, error)) {
    std::cout << "ERROR en --export-ros: " << options.exportRosFolder
              << " no es una carpeta; se acepta una carpeta existente" << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  for (int side = 0; side < 2; ++side) {
    const std::string name = side == 0 ? "left" : "right";
    const std::string path = (fs::path(options.exportRosFolder) / (name + ".yaml")).string();
    // An empty text means success. The left file is written first, so a failure on the right one
    // ends the run with left.yaml already in place.
    const std::string failure =
        writeFileSafely(path, rosCameraInfoText(models.value(), side, "stereo/" + name));
    if (!failure.empty()) {
      std::cout << "ERROR al escribir " << path << ": " << failure << std::endl;
      return code(ExitStatus::kWriteFailed);
    }
    std::cout << "Camara " << (side == 0 ? "izquierda" : "derecha") << " de "
              << options.calibrationPath << " guardada en " << path << " (camera_info de ROS)"
              << std::endl;
  }
  return 0;
}

int importCalibration(const CalibrationOptions& options) {
  // Tested before any input is read, so an unusable output path ends the run before the work is
  // done.
  if (!checkOutputPath(options.outputPath)) {
    return code(ExitStatus::kWriteFailed);
  }
  const std::string source = options.importKalibr.empty()
                                 ? options.importRos[0] + " y " + options.importRos[1]
                                 : options.importKalibr;
  Result<StereoCalibrationResult> imported = importedRig(options);
  if (!imported) {
    return refused(imported.refusal());
  }
  // Refers into imported, which must stay alive and unchanged while result is used.
  const StereoCalibrationResult& result = imported.value();
  if (!importedRigPossible(result, source)) {
    return code(ExitStatus::kInputRefused);
  }
  const StereoCalibration rig = rigCalibration(result);
  if (!writeImportedCalibration(options.outputPath, result, rig, source)) {
    return code(ExitStatus::kWriteFailed);
  }
  std::cout << "Calibracion importada de " << source << " guardada en " << options.outputPath
            << " (linea base " << 1.0 / result.Q.at<double>(3, 2) << " mm, fx izquierda "
            << result.K1.at<double>(0, 0) << " px)" << std::endl;
  return 0;
}

}  // namespace stereo
