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

// Largest positions of the sliders; both start at their minimum of 0.
constexpr int kNumDisparitySliderMax = 80;
constexpr int kBlockSizeSliderMax = 50;

// Where the sliders start.
constexpr int kNumDisparityStart = 0;
constexpr int kBlockSizeStart = 25;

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
