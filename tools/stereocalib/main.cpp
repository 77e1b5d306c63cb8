// stereocalib: makes the rig's calibration file from views of a printed chessboard.
//
// With image arguments it calibrates from the given LEFT RIGHT pairs; without them it takes pairs
// live from the two cameras (Space takes a pair, Esc or Enter computes), and with --save DIR also
// writes each pair taken so that the calibration can be computed again from files. It prints the
// pairs used and left out, the reprojection error and the row error after rectification, and
// writes ../Data/Calibracion.yml (or --out FILE) through the safe-write path, with the check
// picture <out>_rectificado.png beside it. It ends with what the rig can measure.
//
// Pairs whose reprojection error stands out are left out and the calibration computed again
// (--keep-all keeps them). With --check it makes nothing: it rectifies pairs with an existing
// calibration and says BIEN or REVISAR from the epipolar error and the square measured with Q.
//
// Exit status: 0 written (or BIEN); 2 bad command line or pairs of one camera; 3 images
// unusable, too few poses, a degenerate rig, a right camera that is not turned as expected or
// rectified rows too far apart; 4 the calibration and its picture could not be written (the
// older ones stay); 5 REVISAR; 1 unexpected failure.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "stereo/cli/failure.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/ui/display_check.hpp"
#include "stereocalib/calibration.hpp"
#include "stereocalib/calibration_check.hpp"
#include "stereocalib/calibration_file.hpp"
#include "stereocalib/check_picture.hpp"
#include "stereocalib/foreign_formats.hpp"
#include "stereocalib/format_turn.hpp"
#include "stereocalib/image_pairs.hpp"
#include "stereocalib/live_capture.hpp"
#include "stereocalib/options.hpp"
#include "stereocalib/pair_consistency.hpp"
#include "stereocalib/range_report.hpp"
#include "stereocalib/search_progress.hpp"

namespace stereo {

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
  std::cout << "Error epipolar medio tras rectificar: " << result.rowError << " px (peor "
            << result.worstRowError << " px)" << std::endl;
}

void reportPairErrors(const StereoViews& views, const StereoCalibrationResult& result) {
  for (std::size_t pose = 0; pose < result.pairErrors.size(); ++pose) {
    std::cout << "Par " << views.names[pose] << ": error de reproyeccion "
              << result.pairErrors[pose] << " px" << std::endl;
  }
}

// Leaves out the pairs whose error stands out and calibrates again without them, as long as
// enough pairs stay.
// Prints a line as each stage of a long calibration ends, timed from now.
StageDone printedProgress() {
  auto progress = std::make_shared<CalibrationProgress>();
  return [progress](CalibrationStage done) {
    if (const auto line = progress->after(done)) {
      std::cout << *line << std::endl;
    }
  };
}

StereoCalibrationResult dropOutliers(StereoViews& views, const StereoCalibrationResult& result,
                                     const BoardGeometry& board) {
  const bool fisheye = result.fisheye;
  const std::vector<std::size_t> outliers = outlierPairs(result.pairErrors);
  if (outliers.empty()) {
    return result;
  }
  std::string names;
  for (const std::size_t pose : outliers) {
    names += (names.empty() ? "" : ", ") + views.names[pose];
  }
  if (views.left.size() - outliers.size() < kMinimumPoses) {
    std::cout << "AVISO: pares de error atipico: " << names << "; se conservan porque sin ellos "
              << "quedarian menos de " << kMinimumPoses << std::endl;
    return result;
  }
  std::cout << "Pares descartados por error atipico: " << names
            << " (use --keep-all para conservarlos)" << std::endl;
  views = withoutPoses(views, outliers);
  std::cout << "Pares usados: " << views.left.size() << std::endl;
  std::cout << "Calibrando sin ellos..." << std::endl;
  return calibrateStereo(views, board, fisheye, printedProgress());
}

// Pairs whose two images are not of one instant (an image of another pair, a board moved
// between the shots) spoil the joint solution for every pair, so that no error after it singles
// them out: they are found before it, by where each pair alone places the right camera.
void dropPairsOfTwoInstants(StereoViews& views, const BoardGeometry& board, bool keepAll) {
  const PoseConsistency consistency = poseConsistency(views, board);
  const std::vector<std::size_t> off = notSameInstant(consistency);
  if (off.empty()) {
    return;
  }
  const bool keep = keepAll || views.left.size() - off.size() < kMinimumPoses;
  for (const std::size_t pose : off) {
    const RelativePoseSpread& spread = consistency.spreads[pose];
    std::cout << (keep ? "AVISO: el par " : "Par descartado ") << views.names[pose]
              << ": sus dos imagenes no parecen del mismo instante (situa la camara derecha a "
              << spread.translationMm << " mm y " << spread.rotationDeg
              << " grados de donde la situan los demas pares)"
              << (keep ? (keepAll ? "; se conserva por --keep-all"
                                  : "; se conserva porque sin el quedarian muy pocos pares")
                       : "")
              << std::endl;
  }
  if (!keep) {
    views = withoutPoses(views, off);
    std::cout << "Pares usados: " << views.left.size() << std::endl;
  }
}

bool rigPossible(const StereoCalibrationResult& result, const BoardGeometry& board, bool live) {
  if (result.fisheye && std::isinf(result.rowError)) {
    std::cout << "ERROR: el modelo de ojo de pez (--fisheye) no da una solucion con estos "
                 "pares; se acepta una lente de gran angular vista en poses variadas, o "
                 "calibre sin --fisheye; no se escribe la calibracion"
              << std::endl;
    return false;
  }
  if (baselineNegligible(result, board.squareSize)) {
    std::cout << "ERROR: la linea base sale de " << cv::norm(result.T)
              << " mm, nula frente al cuadro de " << board.squareSize
              << " mm: las dos imagenes de cada par parecen de la misma camara; se acepta un par "
                 "de cada camara; no se escribe la calibracion"
              << std::endl;
    return false;
  }
  if (!baselineNegative(result)) {
    return true;
  }
  std::cout << "ERROR: la linea base sale negativa (" << 1.0 / result.Q.at<double>(3, 2)
            << " mm): las camaras parecen cambiadas, la izquierda a la derecha; "
            << (live ? "conecte la camara izquierda como 0 y la derecha como 1"
                     : "use --swap si la primera imagen de cada par es de la camara derecha")
            << "; no se escribe la calibracion" << std::endl;
  return false;
}

// Odd rigs exist, so these only warn: a baseline outside what webcams on a bar have usually
// comes from --square in another unit, a focal length outside any webcam's field of view from
// poses that leave the cameras undetermined or a wrong --board.
constexpr double kUsualBaselineMm[] = {20.0, 1000.0};
constexpr double kUsualFieldOfViewDeg[] = {10.0, 160.0};

void warnImplausible(const StereoCalibrationResult& result) {
  const double baseline = cv::norm(result.T);
  if (baseline < kUsualBaselineMm[0] || baseline > kUsualBaselineMm[1]) {
    std::cout << "AVISO: la linea base sale de " << baseline << " mm, fuera de lo habitual ("
              << kUsualBaselineMm[0] << "-" << kUsualBaselineMm[1]
              << " mm); compruebe --square, el lado de un cuadro en mm (no en cm ni en pulgadas)"
              << std::endl;
  }
  const double focal = result.K1.at<double>(0, 0);
  const double fieldOfView =
      2.0 * std::atan(result.imageSize.width / (2.0 * focal)) * 180.0 / CV_PI;
  if (!(focal > 0.0) || fieldOfView < kUsualFieldOfViewDeg[0] ||
      fieldOfView > kUsualFieldOfViewDeg[1]) {
    std::cout << "AVISO: la focal sale de " << focal << " px en imagenes de "
              << result.imageSize.width << " px de ancho (campo de vision " << fieldOfView
              << " grados, fuera de " << kUsualFieldOfViewDeg[0] << "-" << kUsualFieldOfViewDeg[1]
              << "); compruebe --board y tome poses mas variadas" << std::endl;
  }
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

// The calibration and, beside it, the first pose used rectified, as one set.
bool writeResults(const std::string& calibrationPath, const StereoViews& views,
                  const StereoCalibrationResult& result, const StereoCalibration& rig,
                  const BoardGeometry& board) {
  const std::string picturePath = checkPicturePath(calibrationPath);
  const cv::Mat picture = checkPicture(views.leftImages.front(), views.rightImages.front(),
                                       views.left.front(), views.right.front(), result, rig);
  if (!writeCalibrationSet(calibrationPath, picturePath, result, rig, board,
                           static_cast<int>(views.left.size()), picture)) {
    return false;
  }
  std::cout << "Calibracion guardada en " << calibrationPath << " (linea base "
            << cv::norm(result.T) << " mm, fx izquierda " << result.K1.at<double>(0, 0) << " px)"
            << std::endl;
  std::cout << "Imagen de comprobacion guardada en " << picturePath << " (filas cada "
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

// --check on files: each pair rectified with the calibration and measured. 0, or the status to
// end with.
int checkFiles(const CalibrationOptions& options, const StereoCalibration& calibration,
               const BoardGeometry& board, std::vector<PairCheck>& checks) {
  const cv::Size mapSize = calibration.map_l1.size();
  StereoViews views;
  if (const int status = collectFromFiles(options.pairs, options.rightUpright, board, views)) {
    return status;
  }
  if (views.imageSize != mapSize) {
    std::cout << "La calibracion " << options.calibrationPath << " es para imagenes de "
              << sizeText(mapSize) << " y los pares miden " << sizeText(views.imageSize)
              << std::endl;
    std::cout << "REVISAR: la calibracion no es de estas camaras" << std::endl;
    return kReviseStatus;
  }
  for (std::size_t pose = 0; pose < views.left.size(); ++pose) {
    const PairCheck check =
        checkPair(views.leftImages[pose], views.rightImages[pose], calibration, board.corners);
    if (check.found) {
      std::cout << "Par " << views.names[pose] << ": "
                << figuresText(checkFigures({check}), board.squareSize) << std::endl;
    } else {
      std::cout << "Par " << views.names[pose]
                << ": tablero no encontrado en las imagenes rectificadas" << std::endl;
    }
    checks.push_back(check);
  }
  return 0;
}

// --check live: the pairs the cameras show. 0, or the status to end with.
int checkLiveCameras(const StereoCalibration& calibration, const BoardGeometry& board,
                     std::vector<PairCheck>& checks) {
  if (!passed(
          checkDisplay("stereocalib",
                       "sin pantalla se comprueba con pares de imagenes dados como argumentos"))) {
    return code(ExitStatus::kFailed);
  }
  const LiveCheck live = checkLive(board, calibration, checks);
  if (live == LiveCheck::kNoCameras) {
    return code(ExitStatus::kInputRefused);
  }
  if (live == LiveCheck::kOtherCameras) {
    std::cout << "REVISAR: la calibracion no es de estas camaras" << std::endl;
    return kReviseStatus;
  }
  return 0;
}

// The verdict on the pairs measured: each test with its figure and threshold, then BIEN or
// REVISAR naming the first test that failed.
int verdict(const CalibrationOptions& options, const std::vector<PairCheck>& checks) {
  const CheckFigures figures = checkFigures(checks);
  if (figures.pairs == 0) {
    std::cout << "REVISAR: con la calibracion " << options.calibrationPath
              << " el tablero no se encuentra en ningun par rectificado" << std::endl;
    return kReviseStatus;
  }
  std::cout << "Comprobacion con " << figures.pairs
            << " pares: " << figuresText(figures, options.squareSize) << std::endl;
  const std::vector<CheckTest> tests = checkTests(figures, options.squareSize);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    std::cout << "  " << checkTestText(tests[i], static_cast<int>(i) + 1) << std::endl;
  }
  const auto failed =
      std::find_if(tests.begin(), tests.end(), [](const CheckTest& test) { return !test.passed; });
  if (failed == tests.end()) {
    std::cout << "BIEN: la calibracion " << options.calibrationPath << " vale para estas camaras"
              << std::endl;
    return 0;
  }
  std::cout << "REVISAR: falla primero la prueba " << (failed - tests.begin()) + 1 << ", "
            << failed->name << " (" << failed->figure << ", se admite " << failed->threshold
            << "); se admite un error epipolar medio de hasta " << kCheckEpipolarPx
            << " px y un cuadro que difiera hasta un " << kCheckSquarePercent
            << "% de --square; vuelva a calibrar o compruebe --square" << std::endl;
  return kReviseStatus;
}

// Another tool's calibration given with --check: what it is and how to bring it in.
bool refusedAsForeign(const std::string& path) {
  switch (foreignCalibrationIn(path)) {
    case ForeignCalibration::kRosCameraInfo:
      std::cout << "ERROR: " << path << " es un fichero camera_info de ROS (una sola camara), no "
                << "una calibracion de stereocalib; importe las dos camaras con --import-ros "
                << "LEFT.yaml RIGHT.yaml [--out FICHERO] y compruebe con --check --calibration el "
                << "fichero que escribe" << std::endl;
      return true;
    case ForeignCalibration::kKalibrCamchain:
      std::cout << "ERROR: " << path << " es un camchain.yaml de Kalibr, no una calibracion de "
                << "stereocalib; importelo con --import-kalibr " << path << " [--out FICHERO] y "
                << "compruebe con --check --calibration el fichero que escribe" << std::endl;
      return true;
    default:
      return false;
  }
}

// --check: the calibration file against pairs of a board of known square; nothing is written.
int checkCalibration(const CalibrationOptions& options) {
  if (refusedAsForeign(options.calibrationPath)) {
    return code(ExitStatus::kInputRefused);
  }
  StereoCalibration calibration;
  if (!passed(loadCalibration(calibration, options.calibrationPath)) ||
      !passed(checkDepthMatrix(calibration, options.calibrationPath))) {
    return code(ExitStatus::kInputRefused);
  }
  const BoardGeometry board{options.board, options.squareSize};
  std::vector<PairCheck> checks;
  const int status = options.pairs.empty() ? checkLiveCameras(calibration, board, checks)
                                           : checkFiles(options, calibration, board, checks);
  return status != 0 ? status : verdict(options, checks);
}

// The views to calibrate from: the cameras' live, guided capture, or the pairs of files given;
// the status to end with when they cannot be had.
std::optional<int> collectViews(const CalibrationOptions& options, const BoardGeometry& board,
                                StereoViews& views, std::vector<ImagePairPaths>& saved) {
  if (!options.pairs.empty()) {
    if (const int status = collectFromFiles(options.pairs, options.rightUpright, board, views)) {
      return status;
    }
    return std::nullopt;
  }
  if (!passed(checkDisplay(
          "stereocalib", "sin pantalla se calibra con pares de imagenes dados como argumentos"))) {
    return code(ExitStatus::kFailed);
  }
  if (!collectLive(board, options.saveFolder, options.autoCapture, views, saved)) {
    return code(ExitStatus::kInputRefused);
  }
  return std::nullopt;
}

// A calibration from the views: the pairs of two instants and the outliers left out, refused
// when no real rig gives it; the status to end with then, or the result.
std::variant<StereoCalibrationResult, int> solveViews(const CalibrationOptions& options,
                                                      const BoardGeometry& board,
                                                      StereoViews& views) {
  if (!enoughPoses(views, board)) {
    return code(ExitStatus::kInputRefused);
  }
  dropPairsOfTwoInstants(views, board, options.keepAll);
  reportImageSize(views.imageSize);
  std::cout << "Calibrando..." << std::endl;
  StereoCalibrationResult result =
      calibrateStereo(views, board, options.fisheye, printedProgress());
  reportPairErrors(views, result);
  if (!options.keepAll) {
    result = dropOutliers(views, result, board);
  }
  reportErrors(result);
  if (!rigPossible(result, board, options.pairs.empty()) ||
      !rightTurnPlausible(result, options.rightUpright) || !rowsAligned(result)) {
    return code(ExitStatus::kInputRefused);
  }
  warnImplausible(result);
  return result;
}

// A new calibration from the cameras or the files, written with its check picture.
int calibrate(const CalibrationOptions& options, const char* program) {
  if (!checkOutputPath(options.outputPath) ||
      !checkOutputPath(checkPicturePath(options.outputPath))) {
    return code(ExitStatus::kWriteFailed);
  }
  const BoardGeometry board{options.board, options.squareSize};
  StereoViews views;
  std::vector<ImagePairPaths> saved;
  if (const auto status = collectViews(options, board, views, saved)) {
    return *status;
  }
  const std::variant<StereoCalibrationResult, int> solved = solveViews(options, board, views);
  if (std::holds_alternative<int>(solved)) {
    return std::get<int>(solved);
  }
  const StereoCalibrationResult& result = std::get<StereoCalibrationResult>(solved);
  const StereoCalibration rig = rigCalibration(result);
  if (!writeResults(options.outputPath, views, result, rig, board)) {
    return code(ExitStatus::kWriteFailed);
  }
  if (!saved.empty()) {
    std::cout << "Pares guardados en " << options.saveFolder
              << "; para recalcular la calibracion con ellos: "
              << recalibrationCommand(program, options, saved) << std::endl;
  }
  reportRange(result);
  return code(ExitStatus::kDone);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  return runTool([&] {
    CalibrationOptions options;
    if (const auto status =
            readCommandLine(std::vector<std::string>(argv + 1, argv + argc), options)) {
      return *status;
    }
    if (options.check) {
      return checkCalibration(options);
    }
    if (!options.exportRosFolder.empty()) {
      return exportRos(options);
    }
    if (options.convertsFormat()) {
      return importCalibration(options);
    }
    return calibrate(options, argv[0]);
  });
}
