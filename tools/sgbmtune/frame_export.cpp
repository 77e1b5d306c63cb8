#include "frame_export.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "depth_export.hpp"
#include "safe_write.hpp"

namespace fs = std::filesystem;

ExportNames exportNames(const std::string& folder, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", number);
  // The working folder's files are named without a folder, as the user sees them.
  const std::string prefix = folder.empty() || folder == "." ? std::string() : folder + "/";
  return {prefix + "nube_" + digits + ".ply", prefix + "profundidad_" + digits + ".png",
          prefix + "izquierda_" + digits + ".png"};
}

int nextExportNumber(const std::string& folder) {
  static const std::regex exported(R"((nube_(\d+)\.ply)|((profundidad|izquierda)_(\d+)\.png))");
  int next = 0;
  std::error_code error;
  for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, exported)) {
      continue;
    }
    const std::string digits = match[2].matched ? match[2].str() : match[5].str();
    if (digits.size() > 9) {
      continue;  // no file of ours ever gets there
    }
    next = std::max(next, std::stoi(digits) + 1);
  }
  return next;
}

ExportResult exportFrame(const std::string& folder, const cv::Mat& disp, int minDisparity,
                         const cv::Mat& Q, const cv::Mat& leftRectified) {
  const ExportNames names = exportNames(folder, nextExportNumber(folder));
  const FramePoints points = framePoints(disp, minDisparity, Q);
  const int pointCount = cv::countNonZero(points.usable);
  ExportResult result;
  const auto failed = [&](const std::string& file, const std::string& reason) {
    result.message = "ERROR al escribir " + file + ": " + reason + "; no se exporta el resto";
    return result;
  };
  std::string reason = writeFileSafely(names.cloud, encodePointCloudPly(points, leftRectified));
  if (!reason.empty()) {
    return failed(names.cloud, reason);
  }
  reason = writeImageSafely(names.depth, depthImage(points));
  if (!reason.empty()) {
    return failed(names.depth, reason);
  }
  reason = writeImageSafely(names.left, leftRectified);
  if (!reason.empty()) {
    return failed(names.left, reason);
  }
  result.written = true;
  result.message = "Exportado: " + names.cloud + " (" + std::to_string(pointCount) + " puntos), " +
                   names.depth + ", " + names.left;
  return result;
}
