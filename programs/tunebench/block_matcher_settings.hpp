#pragma once

#include <string>

namespace stereo {

// How the positions of tunebench's sliders become the block matcher's settings.
//
// Measured on the installed OpenCV 4.6 with 640x480 grey pairs: every disparity count the
// "numDisp" slider gives (0 to 80 x 16) is accepted. A count of 0 makes the matcher use its own
// default of 64. Counts larger than the image width are accepted too: the matcher then marks
// every pixel as invalid, so the map shows no depth. Of the block sizes that the "blockSize"
// slider gives after the odd rule, only 1 and 3 are refused (with an exception), because the
// matcher wants an odd size from 5 to 255.

// The sliders' positions, as the user leaves them.
struct BlockMatcherPositions {
  int numDisparity = 0;  // disparities in steps of 16 (disparityCount)
  int blockSize = 0;     // the block, px, before the odd rule (matcherBlockSize)
};

// One slider of the "Parametros" window.
struct BlockMatcherSlider {
  const char* name;                      // its title, and its name in --help
  int BlockMatcherPositions::*position;  // where its position goes
  const char* description;               // --help: what it sets, Spanish
  int highest;                           // its range is 0 .. highest
  int start;                             // where it starts
  std::string (*helpNote)();             // --help: what the matcher makes of it
};

// The help notes of the sliders (the matcher's own limits, from the constants below).
std::string disparityCountNote();
std::string blockSizeNote();

// The sliders, in the order of the window.
inline constexpr BlockMatcherSlider kBlockMatcherSliders[] = {
    {"numDisp", &BlockMatcherPositions::numDisparity, "disparidades en pasos de 16", 80, 0,
     disparityCountNote},
    {"blockSize", &BlockMatcherPositions::blockSize, "bloque en px", 50, 25, blockSizeNote},
};

// The slider of a position.
constexpr const BlockMatcherSlider& blockMatcherSlider(int BlockMatcherPositions::*position) {
  for (const BlockMatcherSlider& slider : kBlockMatcherSliders) {
    if (slider.position == position) {
      return slider;
    }
  }
  return kBlockMatcherSliders[0];  // not reached: every position has its slider
}

// Largest positions of the sliders; both have their minimum at 0.
constexpr int kNumDisparitySliderMax =
    blockMatcherSlider(&BlockMatcherPositions::numDisparity).highest;
constexpr int kBlockSizeSliderMax = blockMatcherSlider(&BlockMatcherPositions::blockSize).highest;

// Where the sliders start.
constexpr int kNumDisparityStart = blockMatcherSlider(&BlockMatcherPositions::numDisparity).start;
constexpr int kBlockSizeStart = blockMatcherSlider(&BlockMatcherPositions::blockSize).start;

// The sliders' positions at their start.
BlockMatcherPositions startingPositions();

// The sliders' lines of --help, one per slider, "     numDisp    disparidades en pasos de 16, de
// 0 a 80 (empieza en 0; con 0 el emparejador usa 64)", each ending in a line break.
std::string blockMatcherSlidersHelp();

// The smallest block size the matcher accepts.
constexpr int kSmallestMatcherBlockSize = 5;

// The disparity count the matcher uses when it is handed 0.
constexpr int kMatcherDefaultDisparityCount = 64;

// The odd rule: an even block size becomes the odd size just above it, an odd one is kept.
int oddBlockSize(int blockSize);

// The block size handed to the matcher: the odd size, raised to the smallest one it accepts.
int matcherBlockSize(int blockSize);

// The disparity count handed to the matcher: 16 for every step of the slider.
int disparityCount(int numDisparity);

// The disparity count the matcher works with: disparityCount, or its own default for 0.
int matcherDisparityCount(int numDisparity);

// The line for the status bar: what the matcher really got from the sliders' positions,
// "StereoBM: 64 disparidades, bloque 25x25 px".
std::string matcherStatusText(int numDisparity, int blockSize);

}  // namespace stereo
