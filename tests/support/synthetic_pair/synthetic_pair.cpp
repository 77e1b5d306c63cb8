#include "synthetic_pair.hpp"

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace objecttest {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kTextureSlack = 64;  // columns a texture reaches past the image for the right view
constexpr int kPatchGrain = 30;    // +- per channel around a patch's colour

// A texture laid in left-image coordinates, wide enough to be read kTextureSlack columns to the
// right of the image.
cv::Mat greyTexture(cv::RNG& random) {
  cv::Mat grey(kHeight, kWidth + kTextureSlack, CV_8UC1);
  random.fill(grey, cv::RNG::UNIFORM, 0, 256);
  cv::blur(grey, grey, cv::Size(3, 3));
  cv::Mat texture;
  cv::cvtColor(grey, texture, cv::COLOR_GRAY2BGR);
  return texture;
}

cv::Mat colourTexture(cv::RNG& random, const cv::Scalar& colour) {
  cv::Mat grain(kHeight, kWidth + kTextureSlack, CV_16SC3);
  random.fill(grain, cv::RNG::UNIFORM, -kPatchGrain, kPatchGrain + 1);
  cv::Mat texture;
  cv::add(grain, colour, grain);
  grain.convertTo(texture, CV_8UC3);
  return texture;
}

}  // namespace

SyntheticPair renderPair(const std::vector<Patch>& patches, unsigned seed) {
  cv::RNG random(seed);
  const cv::Mat wall = greyTexture(random);
  std::vector<cv::Mat> textures;
  for (const Patch& patch : patches) {
    textures.push_back(colourTexture(random, patch.colour));
  }
  SyntheticPair pair{cv::Mat(kHeight, kWidth, CV_8UC3), cv::Mat(kHeight, kWidth, CV_8UC3)};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Left pixel x sees a surface of disparity d at texture column x; right pixel x sees it at
      // column x + d. The nearest surface covering the column wins.
      for (const bool leftView : {true, false}) {
        int nearest = kWallDisparity;
        cv::Vec3b colour = wall.at<cv::Vec3b>(y, leftView ? x : x + kWallDisparity);
        for (std::size_t k = 0; k < patches.size(); ++k) {
          const int column = leftView ? x : x + patches[k].disparity;
          if (patches[k].disparity > nearest && patches[k].inLeft.contains(cv::Point(column, y))) {
            nearest = patches[k].disparity;
            colour = textures[k].at<cv::Vec3b>(y, column);
          }
        }
        (leftView ? pair.left : pair.right).at<cv::Vec3b>(y, x) = colour;
      }
    }
  }
  return pair;
}

StereoCalibration syntheticRig() {
  StereoCalibration calibration;
  calibration.Q = (cv::Mat_<double>(4, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1000, 0, 0, 0.01, 0);
  return calibration;
}

StereoParams syntheticPairParams() {
  StereoParams params;
  params.numDisparity = 4;
  params.SADWindowSize = 5;
  params.P1 = 600;
  params.P2 = 2400;
  params.uniquenessRatio = 10;
  return params;
}

ColorFilter greenFilter() {
  ColorFilter filter;
  filter.lH = 45;
  filter.hH = 75;
  filter.lS = 100;
  filter.hS = 255;
  filter.lV = 100;
  filter.hV = 255;
  filter.modeHSV = true;
  return filter;
}

ColorFilter redFilter() {
  ColorFilter filter = greenFilter();
  filter.lH = 0;
  filter.hH = 10;
  return filter;
}

}  // namespace objecttest

}  // namespace stereo
