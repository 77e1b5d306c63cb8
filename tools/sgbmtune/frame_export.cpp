/*
 * Turns one matched frame into a point cloud, a depth image and a left image that share a number.
 * exportFrame takes the number from a scan of the folder, builds the names from it, encodes all
 * three files in memory and only then hands them over to be written as a set. missingFolders and
 * removeMadeFolders serve a caller that creates the folder itself: the first must run before the
 * folders are made, since it lists what does not exist yet, and its list is what the second
 * undoes.
 */
#include "sgbmtune/frame_export.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "stereo/io/safe_write.hpp"
#include "stereo/measure/depth_export.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// The image as a PNG file's bytes; "" when OpenCV cannot encode it.
std::string encodedPng(const cv::Mat& image) {
  std::vector<uchar> encoded;
  try {
    if (!cv::imencode(".png", image, encoded)) {
      return std::string();
    }
  } catch (const cv::Exception&) {
    return std::string();
  }
  return std::string(encoded.begin(), encoded.end());
}

}  // namespace

ExportNames exportNames(const std::string& folder, long long number) {
  char digits[24];
  // Four digits is a minimum width: 7 gives 0007, while 12345 keeps its five digits.
  std::snprintf(digits, sizeof digits, "%04lld", number);
  // The working folder's files are named without a folder, as the user sees them.
  const std::string prefix = folder.empty() || folder == "." ? std::string() : folder + "/";
  return {prefix + "nube_" + digits + ".ply", prefix + "profundidad_" + digits + ".png",
          prefix + "izquierda_" + digits + ".png"};
}

long long nextExportNumber(const std::string& folder) {
  // Group 2 holds the digits of a cloud's name and group 5 those of either image, so exactly one
  // of them is matched.
  static const std::regex exported(R"((nube_(\d+)\.ply)|((profundidad|izquierda)_(\d+)\.png))");
  constexpr long long kPastTheLast = static_cast<long long>(kLastExportNumber) + 1;
  long long next = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, exported)) {
      continue;
    }
    std::string digits = match[2].matched ? match[2].str() : match[5].str();
    // Leading zeros go so that the length reflects the value: "0007" becomes "7". For "0000" the
    // search finds nothing, and the min keeps the last zero instead of emptying the string.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // Comparing lengths first keeps std::stoll from throwing on a digit run too long for a long
    // long.
    const long long number = digits.size() > std::to_string(kLastExportNumber).size()
                                 ? kPastTheLast
                                 : std::stoll(digits);
    next = std::min(std::max(next, number + 1), kPastTheLast);
  }
  return next;
}

ExportResult exportFrame(const std::string& folder, const cv::Mat& disp, int minDisparity,
                         const cv::Mat& Q, const cv::Mat& leftRectified) {
  ExportResult result;
  const long long number = nextExportNumber(folder);
  if (number > kLastExportNumber) {
    result.message = "ERROR: no se exporta en " + (folder.empty() ? std::string(".") : folder) +
                     ": ya tiene el numero " + std::to_string(kLastExportNumber) +
                     ", el ultimo que se da; se acepta otra carpeta";
    return result;
  }
  const ExportNames names = exportNames(folder, number);
  const FramePoints points = framePoints(disp, minDisparity, Q);
  const int pointCount = cv::countNonZero(points.usable);
  std::vector<NewFile> files = {{names.cloud, encodePointCloudPly(points, leftRectified)},
                                {names.depth, encodedPng(depthImage(points))},
                                {names.left, encodedPng(leftRectified)}};
  // Checked for all three before anything is written, so an image that cannot be encoded leaves
  // the folder as it was.
  for (const NewFile& file : files) {
    if (file.bytes.empty()) {
      result.message = "ERROR al escribir " + file.path +
                       ": OpenCV no pudo codificar la imagen; no se exporta "
                       "nada";
      return result;
    }
  }
  std::string failedPath;
  const std::string reason = writeNewFilesSafely(files, failedPath);
  if (!reason.empty()) {
    result.message = "ERROR al escribir " + failedPath + ": " + reason + "; no se exporta nada";
    return result;
  }
  result.written = true;
  result.message = "Exportado: " + names.cloud + " (" + std::to_string(pointCount) + " puntos), " +
                   names.depth + ", " + names.left;
  return result;
}

std::vector<std::string> missingFolders(const std::string& folder) {
  std::vector<std::string> missing;
  std::error_code error;
  // Climbs from the deepest level until one exists; inserting at the front puts parents first.
  // With only "a" present, "a/b/c" gives "a/b", "a/b/c". symlink_status does not follow links, so
  // a dangling link counts as existing.
  for (fs::path level = fs::path(folder).lexically_normal();
       !level.empty() && level != level.root_path() &&
       !fs::exists(fs::symlink_status(level, error));
       level = level.parent_path()) {
    if (level.filename().empty()) {  // "out/" names out
      continue;
    }
    missing.insert(missing.begin(), level.string());
  }
  return missing;
}

void removeMadeFolders(const std::vector<std::string>& made) {
  for (auto level = made.rbegin(); level != made.rend(); ++level) {
    std::error_code error;
    if (!fs::remove(*level, error)) {
      return;  // not empty (or already gone): what is above it stays too
    }
  }
}

}  // namespace stereo
