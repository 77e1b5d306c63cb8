/*
 * Turns settings into integer slider positions, text and refusals by walking kMatcherSettings with
 * pointers to members, so adding a row to that table changes the loops here without new code.
 * matcherSliders builds the list, and paramsAt and positionsOf go through it in its order, so a
 * vector of positions has meaning only beside the list it was made for. No state is kept between
 * calls.
 */
#include "sgbmtune/matcher_sliders.hpp"

#include "stereo/matching/census_matcher.hpp"

#include <algorithm>

namespace stereo {

// On the odd-block scale positions 0, 1, 2 and 3 give blocks 1, 3, 5 and 7, so no position can
// give an even block.
int valueAt(const MatcherSlider& slider, int position) {
  return slider.scale == SliderScale::kOddBlock ? 2 * position + 1 : position;
}

// Integer halving undoes 2 * position + 1 for an odd size: 7 gives position 3, which valueAt turns
// back into 7.
int positionOf(const MatcherSlider& slider, int value) {
  return slider.scale == SliderScale::kOddBlock ? effectiveBlockSize(value) / 2 : value;
}

std::vector<MatcherSlider> matcherSliders(cv::Size imageSize, const StereoParams& start) {
  std::vector<MatcherSlider> sliders;
  for (const MatcherSetting& setting : kMatcherSettings) {
    // The two zeros are filled in below; positionOf reads only the scale, which is already set
    // here.
    MatcherSlider slider{setting.key, setting.sliderName, setting.field, setting.sliderStep, 0, 0};
    const int highest =
        setting.sliderHighestAt ? setting.sliderHighestAt(imageSize) : setting.sliderHighest;
    const int startPosition = positionOf(slider, start.*setting.field);
    // Widening both ends keeps the starting value reachable: on a plain scale, a start of 300
    // against a table maximum of 200 makes the highest position 300.
    slider.lowestPosition = std::min(positionOf(slider, setting.sliderLowest), startPosition);
    slider.highestPosition = std::max(positionOf(slider, highest), startPosition);
    sliders.push_back(slider);
  }
  return sliders;
}

StereoParams paramsAt(const std::vector<MatcherSlider>& sliders,
                      const std::vector<int>& positions) {
  // A field that no slider covers, or whose position is absent, keeps the default of StereoParams,
  // not the value the sliders were started from.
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

// Only fields with a row in kMatcherSettings are compared; a difference in any other field goes
// unnoticed.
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
    // The cast comes before the product, so a large value times the scale is worked out in long
    // long and cannot overflow int.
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

namespace {

// The census matcher compares only some blocks (censusBlockSize: odd, from kSmallestCensusBlock to
// kLargestCensusBlock) and takes any other as the nearest of those; the slider must not show a
// block that is not the one matched.
std::string censusBlockRefusal(const StereoParams& params) {
  // A block that censusBlockSize returns unchanged is one the matcher compares as it stands.
  if (params.mode != kCensusMode || censusBlockSize(params.SADWindowSize) == params.SADWindowSize) {
    return std::string();
  }
  return "SADWindowSize vale " + std::to_string(params.SADWindowSize) +
         " y con mode CENSUS el emparejador solo compara bloques impares de " +
         std::to_string(kSmallestCensusBlock) + " a " + std::to_string(kLargestCensusBlock) +
         "; se acepta un tamano impar de " + std::to_string(kSmallestCensusBlock) + " a " +
         std::to_string(kLargestCensusBlock);
}

}  // namespace

std::string tuningRefusal(const StereoParams& params, cv::Size imageSize) {
  if (const std::string census = censusBlockRefusal(params); !census.empty()) {
    return census;
  }
  for (const MatcherSetting& setting : kMatcherSettings) {
    // A row may carry no rule, so it is tested before the call. The first reason found is returned
    // and later rows are not asked.
    if (setting.sliderRefusal) {
      const std::string refusal = setting.sliderRefusal(params, imageSize);
      if (!refusal.empty()) {
        return refusal;
      }
    }
  }
  return sgbmRefusal(params, imageSize);
}

}  // namespace stereo
