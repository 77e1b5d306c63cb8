#pragma once

#include <string>
#include <vector>

#include "stereocalib/calibration.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

// "640x480".
std::string sizeText(cv::Size size);

// Reads each pair of files, turns the right image by 180 degrees unless rightUpright says it
// already is (the devices deliver it upside down), and keeps the corners of the pairs that show
// the whole board in both images. Prints one line per pair left out, naming its files and why.
// Returns 0, or the status to end with after one line naming the pair or file, views then being
// incomplete: ExitStatus::kInputRefused when an image cannot be read, its size differs from the
// first image's, or a pair gives one image as both cameras; kUsageStatus when a pair shows the
// board on the same pixels in both images, which two cameras side by side never do (two files of
// one camera given as a pair).
int collectFromFiles(const std::vector<ImagePairPaths>& pairs, bool rightUpright,
                     const BoardGeometry& board, StereoViews& views);

// Whether the two views show the board on the same pixels (mean distance to the nearest corner
// of the other view under a pixel), whichever way up the second image was read.
bool sameCornersInBoth(const std::vector<cv::Point2f>& left,
                       const std::vector<cv::Point2f>& rightUpright, cv::Size imageSize);

// Finds the board in one pair of images, the right one already upright. Both corner lists are
// filled, in the same order, only when both images show the whole board.
struct PairDetection {
  bool leftFound = false;
  bool rightFound = false;
  std::vector<cv::Point2f> left;
  std::vector<cv::Point2f> right;
  bool bothFound() const { return leftFound && rightFound; }
};
PairDetection detectPair(const cv::Mat& left, const cv::Mat& right, cv::Size corners,
                         bool quickCheck = false);

}  // namespace stereo
