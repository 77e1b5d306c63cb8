#pragma once

// The synthetic scene the depth programs are tested on: the object held still at a known depth,
// so that every turn of a program sees the same pair whatever frame it reads.

#include <map>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace depthtest {

constexpr int kObjectDepthMm = 1200;

struct ProbePoint {
  cv::Point pixel;  // rectified left image
  double depthMm = 0;
};

// What a program shows in its windows in every turn of the still scene.
struct ShownMaps {
  cv::Mat disp8;          // the display form of the disparity of the whole scene
  cv::Mat mapaDispFil;    // disp8 where the cleaned left colour mask is set, 0 elsewhere
  cv::Mat izquierda;      // the rectified left image
  std::string greyScale;  // what the grey windows' status bars add: disp8's grey scale
};

// A folder laid out for the programs: Data/, rec/ (the recording) and work/ (run from here).
class SceneFolder {
 public:
  SceneFolder();
  const std::string& root() const { return folder_.path(); }
  std::string work() const { return root() + "/work"; }
  std::string data(const std::string& file) const { return root() + "/Data/" + file; }
  // The truth at a named point of the still scene ("object", "background_1", ...).
  ProbePoint truth(const std::string& point) const;
  const std::map<std::string, ProbePoint>& points() const { return points_; }
  // The maps a program shows, computed with maskdepth's turn (clickdepth's "Final" is the same
  // disp8): the left recording replayed on device
  // recordedLeft, and the program's rig taking device rigLeft as its left camera.
  ShownMaps shownMaps(int recordedLeft, int rigLeft) const;
  // Launch of a program from work/ with the recording replayed: the left recording on device
  // leftDevice and the right recording on the other one.
  e2e::Launch launch(const std::string& program, int leftDevice,
                     const e2e::VirtualDisplay& display) const;

 private:
  e2e::TempDir folder_;
  std::map<std::string, ProbePoint> points_;
};

// Waits until the program has printed more than `before` depth lines; false at the deadline.
bool waitForDepthLineAfter(e2e::Process& program, std::size_t before, double seconds);

// What a depth program's status bar says about its last measurement.
struct StatusReading {
  cv::Point pixel;
  std::optional<double> depthMm;  // nothing for "sin datos"
  std::string greyScale;          // "gris ..." after "; ", "" when the text has none
};
// Parses "Profundidad en (x, y): z mm" or "Profundidad en (x, y): sin datos", either followed
// by "; " and a grey scale ("gris ..."); nothing for any other text.
std::optional<StatusReading> parseDepthStatus(const std::string& text);

// A click whose measurement the status bar must show as the console prints it.
struct StatusCase {
  std::string name;
  cv::Point pixel;  // in the shown image
  bool measured;    // false: the square has no usable point ("sin datos", console 10000)
};

// Checks the status bar of a depth program's probe window, read by OCR below row statusTop of
// the window: first the hint before any click, then after each click the pixel clicked and the
// depth of the console line that the click printed (to the status bar's one decimal), each
// followed by "; " and greyScale, the scale of the map the window shows.
void expectStatusBarFollowsTheConsole(e2e::Process& program, const e2e::VirtualDisplay& display,
                                      unsigned long window, cv::Point origin, int statusTop,
                                      const std::string& hint, const std::string& greyScale,
                                      const std::vector<StatusCase>& clicks);

// Writes the calibration again without its Q.
void dropDepthMatrix(const std::string& calibrationPath);

// The depth printed in a "Depth: [z, 0, 0, 0] mm" line; nothing when the line is not of that form.
std::optional<double> parseDepthLine(const std::string& line);

// The lines of a program's output that begin with "Depth: ".
std::vector<std::string> depthLines(const std::string& output);

}  // namespace depthtest

}  // namespace stereo
