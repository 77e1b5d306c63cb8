// sampledemo: measures distances with clickdepth on a synthetic scene, as a user would, and puts
// each measurement beside the scene's true depth.
//
// Usage: sampledemo SCENE_DIR (sampledemo --help tells the rest)
// SCENE_DIR is a folder written by scenegen with the object held still (--depth), so that the
// truth holds for whichever frame clickdepth measures. clickdepth (the one beside sampledemo)
// runs from SCENE_DIR/work on the looping recording, under a virtual display of its own; the demo
// clicks on the named points in the window "Final" and presses Esc.

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>
#include <thread>

#include "clickdepth/clickdepth_turn.hpp"
#include "scene_truth.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/measure/color_mask.hpp"
#include "window_driver.hpp"

namespace stereo {

namespace {

// The demo's verdict: a measurement is more than 3 % off the truth
constexpr int kMeasurementOffStatus = verdictCode(0);

// The display map clickdepth shows for the still scene, computed here with clickdepth's own turn,
// so that the demo can find where the window shows it.
cv::Mat expectedDisparityView(const std::string& scene) {
  setenv("STEREO_CAMERA_0", (scene + "/rec/left_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_1", (scene + "/rec/right_%04d.png").c_str(), 1);
  StereoCalibration calibration;
  StereoParams params;
  ColorFilter filter;
  if (!passed(loadCalibration(calibration, scene + "/Data/Calibracion.yml")) ||
      !loadStereoParams(params, scene + "/Data/ParametrosStereo.xml") ||
      !passed(loadColorFilter(filter, scene + "/Data/ColorDetecta.xml"))) {
    return cv::Mat();
  }
  StereoRig rig;
  StereoFrame frame;
  if (!openRig(rig, 0, 1) || !passed(rig.acquire(calibration, frame))) {
    return cv::Mat();
  }
  return clickdepthTurn(frame, filter, params, makeElement(), calibration.Q, showNowhere).disp8;
}

std::optional<cv::Point> findShownImage(const testsupport::VirtualDisplay& display,
                                        unsigned long window, const cv::Mat& image) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (const auto where =
            testsupport::locateImage(testsupport::screenshot(display, window), image)) {
      return where;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

// The new line of output that follows a click, waiting up to 30 seconds for it.
std::string nextLine(testsupport::Process& program, std::size_t alreadyRead) {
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
  const std::vector<testsupport::ScenePoint> points =
      testsupport::readSceneTruth(scene + "/truth.csv", 0);
  const cv::Mat shown = points.empty() ? cv::Mat() : expectedDisparityView(scene);
  if (shown.empty()) {
    std::cout << "ERROR: " << scene
              << " no es una escena de scenegen (falta truth.csv, Data/ o rec/)" << std::endl;
    return code(ExitStatus::kInputRefused);
  }
  testsupport::VirtualDisplay display;
  testsupport::Launch launch;
  launch.program = testsupport::siblingExecutable("clickdepth");
  launch.workdir = scene + "/work";
  launch.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
                {"STEREO_CAMERA_1", "../rec/right_%04d.png"},
                {"STEREO_CAMERA_LOOP", "1"}};
  launch.display = &display;
  testsupport::Process clickdepth(launch);
  const auto window = testsupport::waitForWindow(display, "Final", 60);
  const auto origin = window ? findShownImage(display, *window, shown) : std::nullopt;
  if (!origin) {
    std::cout << "ERROR: clickdepth no muestra la ventana \"Final\": " << clickdepth.output()
              << std::endl;
    return code(ExitStatus::kFailed);
  }
  std::cout << "clickdepth en " << scene << ": clic en cada punto de la ventana \"Final\""
            << std::endl;
  std::size_t read = clickdepth.output().size();
  int failures = 0;
  for (const testsupport::ScenePoint& point : points) {
    testsupport::click(display, *window, origin->x + point.pixel.x, origin->y + point.pixel.y);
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
  testsupport::sendKey(display, *window, "Escape");
  const auto status = clickdepth.waitExit(30);
  std::cout << "Esc: clickdepth termina con estado " << (status ? std::to_string(*status) : "?")
            << std::endl;
  if (status != 0) {
    return code(ExitStatus::kFailed);
  }
  return failures == 0 ? 0 : kMeasurementOffStatus;
}

const char* const kUsageFooter =
    R"(Lee (SCENE_DIR es una carpeta que escribe scenegen --out SCENE_DIR --depth MM):
  SCENE_DIR/truth.csv                 la profundidad verdadera de cada punto con nombre
  SCENE_DIR/Data/Calibracion.yml      la calibracion de la escena
  SCENE_DIR/Data/ParametrosStereo.xml los parametros del emparejador
  SCENE_DIR/Data/ColorDetecta.xml     los limites de color del objeto
  SCENE_DIR/rec/left_%04d.png, rec/right_%04d.png  la grabacion
Arranca clickdepth (el de la misma carpeta que sampledemo) en SCENE_DIR/work con
STEREO_CAMERA_0/1 apuntando a la grabacion y STEREO_CAMERA_LOOP=1, en una pantalla virtual
propia (Xvfb): no necesita pantalla ni camaras. Hace clic izquierdo en cada punto de la
ventana "Final", imprime la linea "Depth: ..." de clickdepth junto a la verdad y pulsa Esc.
No hay teclas ni raton que usar: todo lo hace sampledemo.

Estados de salida:
  0  todas las medidas a menos de un 3 % de la verdad y clickdepth termina con 0
  1  clickdepth no muestra su mapa o no termina con 0, o un fallo inesperado
  2  la linea de ordenes no vale
  3  SCENE_DIR no es una escena de scenegen
  5  alguna medida a mas de un 3 % de la verdad)";

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  quietOpenCvLog();
  CLI::App app{
      "sampledemo: mide con clickdepth, como lo haria un usuario, la escena sintetica de "
      "scenegen y pone cada medida junto a la profundidad verdadera.",
      "sampledemo"};
  describeCommandLine(app, kUsageFooter);
  std::string scene;
  app.add_option("SCENE_DIR", scene, "carpeta de una escena de scenegen hecha con --depth")
      ->required();
  if (const auto status = parseCommandLine(app, argc, argv)) {
    return *status;
  }
  try {
    return runDemo(scene);
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
