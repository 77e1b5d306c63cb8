#include "tunebench/block_matcher_settings.hpp"

#include <algorithm>

namespace stereo {

int oddBlockSize(int blockSize) {
  return blockSize % 2 == 0 ? blockSize + 1 : blockSize;
}

int matcherBlockSize(int blockSize) {
  return std::max(oddBlockSize(blockSize), kSmallestMatcherBlockSize);
}

int disparityCount(int numDisparity) {
  return numDisparity * 16;
}

int matcherDisparityCount(int numDisparity) {
  const int count = disparityCount(numDisparity);
  return count == 0 ? kMatcherDefaultDisparityCount : count;
}

std::string matcherStatusText(int numDisparity, int blockSize) {
  const std::string block = std::to_string(matcherBlockSize(blockSize));
  return "StereoBM: " + std::to_string(matcherDisparityCount(numDisparity)) +
         " disparidades, bloque " + block + "x" + block + " px";
}

}  // namespace stereo
