#pragma once

// The sliders of "Parametros SGBM", one for each row of kMatcherSettings
// (stereo/matching/matcher_settings.hpp, which gives their names, ranges and steps), and what
// they may hand to the semi-global matcher.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

struct MatcherSlider {
  const char* key;           // the key in ParametrosStereo.xml
  std::string name;          // the slider's title in the window
  int StereoParams::*field;  // where its value goes
  SliderScale scale;
  int lowestPosition;
  int highestPosition;
};

// One slider per setting for images of this size, in the order of the table, each range widened to
// take in the value that start gives it.
std::vector<MatcherSlider> matcherSliders(cv::Size imageSize, const StereoParams& start);

// The real value of a slider at a position.
int valueAt(const MatcherSlider& slider, int position);

// The position that shows a value: for the block size, the position of the size the matcher works
// with (effectiveBlockSize), so that the map stays the one the value gives.
int positionOf(const MatcherSlider& slider, int value);

// The settings the sliders give at these positions (one per slider, in the same order).
StereoParams paramsAt(const std::vector<MatcherSlider>& sliders, const std::vector<int>& positions);

// The positions that show these settings.
std::vector<int> positionsOf(const std::vector<MatcherSlider>& sliders, const StereoParams& params);

bool sameParams(const StereoParams& a, const StereoParams& b);

// Every setting's value in one line: "minDisparity 0, numDisparity 4 (64 disparidades), ...".
std::string describeParams(const StereoParams& params);

// The keys whose values differ, "P1 600 -> 800, speckleRange 2 -> 4"; "" when none does.
std::string describeChanges(const StereoParams& before, const StereoParams& after);

// Why these settings must not reach the matcher on images of this size, or "" when they may: what
// was found to crash OpenCV 4.6 or make it read memory it never wrote: the settings' slider rules
// (MatcherSetting::sliderRefusal), then what the core's sgbmRefusal refuses at this size. In mode
// CENSUS a block that is not odd or is larger than 9 comes first: that matcher throws on it.
std::string tuningRefusal(const StereoParams& params, cv::Size imageSize);

}  // namespace stereo
