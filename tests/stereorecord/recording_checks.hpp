#pragma once

// What the stereorecord tests share: sources to record from, the recorder's launch, and readers
// of what it wrote and printed.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace rectest {

// A scene rendered by scenegen in a folder of its own: Data/, rec/, work/, truth.csv.
class RenderedScene {
 public:
  // scenegen's arguments after --out.
  explicit RenderedScene(const std::vector<std::string>& scenegenArgs);
  const std::string& root() const { return folder_.path(); }
  std::string leftPattern() const { return root() + "/rec/left_%04d.png"; }
  std::string rightPattern() const { return root() + "/rec/right_%04d.png"; }

 private:
  e2e::TempDir folder_;
};

// A recording written by the test itself, frame by frame, as the devices deliver them.
class MadeRecording {
 public:
  void add(const cv::Mat& left, const cv::Mat& right);
  std::string leftPattern() const { return folder_.path() + "/left_%04d.png"; }
  std::string rightPattern() const { return folder_.path() + "/right_%04d.png"; }

 private:
  e2e::TempDir folder_;
  int frames_ = 0;
};

// Where the recorder reads its two cameras.
struct Cameras {
  std::string left;   // STEREO_CAMERA_0
  std::string right;  // STEREO_CAMERA_1
  bool loop = false;  // STEREO_CAMERA_LOOP=1
};

// stereorecord with these arguments, DISPLAY removed from its environment when no display is
// given.
e2e::Launch recorder(const std::vector<std::string>& args, const Cameras& cameras,
                     const e2e::VirtualDisplay* display = nullptr);

struct FramesRow {
  int index = -1;
  double leftMs = 0;
  double rightMs = 0;
  double skewMs = 0;
};
// The rows of folder/frames.csv after its header; throws when the file or its header is not
// what stereorecord writes.
std::vector<FramesRow> readFramesCsv(const std::string& folder);

// What the recorder printed at its end.
struct Summary {
  int written = -1;
  int dropped = -1;
  std::string leftReplay;   // the value given to STEREO_CAMERA_0 in the replay command
  std::string rightReplay;  // the value given to STEREO_CAMERA_1
  std::string program;      // the program the command runs
};
std::optional<Summary> parseSummary(const std::string& output);

// Every entry of a folder (hidden ones too) with its content; folders read as "<folder>".
std::map<std::string, std::string> folderContents(const std::string& folder);

// The pair k of an image-sequence pair, exactly as stored (no conversion); empty when missing.
cv::Mat readExact(const std::string& pattern, int index);

// Same size, type and every pixel.
bool samePixels(const cv::Mat& a, const cv::Mat& b);

// The lines of a program's output.
std::vector<std::string> lines(const std::string& output);

// What clickdepth computes on one pair of the rig.
struct ProbedPair {
  cv::Mat disp8;                        // the disparity map shown in "Final"
  std::vector<std::string> depthLines;  // the line a click prints at each truth point of the frame
};
// The first frames of the rig replaying the two sequences (devices 0 and 1, no loop), with the
// scene's configuration and truth points (scenegen's Data/ and truth.csv under sceneRoot).
std::vector<ProbedPair> probeReplay(const std::string& leftSequence,
                                    const std::string& rightSequence, int frames,
                                    const std::string& sceneRoot);

// Waits until folder/frames.csv lists at least `rows` pairs; false at the deadline.
bool waitForRows(const std::string& folder, std::size_t rows, double seconds);

}  // namespace rectest

}  // namespace stereo
