/*
 * Prepares a scene on disk and computes in the test's own process what the programs should show
 * for it. The constructors render with scenegen or copy a finished scene, and the settings and
 * calibration are read back from its Data folder. The maps and the rectified pair come from a
 * StereoRig that replays the recording, which is named through environment variables of this
 * process. launch gives a child process the same recording through its own environment, with paths
 * relative to work/.
 */
#include "tuning_scene.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "sgbmtune/tuning_turn.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/measure/colour_view.hpp"

namespace stereo {

namespace tunetest {

namespace fs = std::filesystem;

TuningScene::TuningScene(int plateDepthMm) : plateDepthMm_(plateDepthMm) {
  e2e::renderScene(root(), {"--frames", "2", "--depth", std::to_string(plateDepthMm)}, 300);
}

// No --depth is passed, so there is no single plate depth and plateDepthMm_ stays 0.
TuningScene::TuningScene(MovingPlate) {
  e2e::Launch generate;
  generate.program = e2e::binPath("scenegen");
  generate.args = {"--out", root(), "--frames", "2"};
  const e2e::Completed done = e2e::run(generate, 300);
  if (!done.status || *done.status != 0) {
    throw std::runtime_error("scenegen failed: " + done.out);
  }
}

// folder_ is left out of the initializer list, so it is default constructed as a new folder and
// only the files are copied into it. Without the recursive option the subfolders would be skipped.
TuningScene::TuningScene(const TuningScene& original) : plateDepthMm_(original.plateDepthMm_) {
  fs::copy(original.root(), root(), fs::copy_options::recursive);
}

StereoParams TuningScene::params() const {
  StereoParams params;
  if (!loadStereoParams(params, data("ParametrosStereo.xml"))) {
    throw std::runtime_error("the scene's matcher settings do not load");
  }
  return params;
}

StereoCalibration TuningScene::calibration() const {
  StereoCalibration calibration;
  if (!loadCalibration(calibration, data("Calibracion.yml"))) {
    throw std::runtime_error("the scene's calibration does not load");
  }
  return calibration;
}

namespace {

// Runs `use` on a rig that replays the scene's recording; throws when it gets no pair.
template <typename Use>
void withReplay(const std::string& root, Use use) {
  // The variables belong to the whole process and must be set before the rig opens its cameras.
  setenv(cameraVariableName(0).c_str(), (root + "/rec/left_%04d.png").c_str(), 1);
  setenv(cameraVariableName(1).c_str(), (root + "/rec/right_%04d.png").c_str(), 1);
  StereoRig rig;
  // The variables are cleared before the result is judged, so a rig that fails to open does not
  // leave them set for the next test.
  const bool done = rig.open(0, 1) && use(rig);
  unsetenv(cameraVariableName(0).c_str());
  unsetenv(cameraVariableName(1).c_str());
  if (!done) {
    throw std::runtime_error("the scene's recording does not replay");
  }
}

}  // namespace

StereoFrame TuningScene::rectifiedPair() const {
  StereoFrame frame;
  withReplay(root(),
             [&](StereoRig& rig) { return static_cast<bool>(rig.acquire(calibration(), frame)); });
  return frame;
}

// sgbmtune's own turn on the first pair, drawn as its window draws it.
cv::Mat TuningScene::shownMap(const StereoParams& params,
                              const std::optional<cv::Point>& marked) const {
  TuningTurn turn;
  withReplay(root(),
             [&](StereoRig& rig) { return runTuningTurn(rig, calibration(), params, turn); });
  return tuningView(turn.disp, params, calibration().Q, marked);
}

// The same turn in the measuring programs' grey form, in their mode: HH whatever the file says.
cv::Mat TuningScene::greyMap(const StereoParams& params) const {
  StereoParams inHH = params;
  inHH.mode = cv::StereoSGBM::MODE_HH;
  TuningTurn turn;
  withReplay(root(), [&](StereoRig& rig) { return runTuningTurn(rig, calibration(), inHH, turn); });
  return turn.disp8;
}

e2e::Launch TuningScene::launch(const std::string& program, const e2e::VirtualDisplay* display,
                                const std::vector<std::string>& args) const {
  e2e::Launch launch;
  launch.program = e2e::binPath(program);
  launch.args = args;
  launch.workdir = work();
  // These paths are relative and resolve only because the program is started in work/, beside
  // rec/.
  launch.env = {{cameraVariableName(0), "../rec/left_%04d.png"},
                {cameraVariableName(1), "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"}};
  launch.display = display;
  return launch;
}

}  // namespace tunetest

}  // namespace stereo
