#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/core.hpp>

#include "stereo/base/exit_status.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

// Exit statuses of colorpick (ExitStatus): 0 done; 1 no display or an unexpected failure; 2 a bad
// command line, including a rectangle that does not fit the image; 3 the image, calibration,
// colour file or cameras unusable; 4 the colour file could not be written; and its verdict:
// headless, the bounds cover the background too and --force was not given.
constexpr int kBackgroundStatus = verdictCode(1);

struct PickOptions {
  std::string image;      // headless: a still image taken as a rectified left image
  std::string rectangle;  // headless: "X,Y,W,H" as given
  std::string out = kColorFilterFile;
  bool force = false;  // headless: write bounds that cover the background too

  bool headless() const { return !image.empty(); }
};

// Declares the options on app (described with describeCommandLine first).
void declareOptions(CLI::App& app, PickOptions& options);

// The rectangle of "X,Y,W,H": whole numbers, X and Y from 0, W and H from 1; nothing otherwise.
std::optional<cv::Rect> parseRectangle(const std::string& text);

// What --help prints after the options: files, keys and mouse, exit statuses.
std::string usageFooter();

}  // namespace stereo
