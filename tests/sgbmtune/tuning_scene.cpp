#include "tuning_scene.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tunetest {

namespace fs = std::filesystem;

TuningScene::TuningScene(int plateDepthMm) : plateDepthMm_(plateDepthMm) {
  e2e::renderScene(root(), {"--frames", "2", "--depth", std::to_string(plateDepthMm)}, 300);
}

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

StereoFrame TuningScene::rectifiedPair() const {
  setenv(cameraVariableName(0).c_str(), (root() + "/rec/left_%04d.png").c_str(), 1);
  setenv(cameraVariableName(1).c_str(), (root() + "/rec/right_%04d.png").c_str(), 1);
  StereoRig rig;
  rig.open(0, 1);
  StereoFrame frame;
  const bool acquired = static_cast<bool>(rig.acquire(calibration(), frame));
  unsetenv(cameraVariableName(0).c_str());
  unsetenv(cameraVariableName(1).c_str());
  if (!acquired) {
    throw std::runtime_error("the scene's recording does not replay");
  }
  return frame;
}

cv::Mat TuningScene::shownMap(const StereoParams& params) const {
  const StereoFrame frame = rectifiedPair();
  cv::Mat disp;
  cv::Mat disp8;
  createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
  toDisplay(disp, disp8);
  return disp8;
}

e2e::Launch TuningScene::launch(const std::string& program, const e2e::VirtualDisplay* display,
                                const std::vector<std::string>& args) const {
  e2e::Launch launch;
  launch.program = e2e::binPath(program);
  launch.args = args;
  launch.workdir = work();
  launch.env = {{cameraVariableName(0), "../rec/left_%04d.png"},
                {cameraVariableName(1), "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"}};
  launch.display = display;
  return launch;
}

}  // namespace tunetest
