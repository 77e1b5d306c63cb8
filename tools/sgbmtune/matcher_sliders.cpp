#include "matcher_sliders.hpp"

#include <algorithm>

namespace {

constexpr int kDisparitiesPerStep = 16;
constexpr int kMatcherDefaultBlockSize = 5;

struct Row {
  const char* key;
  const char* name;
  int StereoParams::*field;
  SliderScale scale;
  int lowestPosition;
  int highestPosition;
};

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
  const int smallerSide = std::min(imageSize.width, imageSize.height);
  // The largest position gives the first odd size past the smaller side: one the matcher must not
  // get, so that the refusal can be reached (and seen) from the slider.
  const int largestBlockPosition = (smallerSide + 1) / 2;
  const Row rows[] = {
      {"minDisparity", "minDisparity", &StereoParams::minDisparity, SliderScale::kValue, -128,
       128},
      {"numDisparity", "numDisparity (x16)", &StereoParams::numDisparity, SliderScale::kValue, 1,
       std::max(1, imageSize.width / kDisparitiesPerStep)},
      {"SADWindowSize", "SADWindowSize (2n+1)", &StereoParams::SADWindowSize,
       SliderScale::kOddBlock, 0, largestBlockPosition},
      {"P1", "P1", &StereoParams::P1, SliderScale::kValue, 0, 8000},
      {"P2", "P2", &StereoParams::P2, SliderScale::kValue, 0, 32000},
      {"disp12MaxDiff", "disp12MaxDiff", &StereoParams::disp12MaxDiff, SliderScale::kValue, -1, 64},
      {"preFilterCap", "preFilterCap", &StereoParams::preFilterCap, SliderScale::kValue, 0, 127},
      {"uniquenessRatio", "uniquenessRatio", &StereoParams::uniquenessRatio, SliderScale::kValue,
       0, 100},
      {"speckleWindow", "speckleWindow", &StereoParams::speckleWindow, SliderScale::kValue, 0,
       1000},
      {"speckleRange", "speckleRange", &StereoParams::speckleRange, SliderScale::kValue, 0, 32},
  };
  std::vector<MatcherSlider> sliders;
  for (const Row& row : rows) {
    MatcherSlider slider{row.key,  row.name,           row.field,
                         row.scale, row.lowestPosition, row.highestPosition};
    const int startPosition = positionOf(slider, start.*row.field);
    slider.lowestPosition = std::min(slider.lowestPosition, startPosition);
    slider.highestPosition = std::max(slider.highestPosition, startPosition);
    sliders.push_back(slider);
  }
  return sliders;
}

StereoParams paramsAt(const std::vector<MatcherSlider>& sliders, const std::vector<int>& positions) {
  StereoParams params;
  for (std::size_t k = 0; k < sliders.size() && k < positions.size(); ++k) {
    params.*sliders[k].field = valueAt(sliders[k], positions[k]);
  }
  return params;
}

std::vector<int> positionsOf(const std::vector<MatcherSlider>& sliders, const StereoParams& params) {
  std::vector<int> positions;
  for (const MatcherSlider& slider : sliders) {
    positions.push_back(positionOf(slider, params.*slider.field));
  }
  return positions;
}

namespace {

struct Key {
  const char* name;
  int StereoParams::*field;
};

constexpr Key kKeys[] = {
    {"minDisparity", &StereoParams::minDisparity},
    {"numDisparity", &StereoParams::numDisparity},
    {"SADWindowSize", &StereoParams::SADWindowSize},
    {"P1", &StereoParams::P1},
    {"P2", &StereoParams::P2},
    {"disp12MaxDiff", &StereoParams::disp12MaxDiff},
    {"preFilterCap", &StereoParams::preFilterCap},
    {"uniquenessRatio", &StereoParams::uniquenessRatio},
    {"speckleWindow", &StereoParams::speckleWindow},
    {"speckleRange", &StereoParams::speckleRange},
};

}  // namespace

bool sameParams(const StereoParams& a, const StereoParams& b) {
  return std::all_of(std::begin(kKeys), std::end(kKeys),
                     [&](const Key& key) { return a.*key.field == b.*key.field; });
}

std::string describeParams(const StereoParams& params) {
  std::string text;
  for (const Key& key : kKeys) {
    text += (text.empty() ? "" : ", ") + std::string(key.name) + " " +
            std::to_string(params.*key.field);
    if (key.field == &StereoParams::numDisparity) {
      text += " (" + std::to_string(static_cast<long long>(params.numDisparity) * 16) +
              " disparidades)";
    }
  }
  return text;
}

std::string describeChanges(const StereoParams& before, const StereoParams& after) {
  std::string text;
  for (const Key& key : kKeys) {
    if (before.*key.field != after.*key.field) {
      text += (text.empty() ? "" : ", ") + std::string(key.name) + " " +
              std::to_string(before.*key.field) + " -> " + std::to_string(after.*key.field);
    }
  }
  return text;
}

std::string tuningRefusal(const StereoParams& params, cv::Size imageSize) {
  const std::string refusal = sgbmRefusal(params);
  if (!refusal.empty()) {
    return refusal;
  }
  const int smallerSide = std::min(imageSize.width, imageSize.height);
  const int block = effectiveBlockSize(params.SADWindowSize);
  if (block > smallerSide) {
    const int largest = (smallerSide - 1) / 2 * 2 + 1;
    return "SADWindowSize vale " + std::to_string(params.SADWindowSize) + " y el bloque de " +
           std::to_string(block) + " px no cabe en la imagen de " +
           std::to_string(imageSize.width) + "x" + std::to_string(imageSize.height) +
           "; se acepta un tamano impar de 1 a " + std::to_string(largest);
  }
  return std::string();
}
