// scenegen: a stereo recording of a synthetic scene, rendered through a known camera model, with
// everything needed to replay it through the programs and to check their depths against the truth.
//
// Scene mode writes DIR/Data (calibration, matcher parameters, colour bounds), DIR/rec (left and
// right PNG sequences as the devices deliver them), DIR/truth.csv, DIR/truth (the true disparity
// of every frame), DIR/camera_truth.yml and an empty DIR/work to run the programs from.
// --chessboard writes views of a chessboard for a calibration instead (DIR/rec and
// DIR/camera_truth.yml).
//
// An existing folder is written into only when it is empty or scenegen made it (it holds the
// .scenegen marker), unless --force: a user's own Data/ and recordings stay untouched. Every file
// is written whole or not at all through the core's safe-write path.
//
// Exit status: 0 done, 1 an unexpected failure, 2 unusable command line or a folder that is not
// scenegen's, 4 an output could not be written.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "scenegen/camera_model.hpp"
#include "scenegen/chessboard.hpp"
#include "scenegen/options.hpp"
#include "scenegen/outputs.hpp"
#include "scenegen/posters.hpp"
#include "scenegen/scene.hpp"
#include "scenegen/things.hpp"
#include "scenegen/truth_disparity.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/tool_start.hpp"

namespace stereo {

namespace {

bool writeChessboardViews(const Options& options, const StereoCameraModel& model) {
  const std::vector<BoardPose> poses = chooseBoardPoses(options.board, model, options.frames);
  if (poses.empty()) {
    std::cout << "ERROR en las opciones --board y --square: no se pudo poner el tablero "
              << options.board.cols << "x" << options.board.rows << " de " << options.board.squareMm
              << " mm entero a la vista de las dos camaras; se acepta otro tamano de tablero"
              << std::endl;
    return false;
  }
  const ChessboardRenderer renderer(model, options.board);
  if (!removeEarlierRecording(options.outDir)) {
    return false;
  }
  return writeRecording(options.outDir + "/rec", static_cast<int>(poses.size()),
                        [&](int view, cv::Mat3b& left, cv::Mat3b& right) {
                          renderer.render(poses[view], left, right);
                        });
}

bool writeScene(const Options& options, const StereoCameraModel& model) {
  const std::string data = options.outDir + "/Data";
  const Rectification rectification = rectifyModel(model);
  SceneLayout layout;
  layout.plateHue = options.plateHue;
  if (!writeCalibration(data + "/Calibracion.yml", model, rectification) ||
      !writeMatcherParameters(data + "/ParametrosStereo.xml") ||
      !writeColorBounds(data + "/ColorDetecta.xml", layout)) {
    return false;
  }
  std::string truth = truthHeader();
  for (int frame = 0; frame < options.frames; ++frame) {
    const double depth = plateDepthAt(frame, options.frames, layout, options.heldDepth);
    truth += truthRows(frame, probeTruth(layout, model, rectification, depth));
  }
  const SceneRenderer renderer(model, rectification, layout);
  if (!removeEarlierRecording(options.outDir)) {
    return false;
  }
  bool written = false;
  if (options.heldDepth) {
    // A held plate gives the same pair in every frame: render it once.
    cv::Mat3b left;
    cv::Mat3b right;
    renderer.render(*options.heldDepth, left, right);
    written = writeStillRecording(options.outDir + "/rec", options.frames, left, right);
  } else {
    written = writeRecording(
        options.outDir + "/rec", options.frames, [&](int frame, cv::Mat3b& left, cv::Mat3b& right) {
          renderer.render(plateDepthAt(frame, options.frames, layout, std::nullopt), left, right);
        });
  }
  if (!written) {
    return false;
  }
  // The truth maps before truth.csv: a scene whose maps fail keeps no recording and no truth.
  if (!writeTruthDisparities(
          options.outDir, options.frames, layout, model, rectification, [&](int frame) {
            return plateDepthAt(frame, options.frames, layout, options.heldDepth);
          })) {
    return false;
  }
  return writeText(options.outDir + "/truth.csv", truth);
}

// The plates of frame k of a sliding recording: each centre moved right by the share k / (n - 1)
// of the slide, rounded to a pixel.
std::vector<PlateSpec> slidPlates(const Options& options, int frame) {
  std::vector<PlateSpec> plates = options.plates;
  const double share = options.frames > 1 ? frame / static_cast<double>(options.frames - 1) : 0.0;
  for (PlateSpec& plate : plates) {
    plate.centrePixel.x += static_cast<int>(std::lround(options.plateSlide * share));
  }
  return plates;
}

// Plates that move sideways: every frame rendered on its own, and track_truth.csv with
// "frame,plate,x,y,width_mm,height_mm,depth_mm" for each plate in each frame.
bool writeSlidingPlates(const Options& options, const StereoCameraModel& model,
                        const Rectification& rectification) {
  std::string truth = "frame,plate,x,y,width_mm,height_mm,depth_mm\n";
  for (int frame = 0; frame < options.frames; ++frame) {
    const std::vector<PlateSpec> plates = slidPlates(options, frame);
    for (std::size_t k = 0; k < plates.size(); ++k) {
      char line[200];
      std::snprintf(line, sizeof(line), "%d,placa%zu,%d,%d,%.4f,%.4f,%.4f\n", frame, k + 1,
                    plates[k].centrePixel.x, plates[k].centrePixel.y, plates[k].widthMm,
                    plates[k].heightMm, plates[k].depthMm);
      truth += line;
    }
  }
  return writeRecording(options.outDir + "/rec", options.frames,
                        [&](int frame, cv::Mat3b& left, cv::Mat3b& right) {
                          renderPlates(model, rectification, slidPlates(options, frame), left,
                                       right);
                        }) &&
         writeText(options.outDir + "/track_truth.csv", truth);
}

// A scene of held plates: one pair rendered once and written for every frame.
bool writePlateScene(const Options& options, const StereoCameraModel& model) {
  const std::string data = options.outDir + "/Data";
  const Rectification rectification = rectifyModel(model);
  const std::vector<PlateTruth> plates = plateTruth(options.plates, rectification);
  if (!writeCalibration(data + "/Calibracion.yml", model, rectification) ||
      !writeMatcherParameters(data + "/ParametrosStereo.xml") ||
      !writePlateColorBounds(data, plates) || !removeEarlierRecording(options.outDir)) {
    return false;
  }
  if (options.plateSlide != 0) {
    return writeSlidingPlates(options, model, rectification) &&
           writeText(options.outDir + "/truth.csv", plateTruthText(plates));
  }
  cv::Mat3b left;
  cv::Mat3b right;
  renderPlates(model, rectification, options.plates, left, right);
  return writeStillRecording(options.outDir + "/rec", options.frames, left, right) &&
         writeText(options.outDir + "/truth.csv", plateTruthText(plates));
}

// A scene of held things: one pair rendered once and written for every frame, the truth of each
// thing and of each sector.
bool writeThingScene(const Options& options, const StereoCameraModel& model) {
  const std::string data = options.outDir + "/Data";
  const Rectification rectification = rectifyModel(model);
  const std::vector<std::string> names = thingNames(options.things.things);
  if (!writeCalibration(data + "/Calibracion.yml", model, rectification) ||
      !writeMatcherParameters(data + "/ParametrosStereo.xml") ||
      !removeEarlierRecording(options.outDir)) {
    return false;
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    SceneLayout layout;
    layout.plateHue = options.things.things[k].hue;
    layout.plateSide =
        std::max(options.things.things[k].widthMm, options.things.things[k].heightMm);
    if (!writeColorBounds(data + "/" + names[k] + ".xml", layout) ||
        (k == 0 && !writeColorBounds(data + "/ColorDetecta.xml", layout))) {
      return false;
    }
  }
  cv::Mat3b left;
  cv::Mat3b right;
  renderThings(model, rectification, options.things, left, right);
  return writeStillRecording(options.outDir + "/rec", options.frames, left, right) &&
         writeText(options.outDir + "/truth.csv", thingTruthText(options.things, rectification)) &&
         writeText(options.outDir + "/truth_zones.csv",
                   zoneTruthText(options.things, rectification, model.imageSize));
}

// A scene of posters and printed markers: one pair rendered once and written for every frame.
bool writeMarkerScene(const Options& options, const StereoCameraModel& model) {
  const std::string data = options.outDir + "/Data";
  const Rectification rectification = rectifyModel(model);
  if (!writeCalibration(data + "/Calibracion.yml", model, rectification) ||
      !writeMatcherParameters(data + "/ParametrosStereo.xml") ||
      !removeEarlierRecording(options.outDir)) {
    return false;
  }
  std::vector<Poster> posters;
  for (const PictureSpec& picture : options.posters) {
    posters.push_back(picturePoster(picture));
  }
  for (const MarkerSpec& marker : options.markers) {
    posters.push_back(markerPoster(marker));
  }
  cv::Mat3b left;
  cv::Mat3b right;
  renderPosters(model, rectification, posters, left, right);
  return writeStillRecording(options.outDir + "/rec", options.frames, left, right) &&
         writeText(options.outDir + "/truth.csv",
                   (options.markers.empty() ? std::string()
                                            : markerTruthText(options.markers, rectification)) +
                       (options.posters.empty()
                            ? std::string()
                            : posterTruthText(options.posters, posters, rectification)));
}

// The scene or the chessboard views the options ask for, written into their folder.
int runScenegen(const Options& options) {
  if (!outputFolderUsable(options.outDir, options.force)) {
    return kUsageStatus;
  }
  const auto start = std::chrono::steady_clock::now();
  const StereoCameraModel model = options.fisheye ? fisheyeCameraModel() : trueCameraModel();
  if (!prepareFolders(options.outDir, !options.chessboard) ||
      !writeCameraTruth(options.outDir + "/camera_truth.yml", model,
                        options.chessboard ? &options.board : nullptr)) {
    return code(ExitStatus::kWriteFailed);
  }
  const bool written = options.chessboard        ? writeChessboardViews(options, model)
                       : options.thingScene()    ? writeThingScene(options, model)
                       : !options.plates.empty() ? writePlateScene(options, model)
                       : !options.markers.empty() || !options.posters.empty()
                           ? writeMarkerScene(options, model)
                           : writeScene(options, model);
  if (!written) {
    return code(ExitStatus::kWriteFailed);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char summary[200];
  std::snprintf(summary, sizeof(summary), "%d %s escritos en %s/rec en %.2f s", options.frames,
                options.chessboard ? "pares del tablero" : "pares de fotogramas",
                options.outDir.c_str(), seconds);
  std::cout << "scenegen: " << summary << std::endl;
  return code(ExitStatus::kDone);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  return runTool([&] {
    Options options;
    if (const auto status =
            readCommandLine(std::vector<std::string>(argv + 1, argv + argc), options)) {
      return *status;
    }
    return runScenegen(options);
  });
}
