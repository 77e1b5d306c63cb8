#pragma once

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "scenegen/camera_model.hpp"
#include "scenegen/chessboard.hpp"
#include "scenegen/scene.hpp"

namespace stereo {

// Every file goes through the core's safe-write path: it is written whole or not at all, an older
// file of the same name stays as it was when the write fails, and nothing is left behind. Every
// writer prints one line naming the file and why it failed ("ERROR al escribir FILE: REASON"),
// and returns false then.

// The file that marks a folder as scenegen's own output.
inline const std::string kOwnFolderMarker = ".scenegen";

// Whether scenegen may write into the folder: it does not exist yet, is empty, holds
// kOwnFolderMarker, or force is given. Otherwise prints one line naming the folder and what is
// accepted, touches nothing and returns false.
bool outputFolderUsable(const std::string& outDir, bool force);

// Creates DIR and DIR/rec and, for a scene, DIR/Data and an empty DIR/work, and marks DIR as
// scenegen's own.
bool prepareFolders(const std::string& outDir, bool withProgramFolders);

// Removes the recording of an earlier run from DIR/rec (so that a shorter one is not padded with
// stale frames), DIR/truth.csv and the truth maps in DIR/truth, which describe it.
bool removeEarlierRecording(const std::string& outDir);

// DIR/camera_truth.yml: raw intrinsics, distortion and relative pose of the true cameras, and the
// board when there is one.
bool writeCameraTruth(const std::string& path, const StereoCameraModel& model,
                      const BoardSpec* board);

// DIR/Data/Calibracion.yml: Q and the four maps the rig reads, with the model for reference.
bool writeCalibration(const std::string& path, const StereoCameraModel& model,
                      const Rectification& rectification);

// DIR/Data/ParametrosStereo.xml: semi-global matcher settings that suit the scene.
bool writeMatcherParameters(const std::string& path);

// DIR/Data/ColorDetecta.xml: HSV and BGR bounds of the plate's colour; when the plate's hues
// cross the wrap-around of hue (179 to 0) the HSV bounds are all 0, so that the programs use BGR.
bool writeColorBounds(const std::string& path, const SceneLayout& layout);

// DIR/Data/<name>.xml for each plate of a scene of plates (its colour bounds, as
// writeColorBounds writes them for its hue), and DIR/Data/ColorDetecta.xml for the first one.
bool writePlateColorBounds(const std::string& dataDir, const std::vector<PlateTruth>& plates);

// DIR/truth.csv of a scene of plates: "plate,color_file,x,y,width_mm,height_mm,depth_mm,
// disparity_px", one row per plate in the order given (color_file relative to DIR).
std::string plateTruthText(const std::vector<PlateTruth>& plates);

// Removes rec/left_NNNN.png and rec/right_NNNN.png from the folder; false when one stays.
bool removeFrames(const std::string& recDir);

// Writes one frame of each camera as the devices deliver them, the right image turned by 180
// degrees, as rec/left_NNNN.png and rec/right_NNNN.png. Prints nothing, so that frames can be
// written side by side: returns the line to print when an image cannot be written, or "".
std::string framePairFailure(const std::string& recDir, int frame, const cv::Mat& left,
                             const cv::Mat& right);

// Renders and writes the frame pairs 0..count-1, several at a time on the machine's cores.
// renderPair(frame, left, right) must only read shared state. When a frame cannot be written,
// prints the line of the first one (by number) and removes the frames written, so that no part
// of a recording is left, and returns false.
template <typename RenderPair>
bool writeRecording(const std::string& recDir, int count, const RenderPair& renderPair) {
  std::vector<std::string> failures(count);
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& frames) {
    for (int frame = frames.start; frame < frames.end; ++frame) {
      try {
        cv::Mat3b left;
        cv::Mat3b right;
        renderPair(frame, left, right);
        failures[frame] = framePairFailure(recDir, frame, left, right);
      } catch (const std::exception& failure) {
        failures[frame] = std::string("ERROR inesperado en el fotograma ") + std::to_string(frame) +
                          ": " + failure.what();
      }
    }
  });
  for (const std::string& failure : failures) {
    if (!failure.empty()) {
      std::cout << failure << "; se borran los fotogramas ya escritos en " << recDir << std::endl;
      removeFrames(recDir);
      return false;
    }
  }
  return true;
}

// A recording of a still scene: the same pair, rendered once, written for every frame.
inline bool writeStillRecording(const std::string& recDir, int count, const cv::Mat3b& left,
                                const cv::Mat3b& right) {
  return writeRecording(recDir, count, [&](int, cv::Mat3b& leftCopy, cv::Mat3b& rightCopy) {
    leftCopy = left;
    rightCopy = right;
  });
}

// DIR/truth.csv header and rows, "frame,point,x,y,depth_mm,disparity_px".
std::string truthHeader();
std::string truthRows(int frame, const std::vector<ProbeTruth>& probes);
bool writeText(const std::string& path, const std::string& text);

}  // namespace stereo
