// matcher_probe: runs the semi-global matcher once, in a process of its own, so that a test can
// see whether a setting crashes it. Used only by the tests.
//
//   matcher_probe minDisparity numDisparity SADWindowSize P1 P2 disp12MaxDiff preFilterCap
//                 uniquenessRatio speckleWindow speckleRange
//
//   matcher_probe --window raw|matchable X Y W H  and the ten parameters
//
// Matches a 640x480 pair of random colour texture, the right view shifted by 16 px, with the
// core's createSgbm, and prints "ok N" (N pixels with a disparity). With --window it matches only
// the window objectdepth would match for an object whose box is X Y W H: matchingWindow of the
// box ("raw") or that made matchable (matchableWindow, "matchable"), and prints "ok N WxH" with
// the window's size. Exit status 0 when it computed, 2 on a bad command line; a crash shows as the
// signal that ended it.

#include <cstdlib>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"
#include "stereo/measure/depth_export.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

using namespace stereo;

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  const bool windowed = argc == 17 && std::string(argv[1]) == "--window" &&
                        (std::string(argv[2]) == "raw" || std::string(argv[2]) == "matchable");
  if (argc != 11 && !windowed) {
    std::cout << "uso: matcher_probe [--window raw|matchable X Y W H] y los diez parametros en "
                 "el orden del fichero"
              << std::endl;
    return 2;
  }
  const int first = windowed ? 7 : 1;
  int values[10];
  for (int k = 0; k < 10; ++k) {
    values[k] = std::atoi(argv[first + k]);
  }
  const StereoParams params{values[0], values[1], values[2], values[3], values[4],
                            values[5], values[6], values[7], values[8], values[9]};
  cv::RNG random(7);
  cv::Mat scene(480, 640 + 16, CV_8UC3);
  random.fill(scene, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat left = scene(cv::Rect(0, 0, 640, 480)).clone();
  const cv::Mat right = scene(cv::Rect(16, 0, 640, 480)).clone();
  cv::Rect window(0, 0, 640, 480);
  if (windowed) {
    const cv::Rect box(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::atoi(argv[6]));
    window = matchingWindow(box, left.size(), params);
    if (std::string(argv[2]) == "matchable") {
      window = matchableWindow(window, left.size(), params);
    }
  }
  cv::Mat disp;
  createSgbm(params)->compute(left(window), right(window), disp);
  std::cout << "ok " << cv::countNonZero(validDisparityMask(disp, params.minDisparity));
  if (windowed) {
    std::cout << " " << window.width << "x" << window.height;
  }
  std::cout << std::endl;
  return 0;
}
