#pragma once

// Running objectdepth in the end-to-end tests and reading its CSV output.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace stereo {

namespace objecttest {

// The matcher settings of a scene's folder (folder/Data/ParametrosStereo.xml) written again in
// mode (cv::StereoSGBM's modes or kCensusMode), the rest as they were: empty, or why not.
std::string writeSceneMatcherMode(const std::string& folder, int mode);

// One object's line of a turn: frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,
// object,width_mm,height_mm,dz_mm,spread_mm,latency_ms.
struct TurnLine {
  int frame = -1;
  long long elapsedMs = -1;
  int found = -1;
  std::optional<double> x, y;  // centroid, px
  std::optional<int> area;
  std::optional<double> validPercent;
  std::optional<double> X, Y, Z;
  std::string object;
  std::optional<double> width, height, dz, spread;
  std::optional<double> latencyMs;
};

// The program's standard output split into its header line, its turn lines and any other line
// (errors), in order. A line with at least sixteen comma-separated fields whose first is a number
// is a turn line (today's sixteen are read; the columns appended after them are read by
// readRows); a turn line whose fields do not parse is kept among the others, and a comment line
// ("# " and a text) is kept there as its text.
struct Output {
  std::string header;
  std::vector<TurnLine> turns;
  std::vector<std::string> others;
};
Output parseOutput(const std::string& text);

// The rows of objectdepth's CSV output by its header's names (every column, the appended ones
// too); lines beginning with # are notes and are skipped. A row whose cells are not as many as
// the header's is an error (std::runtime_error).
// The comma-separated fields of a CSV line, an empty one after a trailing comma included.
std::vector<std::string> csvFields(const std::string& line);

using Row = std::map<std::string, std::string>;
std::vector<Row> readRows(const std::string& text);
// The rows whose kind is kind (color, zone, marker, box, person, face).
std::vector<Row> rowsOfKind(const std::string& text, const std::string& kind);

// A launch of objectdepth from workdir on the recordings ../rec/left_%04d.png (device 0) and
// ../rec/right_%04d.png (device 1), looping when loop is set. Without a display the program is
// started through env -u DISPLAY, so that DISPLAY is not set at all.
e2e::Launch objectdepthLaunch(const std::string& workdir, std::vector<std::string> args,
                              const e2e::VirtualDisplay* display, bool loop = true);

// The synthetic rig's Q: focal length and baseline, large enough for the one decimal that
// objectdepth prints to keep the object's disparity and pixel.
constexpr double kFocal = 1000;
constexpr double kBaseline = 1000;

// Gives the recorded rig a Q whose point of pixel (x, y) at disparity d is (x, y, kFocal) x
// kBaseline / d, the principal point at the origin. (The depth programs refuse a Q without the
// baseline term, such as the identity.)
void writeSyntheticRigQ(const std::string& calibrationPath);

}  // namespace objecttest

}  // namespace stereo
