// sampledemo: measures distances with clickdepth on a synthetic scene, as a user would, and puts
// each measurement beside the scene's true depth.
//
// Usage: sampledemo SCENE_DIR
// SCENE_DIR is a folder written by scenegen with the object held still (--depth), so that the
// truth holds for whichever frame clickdepth measures. clickdepth runs from SCENE_DIR/work on the
// looping recording, under a virtual display of its own; the demo clicks on the named points in
// the window "Final" and presses Esc.

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "color_mask.hpp"
#include "disparity.hpp"
#include "e2e_support.hpp"
#include "failure.hpp"
#include "stereo_rig.hpp"

namespace {

// The display map clickdepth shows for the still scene, computed here with the same core, so
// that the demo can find where the window shows it.
cv::Mat expectedDisparityView(const std::string& scene) {
  setenv("STEREO_CAMERA_0", (scene + "/rec/left_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_1", (scene + "/rec/right_%04d.png").c_str(), 1);
  StereoCalibration calibration;
  StereoParams params;
  if (!loadCalibration(calibration, scene + "/Data/Calibracion.yml") ||
      !loadStereoParams(params, scene + "/Data/ParametrosStereo.xml")) {
    return cv::Mat();
  }
  StereoRig rig;
  rig.open(0, 1);
  StereoFrame frame;
  if (!rig.acquire(calibration, frame)) {
    return cv::Mat();
  }
  cv::Mat disp, disp8;
  createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
  toDisplay(disp, disp8);
  return disp8;
}

std::optional<cv::Point> findShownImage(const e2e::VirtualDisplay& display, unsigned long window,
                                        const cv::Mat& image) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const auto where = e2e::locateImage(e2e::screenshot(display, window), image)) {
      return where;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

// The new line of output that follows a click, waiting up to 30 seconds for it.
std::string nextLine(e2e::Process& program, std::size_t alreadyRead) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    const std::string out = program.output();
    const std::size_t end = out.find('\n', alreadyRead);
    if (end != std::string::npos) {
      return out.substr(alreadyRead, end - alreadyRead);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string();
}

int runDemo(const std::string& scene) {
  const std::vector<e2e::ScenePoint> points = e2e::readSceneTruth(scene + "/truth.csv", 0);
  const cv::Mat shown = expectedDisparityView(scene);
  if (points.empty() || shown.empty()) {
    std::cout << "ERROR: " << scene
              << " no es una escena de scenegen (falta truth.csv, Data/ o rec/)" << std::endl;
    return 2;
  }
  e2e::VirtualDisplay display;
  e2e::Launch launch;
  launch.program = e2e::binPath("clickdepth");
  launch.workdir = scene + "/work";
  launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"}};
  launch.display = &display;
  e2e::Process clickdepth(launch);
  const auto window = e2e::waitForWindow(display, "Final", 60);
  const auto origin = window ? findShownImage(display, *window, shown) : std::nullopt;
  if (!origin) {
    std::cout << "ERROR: clickdepth no muestra la ventana \"Final\": " << clickdepth.output()
              << std::endl;
    return 1;
  }
  std::cout << "clickdepth en " << scene << ": clic en cada punto de la ventana \"Final\""
            << std::endl;
  std::size_t read = clickdepth.output().size();
  int failures = 0;
  for (const e2e::ScenePoint& point : points) {
    e2e::click(display, *window, origin->x + point.pixel.x, origin->y + point.pixel.y);
    const std::string line = nextLine(clickdepth, read);
    read = clickdepth.output().size();
    double measured = NAN;
    std::sscanf(line.c_str(), "Depth: [%lf", &measured);
    const double error = 100.0 * (measured - point.depthMm) / point.depthMm;
    std::printf("  %-14s (%3d, %3d)  %-32s verdad: %7.1f mm  error: %+.2f %%\n", point.name.c_str(),
                point.pixel.x, point.pixel.y, line.c_str(), point.depthMm, error);
    std::fflush(stdout);
    failures += std::isfinite(error) && std::abs(error) <= 3.0 ? 0 : 1;
  }
  e2e::sendKey(display, *window, "Escape");
  const auto status = clickdepth.waitExit(30);
  std::cout << "Esc: clickdepth termina con estado " << (status ? std::to_string(*status) : "?")
            << std::endl;
  return failures == 0 && status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  quietOpenCvLog();
  if (argc != 2) {
    std::cout << "Uso: sampledemo CARPETA_DE_ESCENA (una escena de scenegen con --depth)"
              << std::endl;
    return 2;
  }
  try {
    return runDemo(argv[1]);
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
