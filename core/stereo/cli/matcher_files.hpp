#pragma once

// The printing form of the matcher's file: what the programs call until every refusal goes
// through the command-line layer's own printing. Each prints the refusal's line and its hint
// (one line each, on standard output) and returns false; on success it prints nothing.

#include <string>

#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

// readStereoParams into params; params is left as it was when the file is refused.
bool loadStereoParams(StereoParams& params, const std::string& path = kStereoParamsFile);

// stereoParamsRefusal: false after its lines when the settings are refused at this image size.
bool checkStereoParams(const StereoParams& params, cv::Size imageSize,
                       const std::string& path = kStereoParamsFile);

// The matcher's mode of the tools that honour the key "mode" (objectdepth, sgbmtune) when the
// file has none: the census matcher, with 45 % fewer bad pixels than MODE_HH on the real scenes
// with truth (docs/matchers.md). The measuring programs match in MODE_HH whatever the file says
// (createSgbm).
inline constexpr int kDefaultMatcherMode = kCensusMode;

// Sets params.mode to kDefaultMatcherMode when the file at path (already read by
// loadStereoParams) has no key "mode".
void applyDefaultMatcherMode(StereoParams& params, const std::string& path = kStereoParamsFile);

}  // namespace stereo
