#pragma once

// The truth of a scene written by scenegen: its truth.csv gives, for every frame, named points
// of the rectified left image with their true depth.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

namespace testsupport {

// A named point of a scene, as truth.csv gives it.
struct ScenePoint {
  std::string name;
  cv::Point pixel;     // rectified left image: column, row
  double depthMm = 0;  // depth in the rectified left camera, mm
};

// The points of one frame of truth.csv (frame,point,x,y,depth_mm,disparity_px), in file order;
// none when the file cannot be read.
std::vector<ScenePoint> readSceneTruth(const std::string& path, int frame);

}  // namespace testsupport

}  // namespace stereo
