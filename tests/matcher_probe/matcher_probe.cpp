// matcher_probe: runs the semi-global matcher once, in a process of its own, so that a test can
// see whether a setting crashes it. Used only by the tests.
//
//   matcher_probe minDisparity numDisparity SADWindowSize P1 P2 disp12MaxDiff preFilterCap
//                 uniquenessRatio speckleWindow speckleRange
//
// Matches a 640x480 pair of random colour texture, the right view shifted by 16 px, with the
// core's createSgbm, and prints "ok N" (N pixels with a disparity). Exit status 0 when it computed,
// 2 on a bad command line; a crash shows as the signal that ended it.

#include <cstdlib>
#include <iostream>
#include <string>

#include <opencv2/core.hpp>

#include "depth_export.hpp"
#include "disparity.hpp"

int main(int argc, char** argv) {
  if (argc != 11) {
    std::cout << "uso: matcher_probe y los diez parametros en el orden del fichero" << std::endl;
    return 2;
  }
  int values[10];
  for (int k = 0; k < 10; ++k) {
    values[k] = std::atoi(argv[k + 1]);
  }
  const StereoParams params{values[0], values[1], values[2], values[3], values[4],
                            values[5], values[6], values[7], values[8], values[9]};
  cv::RNG random(7);
  cv::Mat scene(480, 640 + 16, CV_8UC3);
  random.fill(scene, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat left = scene(cv::Rect(0, 0, 640, 480)).clone();
  const cv::Mat right = scene(cv::Rect(16, 0, 640, 480)).clone();
  cv::Mat disp;
  createSgbm(params)->compute(left, right, disp);
  std::cout << "ok " << cv::countNonZero(validDisparityMask(disp, params.minDisparity))
            << std::endl;
  return 0;
}
