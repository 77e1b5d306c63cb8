/*
 * Computes the disparity map each rendered frame should give and stores one per frame as a 16-bit
 * PNG. writeTruthDisparities spreads the frames over threads, each computing maps with
 * truthDisparity and noting failures by frame; these are reported after all threads finish. A
 * failure to make the folder or to write a map also removes the recording, so the two stand or
 * fall together.
 */
#include "scenegen/truth_disparity.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "scenegen/outputs.hpp"
#include "stereo/io/safe_write.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// Sixteenths of a pixel: 37.3 px is stored as 597, from 596.8 rounded.
constexpr double kDisparityScale = 16.0;

}  // namespace

cv::Mat truthDisparity(const SceneLayout& layout, const StereoCameraModel& model,
                       const Rectification& rectification, double plateDepth) {
  const RigPoses poses = posesInRectifiedFrame(model, rectification);
  // Starts at 0, the mark for unknown, so the loop fills in just the pixels that have a match.
  cv::Mat1w truth(model.imageSize, 0);
  for (int y = 0; y < truth.rows; ++y) {
    for (int x = 0; x < truth.cols; ++x) {
      const SurfacePoint point =
          surfaceAt(layout, rectification, poses, plateDepth, {x * 1.0, y * 1.0});
      const double disparity = disparityForDepth(rectification.Q, point.depthMm);
      // The match lies at column x - disparity of the right image: at x = 20 a disparity of 37.3
      // would fall at -17.3, so the pixel stays 0.
      if (point.seenByRight && disparity > 0.0 && x - disparity >= 0.0) {
        truth(y, x) = cv::saturate_cast<ushort>(disparity * kDisparityScale);
      }
    }
  }
  return truth;
}

std::string truthDisparityPath(const std::string& outDir, int frame) {
  char name[32];
  // removeTruthDisparities finds the maps by this name pattern; change both together.
  std::snprintf(name, sizeof(name), "disparity_%04d.png", frame);
  return (fs::path(outDir) / "truth" / name).string();
}

bool writeTruthDisparities(const std::string& outDir, int count, const SceneLayout& layout,
                           const StereoCameraModel& model, const Rectification& rectification,
                           const std::function<double(int)>& plateDepth) {
  std::error_code error;
  const fs::path folder = fs::path(outDir) / "truth";
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder)) {
    std::cout << "ERROR al crear la carpeta " << folder.string()
              << ": hace falta una ruta donde se pueda escribir; se borra la grabacion"
              << std::endl;
    removeFrames((fs::path(outDir) / "rec").string());
    return false;
  }
  // One slot per frame: the threads write to different elements and need no lock.
  std::vector<std::string> failures(count);
  // plateDepth may be called from several threads at once, so it must bear that.
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& frames) {
    // Kept per range of frames, not shared between threads; a run of equal depths that spans two
    // ranges is computed once in each.
    cv::Mat truth;
    double depthOfTruth = -1.0;
    for (int frame = frames.start; frame < frames.end; ++frame) {
      const double depth = plateDepth(frame);
      if (truth.empty() || depth != depthOfTruth) {
        truth = truthDisparity(layout, model, rectification, depth);
        depthOfTruth = depth;
      }
      const std::string path = truthDisparityPath(outDir, frame);
      const std::string failure = writeImageSafely(path, truth);
      if (!failure.empty()) {
        failures[frame] = "ERROR al escribir " + path + ": " + failure;
      }
    }
  });
  // Going by frame makes the reported failure independent of which thread finished first.
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      std::cout << failure << "; se borran los mapas de verdad ya escritos y la grabacion"
                << std::endl;
      removeTruthDisparities(outDir);
      removeFrames((fs::path(outDir) / "rec").string());
      return false;
    }
  }
  return true;
}

bool removeTruthDisparities(const std::string& outDir) {
  // Must match the whole file name, so other files in the folder are left alone.
  static const std::regex truthName(R"(disparity_\d{4}\.png)");
  std::error_code error;
  const fs::path folder = fs::path(outDir) / "truth";
  // Without a folder there is nothing to remove, which counts as success.
  if (!fs::is_directory(folder, error)) {
    return true;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_directory() && std::regex_match(entry.path().filename().string(), truthName)) {
      fs::remove(entry.path(), error);
      if (error) {
        std::cout << "ERROR al borrar la verdad anterior " << entry.path().string()
                  << ": hace falta poder borrarla o usar otra carpeta con --out" << std::endl;
        return false;
      }
    }
  }
  // Still set when the folder could not be opened, in which case the loop ran zero times.
  return !error;
}

}  // namespace stereo
