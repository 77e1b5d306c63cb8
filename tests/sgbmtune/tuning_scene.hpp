#pragma once

// The synthetic scene sgbmtune is tested on: scenegen's plate held still at a known depth, so that
// every turn sees the same pair and the maps it shows can be computed here.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "e2e_support.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"

namespace stereo {

namespace tunetest {

// A scene laid out for the programs (Data/, rec/, work/, truth.csv), in a folder of its own.
class TuningScene {
 public:
  // Renders the scene with scenegen (two frames, the plate at plateDepthMm).
  explicit TuningScene(int plateDepthMm);
  // Renders two frames of the moving plate: far in frame 0, near in frame 1.
  struct MovingPlate {};
  explicit TuningScene(MovingPlate);
  // A copy of another scene, for a test that changes its files.
  explicit TuningScene(const TuningScene& original);
  TuningScene& operator=(const TuningScene&) = delete;

  const std::string& root() const { return folder_.path(); }
  std::string work() const { return root() + "/work"; }
  std::string data(const std::string& file) const { return root() + "/Data/" + file; }
  int plateDepthMm() const { return plateDepthMm_; }

  StereoParams params() const;  // the scene's Data/ParametrosStereo.xml
  StereoCalibration calibration() const;
  // The rectified pair the recording gives (every frame is the same).
  StereoFrame rectifiedPair() const;
  // What sgbmtune shows in "Disparidad" for the scene with these settings and this point marked.
  cv::Mat shownMap(const StereoParams& params,
                   const std::optional<cv::Point>& marked = std::nullopt) const;
  // What clickdepth shows in its map window with these settings (in HH, whatever their mode).
  cv::Mat greyMap(const StereoParams& params) const;
  // The scene's true disparity of frame 0, as scenegen wrote it.
  std::string truth() const { return root() + "/truth/disparity_0000.png"; }

  // sgbmtune (or another program) run from work/ with the recording looping in place of the
  // cameras; no display when display is null.
  e2e::Launch launch(const std::string& program, const e2e::VirtualDisplay* display,
                     const std::vector<std::string>& args = {}) const;

 private:
  e2e::TempDir folder_;
  int plateDepthMm_ = 0;
};

}  // namespace tunetest

}  // namespace stereo
