/*
 * Maps slider positions to the block matcher's numbers and words them for the help and the status
 * bar. The starting positions and help lines are built by walking the slider table in the header,
 * so a change there reaches both.
 */
#include "tunebench/block_matcher_settings.hpp"

#include <algorithm>

namespace stereo {

int oddBlockSize(int blockSize) {
  return blockSize % 2 == 0 ? blockSize + 1 : blockSize;
}

int matcherBlockSize(int blockSize) {
  // The limit is itself odd, so raising to it keeps the size odd: 0 becomes 1 and then 5, while 24
  // becomes 25.
  return std::max(oddBlockSize(blockSize), kSmallestMatcherBlockSize);
}

int disparityCount(int numDisparity) {
  return numDisparity * 16;
}

int matcherDisparityCount(int numDisparity) {
  const int count = disparityCount(numDisparity);
  // Serves the status text; tunebenchTurn passes disparityCount itself, so a 0 reaches the matcher
  // as 0.
  return count == 0 ? kMatcherDefaultDisparityCount : count;
}

std::string disparityCountNote() {
  return "con 0 el emparejador usa " + std::to_string(kMatcherDefaultDisparityCount);
}

std::string blockSizeNote() {
  const std::string smallest = std::to_string(kSmallestMatcherBlockSize);
  return "una posicion par se usa\n                como la impar siguiente, y por debajo de " +
         smallest + " se usa " + smallest;
}

BlockMatcherPositions startingPositions() {
  BlockMatcherPositions positions;
  for (const BlockMatcherSlider& slider : kBlockMatcherSliders) {
    positions.*slider.position = slider.start;
  }
  return positions;
}

std::string blockMatcherSlidersHelp() {
  std::string text;
  for (const BlockMatcherSlider& slider : kBlockMatcherSliders) {
    std::string name = slider.name;
    // Pads names to 11 columns, keeping at least one space after a longer one: numDisp gets four
    // spaces, blockSize two.
    name.resize(std::max<std::size_t>(name.size() + 1, 11), ' ');
    text += "     " + name + slider.description + ", de 0 a " + std::to_string(slider.highest) +
            " (empieza en " + std::to_string(slider.start) + "; " + slider.helpNote() + ")\n";
  }
  return text;
}

std::string matcherStatusText(int numDisparity, int blockSize) {
  const std::string block = std::to_string(matcherBlockSize(blockSize));
  return "StereoBM: " + std::to_string(matcherDisparityCount(numDisparity)) +
         " disparidades, bloque " + block + "x" + block + " px";
}

}  // namespace stereo
