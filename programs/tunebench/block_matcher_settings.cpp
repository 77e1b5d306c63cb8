#include "block_matcher_settings.hpp"

#include <algorithm>

int oddBlockSize(int blockSize) {
  return blockSize % 2 == 0 ? blockSize + 1 : blockSize;
}

int matcherBlockSize(int blockSize) {
  return std::max(oddBlockSize(blockSize), kSmallestMatcherBlockSize);
}

int disparityCount(int numDisparity) {
  return numDisparity * 16;
}
