#include "stereo/matching/matcher_settings.hpp"

#include <algorithm>

#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace {

constexpr int kMatcherDefaultBlockSize = 5;

}  // namespace

StereoParams startingStereoParams(cv::Size imageSize) {
  constexpr int kBlock = 5;
  constexpr int kChannels = 3;
  StereoParams params = defaultStereoParams();
  params.numDisparity = std::max(1, (imageSize.width / 8 + 15) / 16);
  params.SADWindowSize = kBlock;
  params.P1 = 8 * kChannels * kBlock * kBlock;
  params.P2 = 32 * kChannels * kBlock * kBlock;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 31;
  params.uniquenessRatio = 15;
  params.speckleWindow = 100;
  params.speckleRange = 2;
  params.mode = kCensusMode;
  return params;
}

int effectiveBlockSize(int sadWindowSize) {
  const int size = sadWindowSize > 0 ? sadWindowSize : kMatcherDefaultBlockSize;
  return size / 2 * 2 + 1;
}

int searchedColumns(const StereoParams& params, int imageWidth) {
  // As OpenCV 4.6 bounds them: from the largest disparity (or 0) up to the width, less the
  // columns a negative minDisparity would take the match past the right image's left edge.
  const long long largest = params.minDisparity + 16LL * params.numDisparity;
  const long long first = std::max(largest, 0LL);
  const long long end = imageWidth + std::min(params.minDisparity, 0);
  return static_cast<int>(std::max(end - first, 0LL));
}

// SADWindowSize on sgbmtune's sliders, beyond what sgbmRefusal refuses. What OpenCV 4.6's
// semi-global matcher (MODE_HH, 8-bit BGR pairs of random texture, 640x480) was found to do, each
// case run in a child process of its own and the edge cases under valgrind (tests/sgbmtune run the
// accepted edge cases again in child processes):
// - Half a block (size / 2) at least as wide as the columns searched makes it read memory it never
//   wrote: valgrind reports uninitialised reads from a block of 33 on 16 columns (minDisparity 96
//   or 0, numDisparity 33 or 39) and from 257 on 128 columns (minDisparity -128, numDisparity 32),
//   none from 31 and 255 there; with blocks of 479 and 481 on 16 columns it reads past its buffers
//   and segfaults now and then.
// - A block larger than the image's smaller side is meaningless (every window lies mostly outside
//   the image), and large ones crash it outright with any disparity range: on one pair from 24705
//   at numDisparity 4, 6251 at 20 and 115639 at 1; another pair still ran at 30001 and crashed at
//   40001.
// - No value of the other eight keys within int made it crash or throw: P1 and P2 above 32767 and
//   preFilterCap above 127 wrap around in its 16- and 8-bit arithmetic without failing;
//   uniquenessRatio above 100 and a huge speckleWindow leave no disparity.
// - When no column is searched at all (minDisparity + 16 x numDisparity at or past the width) it
//   returns a map without any disparity and reads nothing.
std::string blockSizeSliderRefusal(const StereoParams& params, cv::Size imageSize) {
  const int block = effectiveBlockSize(params.SADWindowSize);
  const std::string blockText =
      "SADWindowSize vale " + std::to_string(params.SADWindowSize) +
      (block != params.SADWindowSize ? " (el emparejador usa " + std::to_string(block) + ")"
                                     : std::string());
  const int smallerSide = std::min(imageSize.width, imageSize.height);
  if (block > smallerSide) {
    const int largest = (smallerSide - 1) / 2 * 2 + 1;
    return blockText + " y el bloque no cabe en la imagen de " + std::to_string(imageSize.width) +
           "x" + std::to_string(imageSize.height) + "; se acepta un tamano impar de 1 a " +
           std::to_string(largest);
  }
  const int columns = searchedColumns(params, imageSize.width);
  if (columns > 0 && block / 2 >= columns) {
    return blockText + " y con minDisparity " + std::to_string(params.minDisparity) +
           " y numDisparity " + std::to_string(params.numDisparity) + " solo se busca en " +
           std::to_string(columns) +
           " columnas: el emparejador leeria memoria sin escribir; se acepta un bloque de hasta " +
           std::to_string(2 * columns - 1) + " o menos disparidades";
  }
  return std::string();
}

}  // namespace stereo
