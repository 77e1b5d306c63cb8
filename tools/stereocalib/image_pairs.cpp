/*
 * Loads image pairs, finds the board in both images and adds the usable pairs to a StereoViews. A
 * pair is tested in a fixed order: readable and of the common size, not identical, board found in
 * both, corners not at the same pixels; the right image is turned upright before the search. A
 * missing board drops only that pair, while the other failures end the run with an exit code.
 * detectPair and sameCornersInBoth work on images and corners already in memory and need no files.
 */
#include "stereocalib/image_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "stereo/io/input_file.hpp"
#include "stereocalib/search_progress.hpp"

namespace stereo {

namespace {

// Only regular files reach the decoder, which warns on the error stream about a missing one and
// waits for ever on a FIFO.
cv::Mat readImage(const std::string& path) {
  if (checkInputFile(path).state != InputFile::State::kRegular) {
    return cv::Mat();
  }
  try {
    // IMREAD_COLOR gives three channels even for a grey file, so a grey and a colour image can
    // still be compared pixel by pixel later.
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// The image must be readable and, like every image of the run, as large as the first one.
bool readChecked(const std::string& path, cv::Size& expectedSize, cv::Mat& image) {
  image = readImage(path);
  if (image.empty()) {
    std::cout << "ERROR: no se puede leer la imagen " << path
              << ": no existe o no es una imagen que OpenCV lea (PNG, JPEG, BMP...)" << std::endl;
    return false;
  }
  // The first image sets the size through this reference, which collectFromFiles binds to
  // views.imageSize; a size already present there is kept as the standard.
  if (expectedSize.empty()) {
    expectedSize = image.size();
  }
  if (image.size() != expectedSize) {
    std::cout << "ERROR: la imagen " << path << " mide " << sizeText(image.size())
              << " y la primera mide " << sizeText(expectedSize)
              << "; todas las imagenes deben tener el mismo tamano" << std::endl;
    return false;
  }
  return true;
}

// To be called only when a side is missing: if the left board was found, the missing one must be
// the right.
std::string missingSide(const PairDetection& detection) {
  if (!detection.leftFound && !detection.rightFound) {
    return "en ninguna de las dos imagenes";
  }
  return detection.leftFound ? "en la imagen derecha" : "en la imagen izquierda";
}

}  // namespace

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

PairDetection detectPair(const cv::Mat& left, const cv::Mat& right, cv::Size corners,
                         bool quickCheck) {
  PairDetection detection;
  detection.leftFound = findBoardCorners(left, corners, detection.left, quickCheck);
  detection.rightFound = findBoardCorners(right, corners, detection.right, quickCheck);
  // Calibration pairs corners by their index, so the two lists are put in the same order, which
  // makes sense only when both are complete.
  if (detection.bothFound()) {
    matchCornerOrder(corners, detection.left, detection.right);
  }
  return detection;
}

bool sameCornersInBoth(const std::vector<cv::Point2f>& left,
                       const std::vector<cv::Point2f>& rightUpright, cv::Size imageSize) {
  if (left.empty() || left.size() != rightUpright.size()) {
    return false;
  }
  // Mean distance from a left corner to the nearest right one. Order plays no part, so a board
  // numbered from its other end still matches; 54 corners in each image take 54 x 54 = 2916
  // distances.
  const auto meanNearest = [&](bool turned) {
    double sum = 0.0;
    for (const cv::Point2f& a : left) {
      double nearest = HUGE_VAL;
      for (cv::Point2f b : rightUpright) {
        // A half turn about the image centre undoes the flip that made the right image upright: in
        // an image 640 px wide, x = 100 becomes 539.
        if (turned) {
          b = cv::Point2f(static_cast<float>(imageSize.width - 1) - b.x,
                          static_cast<float>(imageSize.height - 1) - b.y);
        }
        nearest = std::min(nearest, static_cast<double>(cv::norm(a - b)));
      }
      sum += nearest;
    }
    return sum / static_cast<double>(left.size());
  };
  constexpr double kSamePixelsPx = 1.0;
  // Two files of one camera match directly when the right one was not flipped, and match turned
  // when it was, so either result is enough.
  return meanNearest(false) < kSamePixelsPx || meanNearest(true) < kSamePixelsPx;
}

namespace {

// When the board is missing from most pairs, the usual cause is --board counting squares
// instead of inner corners: said once, after the pairs.
void hintBoardSize(cv::Size corners, std::size_t withoutBoard, std::size_t pairs) {
  // Doubling avoids a fraction: 5 of 10 pairs gives 10 <= 10 and stays silent, while 6 of 10
  // prints the notice. No pairs at all is silent too.
  if (2 * withoutBoard <= pairs) {
    return;
  }
  std::cout << "AVISO: el tablero " << sizeText(corners) << " no se encuentra en " << withoutBoard
            << " de " << pairs
            << " pares: cuente las esquinas interiores, columnas x filas (los puntos donde se "
               "tocan cuatro cuadros: --board "
            << sizeText(corners) << " pide un tablero de " << sizeText(corners + cv::Size(1, 1))
            << " cuadros), y compruebe --board" << std::endl;
}

}  // namespace

// A return of 0 says that no pair stopped the run, not that a view was added; the caller has to
// look in views for that.
int collectFromFiles(const std::vector<ImagePairPaths>& pairs, bool rightUpright,
                     const BoardGeometry& board, StereoViews& views) {
  SearchProgress progress(pairs.size());
  std::size_t withoutBoard = 0;
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    if (const auto line = progress.after(index, views.left.size())) {
      std::cout << *line << std::endl;
    }
    const ImagePairPaths& paths = pairs[index];
    const std::string name =
        std::to_string(index + 1) + " (" + paths.left + ", " + paths.right + ")";
    cv::Mat left;
    cv::Mat right;
    if (!readChecked(paths.left, views.imageSize, left) ||
        !readChecked(paths.right, views.imageSize, right)) {
      return code(ExitStatus::kInputRefused);
    }
    // NORM_INF is the largest difference in any channel, so it is 0 only when all pixels agree. It
    // needs equal sizes, which readChecked has ensured, and must come before the flip, which would
    // hide one file given twice.
    if (cv::norm(left, right, cv::NORM_INF) == 0.0) {
      std::cout << "ERROR: el par " << name
                << " da la misma imagen como camara izquierda y derecha, lo que no mide nada; "
                   "se acepta una imagen de cada camara; no se escribe la calibracion"
                << std::endl;
      return code(ExitStatus::kInputRefused);
    }
    if (!rightUpright) {
      // Code -1 flips both axes, a half turn, so the corners found below are in upright
      // coordinates.
      cv::flip(right, right, -1);
    }
    const PairDetection detection = detectPair(left, right, board.corners);
    if (!detection.bothFound()) {
      std::cout << "Par " << index + 1 << " descartado (" << paths.left << ", " << paths.right
                << "): tablero " << sizeText(board.corners) << " no encontrado "
                << missingSide(detection) << std::endl;
      ++withoutBoard;
      continue;
    }
    // Two separate shots from one camera differ in noise and pass the pixel test above, but their
    // corners coincide. Unlike a missing board, this suggests the list itself is in the wrong
    // order, so the run ends.
    if (sameCornersInBoth(detection.left, detection.right, views.imageSize)) {
      std::cout << "ERROR: los dos ficheros del par " << index + 1
                << " parecen de la misma camara: ¿estan intercalados izquierda y derecha? ("
                << paths.left << " y " << paths.right
                << " muestran el tablero en los mismos pixeles)" << std::endl;
      return kUsageStatus;
    }
    addPose(views, left, right, detection.left, detection.right, name);
  }
  hintBoardSize(board.corners, withoutBoard, pairs.size());
  return 0;
}

}  // namespace stereo
