#pragma once

// Running stereocalib on Debian's sample chessboard pairs.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace stereo {

namespace stereocalib_test {

constexpr double kRunSeconds = 120.0;

struct ImagePair {
  std::string left;
  std::string right;
};

// Debian's pairs: 640x480, 9x6 inner corners, the right images already upright. Some releases
// leave numbers out of the series, so only the pairs present are taken.
inline std::vector<ImagePair> samplePairs() {
  std::vector<ImagePair> pairs;
  for (int number = 1; number <= 14; ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02d.jpg", number);
    const ImagePair pair{std::string(SAMPLE_DATA_DIR) + "/left" + suffix,
                         std::string(SAMPLE_DATA_DIR) + "/right" + suffix};
    if (std::filesystem::exists(pair.left) && std::filesystem::exists(pair.right)) {
      pairs.push_back(pair);
    }
  }
  return pairs;
}

inline std::vector<std::string> pairArguments(const std::vector<ImagePair>& pairs) {
  std::vector<std::string> args;
  for (const ImagePair& pair : pairs) {
    args.push_back(pair.left);
    args.push_back(pair.right);
  }
  return args;
}

inline e2e::Launch toolLaunch(std::vector<std::string> options,
                              const std::vector<std::string>& images,
                              const std::string& workdir = "") {
  e2e::Launch launch;
  launch.program = e2e::binPath("stereocalib");
  options.insert(options.end(), images.begin(), images.end());
  launch.args = options;
  launch.workdir = workdir;
  return launch;
}

inline e2e::Completed runTool(const std::vector<std::string>& options,
                              const std::vector<std::string>& images,
                              const std::string& workdir = "") {
  return e2e::run(toolLaunch(options, images, workdir), kRunSeconds);
}

}  // namespace stereocalib_test

}  // namespace stereo
