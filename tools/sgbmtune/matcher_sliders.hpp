#pragma once

// The ten sliders of "Parametros SGBM", one for each key of ParametrosStereo.xml, and what they
// may hand to the semi-global matcher.
//
// Slider ranges (real values; each is widened to take in the value the file starts it with):
//   minDisparity     -128 .. 128      the slider starts below 0, as the value may be negative
//   numDisparity     1 .. width / 16  in steps of 16 disparities (40 gives 640 at 640x480)
//   SADWindowSize    1, 3, 5 .. one odd size past the image's smaller side (481 at 640x480),
//                    which is refused (see tuningRefusal); position n gives 2n + 1
//   P1               0 .. 8000        rule of thumb 8 x 3 x size^2 (600 for 5, 2904 for 11)
//   P2               0 .. 32000       rule of thumb 32 x 3 x size^2 (2400 for 5, 11616 for 11);
//                                     the matcher keeps its costs in 16 bits: above 32767 the
//                                     penalties wrap around
//   disp12MaxDiff    -1 .. 64         -1 (any negative value) turns the left-right check off
//   preFilterCap     0 .. 127         the matcher uses at least 15; above 127 its 8-bit
//                                     prefiltered image wraps around
//   uniquenessRatio  0 .. 100         percent; above 100 no pixel gets a disparity
//   speckleWindow    0 .. 1000        px; 0 turns the speckle filter off
//   speckleRange     0 .. 32          disparity steps of a speckle (x16 inside the matcher)

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// How a slider's position becomes its key's value.
enum class SliderScale {
  kValue,     // the position is the value
  kOddBlock,  // position n gives the odd block size 2n + 1
};

struct MatcherSlider {
  const char* key;           // the key in ParametrosStereo.xml
  std::string name;          // the slider's title in the window
  int StereoParams::*field;  // where its value goes
  SliderScale scale;
  int lowestPosition;
  int highestPosition;
};

// The ten sliders for images of this size, in the order of the file, each range widened to take
// in the value that start gives it.
std::vector<MatcherSlider> matcherSliders(cv::Size imageSize, const StereoParams& start);

// The block size the matcher works with for a SADWindowSize value: 5 for 0 or less (its default),
// the odd size just above an even one (it uses a window of 2 x (size / 2) + 1).
int effectiveBlockSize(int sadWindowSize);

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

// The ten values in one line: "minDisparity 0, numDisparity 4 (64 disparidades), ...".
std::string describeParams(const StereoParams& params);

// The keys whose values differ, "P1 600 -> 800, speckleRange 2 -> 4"; "" when none does.
std::string describeChanges(const StereoParams& before, const StereoParams& after);

// The columns of the left image for which the matcher searches the whole disparity range (OpenCV
// 4.6): from max(minDisparity + 16 x numDisparity, 0) to the width plus min(minDisparity, 0);
// 0 when none is left.
int searchedColumns(const StereoParams& params, int imageWidth);

// Why these settings must not reach the matcher on images of this size, or "" when they may: what
// was found to crash OpenCV 4.6 or make it read memory it never wrote (see the .cpp), a block
// larger than the image's smaller side or half a block as wide as the columns searched or wider,
// then what the core's sgbmRefusal refuses at this size.
std::string tuningRefusal(const StereoParams& params, cv::Size imageSize);

}  // namespace stereo
