/*
 * Wraps the reading and checking of the matcher's settings so that a refusal is printed and
 * becomes false, and fills in a default mode.
 */
#include "stereo/cli/matcher_files.hpp"

#include <iostream>
#include <optional>

#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

// The refusal's line, then its hint when it has one.
void printRefusal(const Refusal& refusal) {
  std::cout << refusal.line << std::endl;
  if (!refusal.hint.empty()) {
    std::cout << refusal.hint << std::endl;
  }
}

}  // namespace

bool loadStereoParams(StereoParams& params, const std::string& path) {
  const Result<StereoParams> read = readStereoParams(path);
  if (!read) {
    printRefusal(read.refusal());
    return false;
  }
  // Assigned only after a successful read, so a refusal leaves the caller's settings untouched.
  params = read.value();
  return true;
}

bool checkStereoParams(const StereoParams& params, cv::Size imageSize, const std::string& path) {
  const std::optional<Refusal> refusal = stereoParamsRefusal(params, imageSize, path);
  if (refusal) {
    printRefusal(*refusal);
    return false;
  }
  return true;
}

void applyDefaultMatcherMode(StereoParams& params, const std::string& path) {
  SettingsFile file;
  // Looks for the key itself, because params.mode alone cannot show whether the file set it.
  if (file.open(path) == SettingsFile::Opened::kReadable && !file.text("mode")) {
    params.mode = kDefaultMatcherMode;
  }
}

}  // namespace stereo
