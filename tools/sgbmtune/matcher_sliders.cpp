#include "sgbmtune/matcher_sliders.hpp"

#include <algorithm>

namespace stereo {

namespace {

constexpr int kMatcherDefaultBlockSize = 5;

}  // namespace

int effectiveBlockSize(int sadWindowSize) {
  const int size = sadWindowSize > 0 ? sadWindowSize : kMatcherDefaultBlockSize;
  return size / 2 * 2 + 1;
}

int valueAt(const MatcherSlider& slider, int position) {
  return slider.scale == SliderScale::kOddBlock ? 2 * position + 1 : position;
}

int positionOf(const MatcherSlider& slider, int value) {
  return slider.scale == SliderScale::kOddBlock ? effectiveBlockSize(value) / 2 : value;
}

std::vector<MatcherSlider> matcherSliders(cv::Size imageSize, const StereoParams& start) {
  std::vector<MatcherSlider> sliders;
  for (const MatcherSetting& setting : kMatcherSettings) {
    MatcherSlider slider{setting.key, setting.sliderName, setting.field, setting.sliderStep, 0, 0};
    const int highest =
        setting.sliderHighestAt ? setting.sliderHighestAt(imageSize) : setting.sliderHighest;
    const int startPosition = positionOf(slider, start.*setting.field);
    slider.lowestPosition = std::min(positionOf(slider, setting.sliderLowest), startPosition);
    slider.highestPosition = std::max(positionOf(slider, highest), startPosition);
    sliders.push_back(slider);
  }
  return sliders;
}

StereoParams paramsAt(const std::vector<MatcherSlider>& sliders,
                      const std::vector<int>& positions) {
  StereoParams params;
  for (std::size_t k = 0; k < sliders.size() && k < positions.size(); ++k) {
    params.*sliders[k].field = valueAt(sliders[k], positions[k]);
  }
  return params;
}

std::vector<int> positionsOf(const std::vector<MatcherSlider>& sliders,
                             const StereoParams& params) {
  std::vector<int> positions;
  for (const MatcherSlider& slider : sliders) {
    positions.push_back(positionOf(slider, params.*slider.field));
  }
  return positions;
}

bool sameParams(const StereoParams& a, const StereoParams& b) {
  return std::all_of(
      std::begin(kMatcherSettings), std::end(kMatcherSettings),
      [&](const MatcherSetting& setting) { return a.*setting.field == b.*setting.field; });
}

std::string describeParams(const StereoParams& params) {
  std::string text;
  for (const MatcherSetting& setting : kMatcherSettings) {
    text += (text.empty() ? "" : ", ") + std::string(setting.key) + " " +
            std::to_string(params.*setting.field);
    if (setting.matcherScale != 1) {  // the count the matcher gets: "4 (64 disparidades)"
      text += " (" +
              std::to_string(static_cast<long long>(params.*setting.field) * setting.matcherScale) +
              " disparidades)";
    }
  }
  return text;
}

std::string describeChanges(const StereoParams& before, const StereoParams& after) {
  std::string text;
  for (const MatcherSetting& setting : kMatcherSettings) {
    if (before.*setting.field != after.*setting.field) {
      text += (text.empty() ? "" : ", ") + std::string(setting.key) + " " +
              std::to_string(before.*setting.field) + " -> " + std::to_string(after.*setting.field);
    }
  }
  return text;
}

int searchedColumns(const StereoParams& params, int imageWidth) {
  // As OpenCV 4.6 bounds them: from the largest disparity (or 0) up to the width, less the
  // columns a negative minDisparity would take the match past the right image's left edge.
  const long long largest = params.minDisparity + 16LL * params.numDisparity;
  const long long first = std::max(largest, 0LL);
  const long long end = imageWidth + std::min(params.minDisparity, 0);
  return static_cast<int>(std::max(end - first, 0LL));
}

// What OpenCV 4.6's semi-global matcher (MODE_HH, 8-bit BGR pairs of random texture, 640x480)
// was found to do, each case run in a child process of its own and the edge cases under valgrind
// (tests/sgbmtune run the accepted edge cases again in child processes):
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
std::string tuningRefusal(const StereoParams& params, cv::Size imageSize) {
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
  return sgbmRefusal(params, imageSize);
}

}  // namespace stereo
