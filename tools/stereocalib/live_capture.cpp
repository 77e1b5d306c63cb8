#include "stereocalib/live_capture.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"
#include "stereocalib/capture_guide.hpp"
#include "stereocalib/image_pairs.hpp"

namespace stereo {

namespace {

const char* const kLeftWindow = "Izquierda";
const char* const kRightWindow = "Derecha";

constexpr int kSpaceKey = 32;
constexpr int kEscKey = 27;

// A board held by hand moves more than this between poses worth taking.
constexpr double kSamePoseTolerancePx = 5.0;

bool isFinishKey(int key) {
  // Enter arrives as carriage return or line feed depending on the window system; 0x8d is the
  // keypad's Enter once waitKey keeps the low byte.
  return key == kEscKey || key == 13 || key == 10 || key == 0x8d;
}

// Draws on a copy, so the frame that may be measured or stored keeps its pixels. found is read
// only when complete is true, which lets checkLive pass an empty list.
void showView(const char* window, const cv::Mat& image, cv::Size corners,
              const std::vector<cv::Point2f>& found, bool complete, const std::string& caption) {
  cv::Mat shown;
  if (image.channels() == 1) {
    cv::cvtColor(image, shown, cv::COLOR_GRAY2BGR);
  } else {
    shown = image.clone();
  }
  if (complete) {
    cv::drawChessboardCorners(shown, corners, found, true);
  }
  cv::putText(shown, caption, cv::Point(10, 25), cv::FONT_HERSHEY_SIMPLEX, 0.7,
              cv::Scalar(0, 255, 255), 2);
  cv::imshow(window, shown);
}

// Both images as the cameras deliver them; "" or the line that names the file not written.
std::string savePair(const ImagePairPaths& paths, const cv::Mat& left,
                     const cv::Mat& rightUpright) {
  std::error_code error;
  const std::string folder = std::filesystem::path(paths.left).parent_path().string();
  // create_directories also returns false when the folder already exists, so only a false result
  // together with an error code is a failure.
  if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error) {
    return "ERROR al crear la carpeta " + folder + ": " + error.message() + "; par no tomado";
  }
  // Undoes the upright turn of the captured frame: the saved file is upside down, as
  // collectFromFiles expects without --right-upright.
  cv::Mat delivered;
  cv::flip(rightUpright, delivered, -1);
  std::string failure = writeImageSafely(paths.left, left);
  if (!failure.empty()) {
    return "ERROR al escribir " + paths.left + ": " + failure + "; par no tomado";
  }
  failure = writeImageSafely(paths.right, delivered);
  if (!failure.empty()) {
    std::filesystem::remove(paths.left, error);  // half a pair is of no use
    return "ERROR al escribir " + paths.right + ": " + failure + "; par no tomado";
  }
  return std::string();
}

// What happened to the last pair asked for, for the status bar; "" when it was taken.
std::string takePair(const PairDetection& detection, const StereoFrame& frame,
                     const std::string& saveFolder, StereoViews& views,
                     std::vector<ImagePairPaths>& saved, bool automatic) {
  if (!detection.bothFound()) {
    std::cout << "Tablero no encontrado en las dos camaras; par no tomado" << std::endl;
    return "tablero no encontrado en las dos camaras";
  }
  const int same = samePoseIndex(views, detection.left, detection.right, kSamePoseTolerancePx);
  // A negative index means no pose taken so far matches. Messages count from one, so index 0 is
  // reported as pair 1.
  if (same >= 0) {
    std::cout << "Pose repetida (la del par " << same + 1 << "); mueva el tablero; par no tomado"
              << std::endl;
    return "pose repetida: mueva el tablero";
  }
  if (!saveFolder.empty()) {
    // The number of files already saved is the next file number. A failed write does not enlarge
    // saved, so the next attempt reuses the number and leaves no gap.
    const ImagePairPaths paths = savedPairPaths(saveFolder, static_cast<int>(saved.size()));
    const std::string failure = savePair(paths, frame.frameIzda, frame.frameDcha);
    if (!failure.empty()) {
      std::cout << failure << std::endl;
      return "par no guardado";
    }
    saved.push_back(paths);
  }
  // Reached only after any saving has succeeded. The clones give views pixels of its own, since
  // copying a cv::Mat would only share the frame's buffer.
  addPose(views, frame.frameIzda.clone(), frame.frameDcha.clone(), detection.left, detection.right,
          std::to_string(views.left.size() + 1));
  std::cout << "Par " << views.left.size() << " tomado" << (automatic ? " (automatico)" : "")
            << std::endl;
  return std::string();
}

// c calculates at once when the coverage is complete; otherwise the first c says what is
// missing and asks for a second one.
bool confirmedFinish(const std::vector<ViewCoverage>& taken, const StereoViews& views,
                     bool& confirming) {
  const std::string hint = coverageHint(taken, static_cast<int>(views.left.size()));
  if (hint == kReadyHint || confirming) {
    return true;
  }
  const std::array<double, 4> progress = coverageProgress(taken);
  char bars[120];
  std::snprintf(bars, sizeof bars, "X %.0f%%, Y %.0f%%, Tam. %.0f%%, Incl. %.0f%%",
                100.0 * progress[0], 100.0 * progress[1], 100.0 * progress[2], 100.0 * progress[3]);
  std::cout << "Cobertura incompleta con " << views.left.size() << " pares (" << bars
            << "; se piden las cuatro barras llenas y " << kEnoughPairs << " pares): " << hint
            << "; pulse c otra vez para calcular asi, o siga tomando pares" << std::endl;
  confirming = true;
  return false;
}

// The console says once, as the status bar does from then on, that the coverage is complete.
void announceWhenReady(const std::string& hint, std::size_t pairs, bool& announced) {
  if (announced || hint != kReadyHint) {
    return;
  }
  std::cout << "Cobertura completa con " << pairs << " pares: " << kReadyHint << std::endl;
  announced = true;
}

}  // namespace

// Numbers are padded to at least four digits: 12 gives left_0012.png, and 10000 simply grows to
// five. The buffers have room for any int.
ImagePairPaths savedPairPaths(const std::string& folder, int index) {
  char left[32];
  char right[32];
  std::snprintf(left, sizeof left, "left_%04d.png", index);
  std::snprintf(right, sizeof right, "right_%04d.png", index);
  const std::filesystem::path base(folder);
  return {(base / left).string(), (base / right).string()};
}

// The two camera windows, and the keys' line.
void openCaptureWindows(bool autoCapture) {
  cv::namedWindow(kLeftWindow, cv::WINDOW_AUTOSIZE);
  cv::namedWindow(kRightWindow, cv::WINDOW_AUTOSIZE);
  const cv::Size cameraImage(640, 480);  // what the rig asks the cameras for
  placeWindows({{kLeftWindow, cameraImage}, {kRightWindow, cameraImage}});
  std::cout << "Espacio: tomar el par si se ve el tablero en las dos camaras; Esc, Intro o c: "
               "calcular"
            << (autoCapture ? "; se toma solo cuando el tablero esta quieto, nitido y en una pose "
                              "nueva"
                            : "")
            << std::endl;
}

// Both images of the size of the first pair; otherwise prints why and returns false. The first
// pair sets the size and moves the right window beside the left one.
bool keepsImageSize(const cv::Mat& left, const cv::Mat& right, StereoViews& views) {
  if (views.imageSize.empty()) {
    views.imageSize = left.size();
    // Side by side, as the cameras are. A window is as wide as its tool bar and its image is
    // centred in it, so the right window covers the right part of the left one: the coverage
    // bars are drawn at the left image's left edge, which stays in view.
    cv::moveWindow(kRightWindow, left.cols + 20, 0);
  }
  if (left.size() == views.imageSize && right.size() == views.imageSize) {
    return true;
  }
  std::cout << "ERROR: la camara izquierda da imagenes de " << sizeText(left.size())
            << " y la derecha de " << sizeText(right.size()) << " (al principio "
            << sizeText(views.imageSize) << "); las dos deben dar siempre el mismo tamano"
            << std::endl;
  return false;
}

// The pair in both windows, the left one with the coverage bars of the views taken.
void showCapture(const StereoFrame& frame, const BoardGeometry& board,
                 const PairDetection& detection, const std::vector<ViewCoverage>& taken,
                 const std::string& caption) {
  const cv::Mat& left = frame.frameIzda;
  cv::Mat shown;
  if (left.channels() == 1) {
    cv::cvtColor(left, shown, cv::COLOR_GRAY2BGR);  // the bars are drawn in colour
  } else {
    shown = left.clone();
  }
  drawCoverageBars(shown, coverageProgress(taken));
  showView(kLeftWindow, shown, board.corners, detection.left, detection.leftFound, caption);
  showView(kRightWindow, frame.frameDcha, board.corners, detection.right, detection.rightFound,
           caption);
}

// What the status bar says of a turn in which nothing was said yet: why a board seen in both
// images was not taken.
std::string turnAdvice(const PairDetection& detection, const FrameQuality& quality,
                       bool autoCapture, bool pairAdded) {
  if (!detection.bothFound()) {
    return std::string();
  }
  if (!quality.still) {
    return "tablero en movimiento: tengalo quieto";
  }
  if (!quality.sharp) {
    char blur[80];
    std::snprintf(blur, sizeof blur, "imagen borrosa (bordes de %.1f px; se admiten menos de %.0f)",
                  quality.sharpness, kSharpnessLimit);
    return blur;
  }
  if (autoCapture && !pairAdded) {
    return "pose ya cubierta: lleve el tablero a otra posicion";
  }
  return std::string();
}

// Esc, Enter or c while a camera is stalled ends the tool at once, naming the camera, with
// status 1: nothing is computed or written, and the grab that never returns cannot be abandoned.
void watchKeysDuringStalls(StereoRig& rig) {
  rig.endOnKeys([] { return isFinishKey(cv::waitKey(20)); });
  rig.endDuringGrab(nullptr, [](int status) { return status == 0 ? 1 : status; });
}

bool collectLive(const BoardGeometry& board, const std::string& saveFolder, bool autoCapture,
                 StereoViews& views, std::vector<ImagePairPaths>& saved) {
  StereoRig rig;
  if (!openRig(rig, 0, 1)) {
    return false;
  }
  watchKeysDuringStalls(rig);
  openCaptureWindows(autoCapture);
  bool sizesMatch = true;
  bool confirming = false;  // c was pressed once with the coverage incomplete
  bool announced = false;   // the console said that the coverage is complete
  std::vector<cv::Point2f> previous;
  std::vector<ViewCoverage> coverage;
  while (true) {
    StereoFrame frame;
    if (!passed(rig.capture(frame))) {
      std::cout << "Se calcula con los " << views.left.size() << " pares tomados" << std::endl;
      break;
    }
    if (!keepsImageSize(frame.frameIzda, frame.frameDcha, views)) {
      sizesMatch = false;
      break;
    }
    const PairDetection detection =
        detectPair(frame.frameIzda, frame.frameDcha, board.corners, true);
    const FrameQuality quality = frameQuality(frame.frameIzda, board.corners, detection, previous);
    previous = detection.left;
    std::string said;
    const std::size_t pairsBefore = views.left.size();
    if (autoCapture && quality.still && quality.sharp &&
        addsCoverage(coverage,
                     poseCoverage(detection.left, board.corners, frame.frameIzda.size()))) {
      said = takePair(detection, frame, saveFolder, views, saved, true);
    }
    std::vector<ViewCoverage> taken = coverageOf(views, board.corners);
    const std::string caption = "Pares: " + std::to_string(views.left.size());
    showCapture(frame, board, detection, taken, caption);
    const int key = cv::waitKey(30);
    if (key == kSpaceKey) {
      said = takePair(detection, frame, saveFolder, views, saved, false);
      taken = coverageOf(views, board.corners);
    } else if (isFinishKey(key) || (key == 'c' && confirmedFinish(taken, views, confirming))) {
      break;
    }
    coverage = taken;
    if (said.empty()) {
      said = turnAdvice(detection, quality, autoCapture, views.left.size() != pairsBefore);
    }
    const std::string hint = coverageHint(taken, static_cast<int>(views.left.size()));
    announceWhenReady(hint, views.left.size(), announced);
    showStatus({kLeftWindow, kRightWindow},
               caption + " | " + (said.empty() ? hint : said + " | " + hint));
  }
  rig.release();
  cv::destroyAllWindows();
  return sizesMatch;
}

LiveCheck checkLive(const BoardGeometry& board, const StereoCalibration& calibration,
                    std::vector<PairCheck>& checks) {
  StereoRig rig;
  if (!openRig(rig, 0, 1)) {
    return LiveCheck::kNoCameras;
  }
  watchKeysDuringStalls(rig);
  cv::namedWindow(kLeftWindow, cv::WINDOW_AUTOSIZE);
  cv::namedWindow(kRightWindow, cv::WINDOW_AUTOSIZE);
  std::cout << "Mueva el tablero delante de las dos camaras; Esc, Intro o c: veredicto"
            << std::endl;
  bool sizesMatch = true;
  bool placed = false;
  while (true) {
    StereoFrame frame;
    if (!passed(rig.capture(frame))) {
      break;
    }
    const cv::Size mapSize = calibration.map_l1.size();
    if (frame.frameIzda.size() != mapSize || frame.frameDcha.size() != mapSize) {
      std::cout << "Las camaras dan imagenes de " << sizeText(frame.frameIzda.size())
                << " y la calibracion es para " << sizeText(mapSize) << std::endl;
      sizesMatch = false;
      break;
    }
    if (!placed) {
      // Where no window covers another (a window is wider than its image: its tool bar).
      placeWindows({{kLeftWindow, mapSize}, {kRightWindow, mapSize}});
      placed = true;
    }
    const PairCheck check = checkPair(frame.frameIzda, frame.frameDcha, calibration, board.corners);
    std::string caption = "Tablero no encontrado en las dos camaras";
    if (check.found) {
      checks.push_back(check);
      caption = figuresText(checkFigures({check}), board.squareSize);
    }
    cv::Mat left;
    cv::Mat right;
    cv::remap(frame.frameIzda, left, calibration.map_l1, calibration.map_l2, cv::INTER_LINEAR);
    cv::remap(frame.frameDcha, right, calibration.map_r1, calibration.map_r2, cv::INTER_LINEAR);
    showView(kLeftWindow, left, board.corners, {}, false, "");
    showStatus({kLeftWindow, kRightWindow}, caption);
    showView(kRightWindow, right, board.corners, {}, false, "");
    const int key = cv::waitKey(30);
    if (isFinishKey(key) || key == 'c') {
      break;
    }
  }
  rig.release();
  cv::destroyAllWindows();
  return sizesMatch ? LiveCheck::kDone : LiveCheck::kOtherCameras;
}

}  // namespace stereo
