#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenegen/chessboard.hpp"
#include "scenegen/posters.hpp"
#include "scenegen/scene.hpp"
#include "scenegen/textures.hpp"
#include "scenegen/things.hpp"
#include "stereo/cli/command_line.hpp"

namespace stereo {

constexpr int kMaxFrames = 10000;  // the recording's names have four digits
constexpr int kDefaultChessboardViews = 18;

struct Options {
  std::string outDir = "sample";
  int frames = 100;
  std::optional<double> heldDepth;  // mm; the plate moves when not given
  bool chessboard = false;
  BoardSpec board;
  int plateHue = kDefaultObjectHue;  // OpenCV's 0..179 scale
  bool force = false;                // write into a folder scenegen did not make
  std::vector<PlateSpec> plates;     // --plate: a scene of these held plates instead
  bool fisheye = false;              // --fisheye: wide-angle cameras of OpenCV's fisheye model
  // --ball, --box, --tilted, --floor, --sectors: a scene of held things (the --plate ones among
  // them) instead.
  ThingScene things;
  bool thingScene() const { return !things.things.empty() || things.floor.has_value(); }
  std::vector<MarkerSpec> markers;   // --marker: a scene of these printed markers instead
  std::vector<PictureSpec> posters;  // --poster: pictures on plates, with the markers if any
  int plateSlide = 0;  // --plate-slide: px the plates' centres move right over the recording
};

// Reads the arguments that follow the program name. Returns nothing when the tool goes on;
// otherwise the status to end with: 0 after printing the usage (--help, -h), kUsageStatus after
// printing one line that names the option at fault and what it accepts. Nothing is written.
std::optional<int> readCommandLine(const std::vector<std::string>& args, Options& options);

}  // namespace stereo
