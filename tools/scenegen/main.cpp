// scenegen: a stereo recording of a synthetic scene, rendered through a known camera model, with
// everything needed to replay it through the programs and to check their depths against the truth.
//
// Scene mode writes DIR/Data (calibration, matcher parameters, colour bounds), DIR/rec (left and
// right PNG sequences as the devices deliver them), DIR/truth.csv, DIR/camera_truth.yml and an
// empty DIR/work to run the programs from. --chessboard writes views of a chessboard for a
// calibration instead (DIR/rec and DIR/camera_truth.yml).
//
// Exit status: 0 done, 2 unusable command line, 1 an output could not be written.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "camera_model.hpp"
#include "chessboard.hpp"
#include "failure.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "scene.hpp"

namespace {

constexpr int kOutputFailureStatus = 1;

bool writeChessboardViews(const Options& options, const StereoCameraModel& model) {
  const std::string rec = options.outDir + "/rec";
  const std::vector<BoardPose> poses = chooseBoardPoses(options.board, model, options.frames);
  if (poses.empty()) {
    std::cout << "ERROR: no se pudo colocar el tablero " << options.board.cols << "x"
              << options.board.rows << " entero a la vista de las dos camaras; se acepta un "
              << "tablero menor (--board, --square)" << std::endl;
    return false;
  }
  const ChessboardRenderer renderer(model, options.board);
  for (size_t view = 0; view < poses.size(); ++view) {
    cv::Mat3b left;
    cv::Mat3b right;
    renderer.render(poses[view], left, right);
    if (!writeFramePair(rec, static_cast<int>(view), left, right)) {
      return false;
    }
  }
  return true;
}

bool writeScene(const Options& options, const StereoCameraModel& model) {
  const std::string data = options.outDir + "/Data";
  const Rectification rectification = rectifyModel(model);
  if (!writeCalibration(data + "/Calibracion.yml", model, rectification) ||
      !writeMatcherParameters(data + "/ParametrosStereo.xml") ||
      !writeColorBounds(data + "/ColorDetecta.xml")) {
    return false;
  }
  const SceneLayout layout;
  const SceneRenderer renderer(model, rectification, layout);
  std::string truth = truthHeader();
  cv::Mat3b left;
  cv::Mat3b right;
  double renderedDepth = -1.0;
  for (int frame = 0; frame < options.frames; ++frame) {
    const double depth = plateDepthAt(frame, options.frames, layout, options.heldDepth);
    // A held plate gives the same pair every time: render it once.
    if (depth != renderedDepth) {
      renderer.render(depth, left, right);
      renderedDepth = depth;
    }
    if (!writeFramePair(options.outDir + "/rec", frame, left, right)) {
      return false;
    }
    truth += truthRows(frame, probeTruth(layout, model, rectification, depth));
  }
  return writeText(options.outDir + "/truth.csv", truth);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
      std::cout << parsed.error << std::endl;
      return kUsageErrorStatus;
    }
    const Options& options = parsed.options;
    if (options.help) {
      std::cout << kUsage << std::endl;
      return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const StereoCameraModel model = trueCameraModel();
    if (!prepareFolders(options.outDir, !options.chessboard) ||
        !writeCameraTruth(options.outDir + "/camera_truth.yml", model,
                          options.chessboard ? &options.board : nullptr)) {
      return kOutputFailureStatus;
    }
    const bool written =
        options.chessboard ? writeChessboardViews(options, model) : writeScene(options, model);
    if (!written) {
      return kOutputFailureStatus;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char summary[200];
    std::snprintf(summary, sizeof(summary), "%d %s escritos en %s/rec en %.2f s", options.frames,
                  options.chessboard ? "pares del tablero" : "pares de fotogramas",
                  options.outDir.c_str(), seconds);
    std::cout << "scenegen: " << summary << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
