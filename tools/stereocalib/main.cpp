// stereocalib: makes the rig's calibration file from views of a printed chessboard.
//
// With image arguments it calibrates from the given LEFT RIGHT pairs; without them it takes pairs
// live from the two cameras (Space takes a pair, Esc or Enter computes), and with --save DIR also
// writes each pair taken so that the calibration can be computed again from files. It prints the
// pairs used and left out, the reprojection error and the row error after rectification, and
// writes ../Data/Calibracion.yml (or --out FILE) through the safe-write path, with the check
// picture <out>_rectificado.png beside it. It ends with what the rig can measure.
//
// Exit status: 0 written; 2 bad command line; 3 images unusable, too few poses, a right camera
// that is not turned as expected or rectified rows too far apart; 4 the file could not be
// written; 1 unexpected failure.

#include <iostream>
#include <string>
#include <vector>

#include "calibration.hpp"
#include "calibration_file.hpp"
#include "check_picture.hpp"
#include "display_check.hpp"
#include "failure.hpp"
#include "image_pairs.hpp"
#include "live_capture.hpp"
#include "options.hpp"
#include "range_report.hpp"
#include "safe_write.hpp"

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

// The first pose rectified, beside the calibration. The calibration is already in place, so a
// failure here says so.
bool writeCheckPicture(const std::string& calibrationPath, const StereoViews& views,
                       const StereoCalibrationResult& result, const StereoCalibration& rig) {
  const std::string path = checkPicturePath(calibrationPath);
  const cv::Mat picture = checkPicture(views.firstLeft, views.firstRight, views.left.front(),
                                       views.right.front(), result, rig);
  const std::string failure = writeImageSafely(path, picture);
  if (!failure.empty()) {
    std::cout << "ERROR al escribir " << path << ": " << failure
              << "; la calibracion si se guardo en " << calibrationPath << std::endl;
    return false;
  }
  std::cout << "Imagen de comprobacion guardada en " << path << " (filas cada "
            << kCheckLineSpacingPx << " px)" << std::endl;
  return true;
}

void reportRange(const StereoCalibrationResult& result) {
  const DisparitySearch search = disparitySearch(result.imageSize);
  for (const std::string& line : rangeReport(rigRange(result.Q, search), search)) {
    std::cout << line << std::endl;
  }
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
    if (const auto status =
            readCommandLine(std::vector<std::string>(argv + 1, argv + argc), options)) {
      return *status;
    }
    if (!checkOutputPath(options.outputPath) ||
        !checkOutputPath(checkPicturePath(options.outputPath))) {
      return kOutputStatus;
    }
    const bool live = options.pairs.empty();
    if (live &&
        !checkDisplay("stereocalib",
                      "sin pantalla se calibra con pares de imagenes dados como argumentos")) {
      return kNoDisplayStatus;
    }
    const BoardGeometry board{options.board, options.squareSize};
    StereoViews views;
    std::vector<ImagePairPaths> saved;
    const bool collected =
        live ? collectLive(board, options.saveFolder, views, saved)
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
    if (!writeCheckPicture(options.outputPath, views, result, rig)) {
      return kOutputStatus;
    }
    if (!saved.empty()) {
      std::cout << "Pares guardados en " << options.saveFolder
                << "; para recalcular la calibracion con ellos: "
                << recalibrationCommand(argv[0], options, saved) << std::endl;
    }
    reportRange(result);
    return 0;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
