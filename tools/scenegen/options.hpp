#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chessboard.hpp"
#include "textures.hpp"

// Exit status of a command line that cannot be used.
constexpr int kUsageErrorStatus = 2;

// The one-line summary of the command line.
inline const std::string kUsage =
    "Uso: scenegen [--out DIR] [--frames N] [--depth MM] [--chessboard] [--board COLSxROWS] "
    "[--square MM] [--plate-hue H]";

constexpr int kMaxFrames = 10000;  // the recording's names have four digits
constexpr int kDefaultChessboardViews = 18;

struct Options {
  std::string outDir = "sample";
  int frames = 100;
  bool framesGiven = false;
  std::optional<double> heldDepth;  // mm; the plate moves when not given
  bool chessboard = false;
  BoardSpec board;
  int plateHue = kDefaultObjectHue;  // OpenCV's 0..179 scale
  bool help = false;
};

// The options, or the one-line message (Spanish) that names the option at fault and what it
// accepts.
struct ParsedOptions {
  Options options;
  std::string error;
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
