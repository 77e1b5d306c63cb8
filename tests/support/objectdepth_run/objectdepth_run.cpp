/*
 * Adjusts the settings and calibration files of a test scene, builds launches of objectdepth, and
 * turns its CSV text into structures a test can check. The output can be read in two ways:
 * parseOutput goes by column position and keeps the lines it cannot parse, while readRows goes by
 * header names and throws on a row of the wrong width; rowsOfKind filters what readRows returns.
 * The two functions that write files replace existing ones in place, so they belong before the
 * launch that is to read them.
 */
#include "objectdepth_run.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>

#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace objecttest {

std::string writeSceneMatcherMode(const std::string& folder, int mode) {
  const std::string path = folder + "/Data/ParametrosStereo.xml";
  StereoParams params;
  // A failed load returns before the write, so the file on disk stays as it was.
  if (!loadStereoParams(params, path)) {
    return "no se lee " + path;
  }
  params.mode = mode;
  return writeStereoParams(params, path);
}

std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    // For the last field comma is npos, and npos - start still covers all that remains, so substr
    // takes the rest. "a,,b," gives "a", "", "b" and ""; an empty line gives one empty field.
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) {
      return fields;
    }
    start = comma + 1;
  }
}

namespace {

// Whole-field numbers only; an empty field is nothing.
bool readNumber(const std::string& field, std::optional<double>& value) {
  if (field.empty()) {
    value.reset();
    return true;
  }
  char* end = nullptr;
  // strtod sets errno for a number out of range but never clears it, so a stale value would reject
  // a good field.
  errno = 0;
  const double number = std::strtod(field.c_str(), &end);
  // end stops at the first character not converted, so "12px" and a lone space both fail; value is
  // then left untouched.
  if (*end != '\0' || errno != 0) {
    return false;
  }
  value = number;
  return true;
}

std::optional<TurnLine> parseTurn(const std::string& line) {
  const std::vector<std::string> f = csvFields(line);
  if (f.size() < 16) {
    return std::nullopt;
  }
  std::optional<double> frame, elapsed, found, area;
  TurnLine turn;
  // Frame, time, found and latency must be present; the other numbers may be empty but not
  // malformed. f[10] is left out because it is text.
  if (!readNumber(f[0], frame) || !frame || !readNumber(f[1], elapsed) || !elapsed ||
      !readNumber(f[2], found) || !found || !readNumber(f[3], turn.x) ||
      !readNumber(f[4], turn.y) || !readNumber(f[5], area) ||
      !readNumber(f[6], turn.validPercent) || !readNumber(f[7], turn.X) ||
      !readNumber(f[8], turn.Y) || !readNumber(f[9], turn.Z) || !readNumber(f[11], turn.width) ||
      !readNumber(f[12], turn.height) || !readNumber(f[13], turn.dz) ||
      !readNumber(f[14], turn.spread) || !readNumber(f[15], turn.latencyMs) || !turn.latencyMs) {
    return std::nullopt;
  }
  turn.frame = static_cast<int>(*frame);
  turn.elapsedMs = static_cast<long long>(*elapsed);
  turn.found = static_cast<int>(*found);
  turn.object = f[10];
  if (area) {
    turn.area = static_cast<int>(*area);
  }
  return turn;
}

}  // namespace

Output parseOutput(const std::string& text) {
  Output output;
  std::istringstream lines(text);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    // Only the very first line can be the header; a later one starting with "frame," ends among
    // the others, as its first field is no number.
    if (first && line.rfind("frame,", 0) == 0) {
      output.header = line;
    } else if (line.rfind("# ", 0) == 0) {
      // A line that is not a row is a comment for a CSV reader: its text after the mark.
      output.others.push_back(line.substr(2));
    } else if (const std::optional<TurnLine> turn = parseTurn(line)) {
      output.turns.push_back(*turn);
    } else {
      output.others.push_back(line);
    }
    first = false;
  }
  return output;
}

e2e::Launch objectdepthLaunch(const std::string& workdir, std::vector<std::string> args,
                              const e2e::VirtualDisplay* display, bool loop) {
  e2e::Launch launch;
  launch.workdir = workdir;
  launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", loop ? "1" : "0"}};
  launch.display = display;
  if (display != nullptr) {
    launch.program = e2e::binPath("objectdepth");
    launch.args = std::move(args);
  } else {
    launch.program = "/usr/bin/env";
    // env takes its own options first, then the program, and hands on what follows, so the
    // caller's arguments must come after the path.
    launch.args = {"-u", "DISPLAY", e2e::binPath("objectdepth")};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
  }
  return launch;
}

void writeSyntheticRigQ(const std::string& calibrationPath) {
  cv::FileStorage read(calibrationPath, cv::FileStorage::READ);
  const std::vector<std::string> maps = {"map_l1", "map_l2", "map_r1", "map_r2"};
  std::vector<cv::Mat> values(maps.size());
  // The maps are loaded before the file is opened for writing, which empties it. Only Q and these
  // four maps go back; any other entry is dropped.
  for (std::size_t k = 0; k < maps.size(); ++k) {
    read[maps[k]] >> values[k];
  }
  read.release();
  cv::FileStorage write(calibrationPath, cv::FileStorage::WRITE);
  // The last row makes w = d / kBaseline. Pixel x = 320 at d = 40 gives w = 0.04, so X = 320 /
  // 0.04 = 8000 and Z = 1000 / 0.04 = 25000.
  write << "Q"
        << (cv::Mat_<double>(4, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, kFocal, 0, 0, 1 / kBaseline,
            0);
  for (std::size_t k = 0; k < maps.size(); ++k) {
    write << maps[k] << values[k];
  }
}

std::vector<Row> readRows(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> header;
  std::vector<Row> rows;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1) {
      cells.push_back(line.substr(start, comma - start));
    }
    cells.push_back(line.substr(start));
    if (header.empty()) {
      header = cells;
      continue;
    }
    // Checked before the loop below, which indexes header by the cell's position.
    if (cells.size() != header.size()) {
      throw std::runtime_error("a row of " + std::to_string(cells.size()) + " cells: " + line);
    }
    Row row;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      row[header[k]] = cells[k];
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Row> rowsOfKind(const std::string& text, const std::string& kind) {
  std::vector<Row> rows;
  for (Row& row : readRows(text)) {
    // operator[] adds an empty "kind" when the header has no such column, so row cannot be const.
    if (row["kind"] == kind) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace objecttest

}  // namespace stereo
