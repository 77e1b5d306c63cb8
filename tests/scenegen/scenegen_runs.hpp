/*
 * Runs the scenegen tool with given arguments and turns the folder it leaves behind into values
 * that tests can compare. A test calls runScenegen first; the path, counting and truth helpers
 * then work on the finished output. Rows parsed by readTruth are narrowed down by frame or by kind
 * of point. The functions keep no state between calls.
 */
#pragma once

// Running the scenegen tool into temporary folders and reading back what it wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace scenegen_test {

inline e2e::Completed runScenegen(const std::vector<std::string>& args,
                                  const std::string& workdir = "") {
  e2e::Launch launch;
  launch.program = e2e::binPath("scenegen");
  launch.args = args;
  launch.workdir = workdir;
  return e2e::run(launch, 240.0);
}

// Frame 7 of "left" gives dir + "/rec/left_0007.png"; snprintf would silently cut a name longer
// than 31 characters.
inline std::string framePath(const std::string& dir, const char* camera, int frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "/rec/%s_%04d.png", camera, frame);
  return dir + name;
}

// Does not descend: a subfolder counts as one entry. A folder that does not exist throws.
inline int countFiles(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
  }
  return count;
}

struct TruthRow {
  int frame = 0;
  std::string point;
  cv::Point pixel;
  double depthMm = 0.0;
  double disparityPx = 0.0;
};

// The rows of truth.csv after its header; the header itself goes to `header`.
inline std::vector<TruthRow> readTruth(const std::string& path, std::string& header) {
  std::ifstream in(path);
  std::getline(in, header);
  std::vector<TruthRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string cell[6];
    // A short line leaves its last cells empty, and stoi or stod then throws instead of yielding a
    // zero.
    for (std::string& c : cell) {
      std::getline(fields, c, ',');
    }
    rows.push_back({std::stoi(cell[0]), cell[1], cv::Point(std::stoi(cell[2]), std::stoi(cell[3])),
                    std::stod(cell[4]), std::stod(cell[5])});
  }
  return rows;
}

// Keeps the file's order, so callers may index the result by position; an absent frame gives an
// empty vector.
inline std::vector<TruthRow> rowsOfFrame(const std::vector<TruthRow>& rows, int frame) {
  std::vector<TruthRow> selected;
  for (const TruthRow& row : rows) {
    if (row.frame == frame) {
      selected.push_back(row);
    }
  }
  return selected;
}

inline bool isObjectProbe(const TruthRow& row) {
  return row.point.rfind("object", 0) == 0;
}

}  // namespace scenegen_test

}  // namespace stereo
