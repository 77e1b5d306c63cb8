// stereocalib: makes the rig's calibration file from views of a printed chessboard.
//
// With image arguments it calibrates from the given LEFT RIGHT pairs; without them it takes pairs
// live from the two cameras (Space takes a pair, Esc or Enter computes). It prints the pairs used
// and left out, the reprojection error and the row error after rectification, and writes
// ../Data/Calibracion.yml (or --out FILE), replacing an existing file only once the new
// calibration is complete.
//
// Exit status: 0 written; 2 bad command line; 3 images unusable, too few poses, a right camera
// that is not turned as expected or rectified rows too far apart; 4 the file could not be
// written; 1 unexpected failure.

#include <iostream>
#include <string>
#include <vector>

#include "calibration.hpp"
#include "calibration_file.hpp"
#include "failure.hpp"
#include "image_pairs.hpp"
#include "live_capture.hpp"
#include "options.hpp"

namespace {

// Fewer than three views leave the intrinsics undetermined; ten to twenty give a steady result.
constexpr std::size_t kMinimumPoses = 3;
constexpr std::size_t kRecommendedPoses = 10;

// A side-by-side rig has its cameras turned by a few degrees at most; half a turn means the right
// images were not delivered the way the option said.
constexpr double kLargestTurnDegrees = 90.0;

// The matcher compares the same row of both rectified images; rows apart by more than a pixel or
// two make it match the wrong points. A worse result comes from poses that leave the cameras
// undetermined (the same pose over and over, or all nearly parallel).
constexpr double kLargestRowError = 2.0;

bool enoughPoses(const StereoViews& views, const BoardGeometry& board) {
  const std::size_t poses = views.left.size();
  std::cout << "Pares usados: " << poses << std::endl;
  if (poses < kMinimumPoses) {
    std::cout << "ERROR: solo " << poses << " pares muestran el tablero " << sizeText(board.corners)
              << " en las dos imagenes; se necesitan al menos " << kMinimumPoses
              << " (mejor 10-20 poses variadas); no se escribe la calibracion" << std::endl;
    return false;
  }
  if (poses < kRecommendedPoses) {
    std::cout << "AVISO: con " << poses
              << " pares la calibracion es poco fiable; se recomiendan 10-20 poses variadas"
              << std::endl;
  }
  return true;
}

void reportErrors(const StereoCalibrationResult& result) {
  std::cout << "Error RMS de reproyeccion: " << result.rmsStereo << " px (izquierda "
            << result.rmsLeft << " px, derecha " << result.rmsRight << " px)" << std::endl;
  std::cout << "Error epipolar medio tras rectificar: " << result.rowError << " px" << std::endl;
}

bool rightTurnPlausible(const StereoCalibrationResult& result, bool rightUpright) {
  const double turn = relativeTurnDegrees(result);
  if (turn <= kLargestTurnDegrees) {
    return true;
  }
  std::cout << "ERROR: la camara derecha sale girada " << static_cast<int>(turn + 0.5)
            << " grados respecto a la izquierda; "
            << (rightUpright ? "quite --right-upright si las imagenes derechas vienen del reves"
                             : "use --right-upright si las imagenes derechas ya vienen derechas")
            << "; no se escribe la calibracion" << std::endl;
  return false;
}

bool rowsAligned(const StereoCalibrationResult& result) {
  if (result.rowError <= kLargestRowError) {
    return true;
  }
  std::cout << "ERROR: tras rectificar, las filas de las dos imagenes difieren " << result.rowError
            << " px de media y se admite hasta " << kLargestRowError
            << " px; tome mas poses variadas (inclinadas, a distintas distancias, por toda la "
               "imagen); no se escribe la calibracion"
            << std::endl;
  return false;
}

void reportImageSize(cv::Size size) {
  if (size != cv::Size(640, 480)) {
    std::cout << "AVISO: las imagenes miden " << sizeText(size)
              << " y los programas piden 640x480 a las camaras" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  quietOpenCvLog();
  try {
    CalibrationOptions options;
    const std::string problem =
        parseOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (!problem.empty()) {
      std::cout << problem << std::endl;
      return kUsageStatus;
    }
    if (options.helpRequested) {
      std::cout << usageLine() << std::endl;
      return 0;
    }
    if (!checkOutputPath(options.outputPath)) {
      return kOutputStatus;
    }
    const BoardGeometry board{options.board, options.squareSize};
    StereoViews views;
    const bool collected =
        options.pairs.empty() ? collectLive(board, views)
                              : collectFromFiles(options.pairs, options.rightUpright, board, views);
    if (!collected || !enoughPoses(views, board)) {
      return kInputStatus;
    }
    reportImageSize(views.imageSize);
    std::cout << "Calibrando..." << std::endl;
    const StereoCalibrationResult result = calibrateStereo(views, board);
    reportErrors(result);
    if (!rightTurnPlausible(result, options.rightUpright) || !rowsAligned(result)) {
      return kInputStatus;
    }
    const StereoCalibration rig = rigCalibration(result);
    if (!writeCalibrationFile(options.outputPath, result, rig, board,
                              static_cast<int>(views.left.size()))) {
      return kOutputStatus;
    }
    std::cout << "Calibracion guardada en " << options.outputPath << " (linea base "
              << cv::norm(result.T) << " mm, fx izquierda " << result.K1.at<double>(0, 0) << " px)"
              << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
