#pragma once

// The export of one frame into a folder: three files numbered together, never over older ones,
// placed as one set (all three or none).
//   nube_NNNN.ply         the coloured point cloud (binary little-endian PLY, unit of Q: mm)
//   profundidad_NNNN.png  the depth, 16-bit, in mm; 0 where there is none
//   izquierda_NNNN.png    the rectified left image the colours come from

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

struct ExportNames {
  std::string cloud;
  std::string depth;
  std::string left;
};

// The names of export number `number` in the folder: "DIR/nube_0000.ply", ..., or "nube_0000.ply"
// for the working folder ("." or "").
ExportNames exportNames(const std::string& folder, long long number);

// The highest number an export gets; its names have at most this many digits.
constexpr int kLastExportNumber = 999999999;

// One past the highest number any export file in the folder has (nube_, profundidad_ or
// izquierda_ followed by digits; more than kLastExportNumber counts as past it); 0 when there is
// none or the folder cannot be read. Past kLastExportNumber there is no next number: the result
// is then kLastExportNumber + 1.
long long nextExportNumber(const std::string& folder);

struct ExportResult {
  bool written = false;  // all three files
  std::string message;   // one line for the console: what was written, or the file that failed
};

// Writes the next export of the frame into the folder through the safe-write path: the matcher's
// CV_16S map with its minDisparity, the calibration's Q and the rectified left image (8-bit BGR).
// The three files are placed together or, when one of them fails, none is. Refused when the
// folder already holds number kLastExportNumber.
// The folders, parent first, that making `folder` (with its parents) would create; empty when
// it is there.
std::vector<std::string> missingFolders(const std::string& folder);

// Removes the folders missingFolders gave, the deepest first, each only while it is empty: what a
// failed export made and did not use.
void removeMadeFolders(const std::vector<std::string>& made);
ExportResult exportFrame(const std::string& folder, const cv::Mat& disp, int minDisparity,
                         const cv::Mat& Q, const cv::Mat& leftRectified);

}  // namespace stereo
