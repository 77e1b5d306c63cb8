/*
 * Reads a scene's truth table line by line and keeps the points of one frame.
 */
#include "scene_truth.hpp"

#include <fstream>
#include <sstream>

namespace stereo {

namespace testsupport {

std::vector<ScenePoint> readSceneTruth(const std::string& path, int frame) {
  std::ifstream csv(path);
  std::string line;
  std::getline(csv, line);  // header
  std::vector<ScenePoint> points;
  while (std::getline(csv, line)) {
    std::istringstream fields(line);
    std::string number, name, x, y, depth;
    std::getline(fields, number, ',');
    std::getline(fields, name, ',');
    std::getline(fields, x, ',');
    std::getline(fields, y, ',');
    std::getline(fields, depth, ',');
    // Compared as text, so "007" is not frame 7; the numbers of other frames' lines are never
    // converted.
    if (number == std::to_string(frame)) {
      points.push_back({name, cv::Point(std::stoi(x), std::stoi(y)), std::stod(depth)});
    }
  }
  return points;
}

}  // namespace testsupport

}  // namespace stereo
