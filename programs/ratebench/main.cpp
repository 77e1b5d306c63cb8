// ratebench: how many stereo pairs per second the semi-global pipeline gets through.
//
// Runs for 60 seconds, showing the disparity map of every pair, then prints the mean frame rate.
// Esc instead saves the turned right image and the disparity map as ./Entrada.png and
// ./Resultado.png and ends the run. The status bar shows the frame rate so far and the seconds
// left until the report. --help tells the user the same.

#include <iostream>

#include <opencv2/highgui.hpp>

#include "bench/frame_rate_meter.hpp"
#include "bench/snapshots.hpp"
#include "ratebench/ratebench_turn.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

std::string usageFooter() {
  return "Ficheros (rutas relativas a la carpeta de trabajo):\n"
         "  lee ../Data/Calibracion.yml       calibracion del par: mapas de rectificacion\n"
         "  lee ../Data/ParametrosStereo.xml  parametros del emparejador semiglobal\n"
         "  escribe Entrada.png y Resultado.png (con Esc): la imagen derecha girada, sin\n"
         "  rectificar, y el mapa de disparidad\n"
         "\n" +
         camerasHelp(0, 1) +
         "\n"
         "Ventana y teclas:\n"
         "  \"Mapa disparidad\"  el mapa de disparidad de cada par; la barra de estado da los\n"
         "                     frames por segundo hasta ahora y los segundos que faltan\n"
         "  A los 60 segundos imprime los frames medios por segundo y termina.\n"
         "  Esc  guarda Entrada.png y Resultado.png y termina (con la ventana activa)\n"
         "\n" +
         exitStatusHelp(true) + "Otros argumentos se ignoran.\n";
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (const auto status = startMeasuringProgram(
          "ratebench",
          "ratebench: cuantos pares por segundo procesa el emparejador semiglobal en 60 "
          "segundos, mostrando el mapa de disparidad de cada par.",
          usageFooter(), argc, argv)) {
    return *status;
  }
  try {
    StereoCalibration calibration;
    if (!loadCalibration(calibration)) {
      return -1;
    }
    StereoParams params;
    if (!loadStereoParams(params) || !checkStereoParams(params, calibration.map_l1.size())) {
      return -1;
    }
    StereoRig rig;
    if (!rig.open(0, 1)) {
      return -1;
    }
    FrameRateMeter meter;
    cv::namedWindow("Mapa disparidad", cv::WINDOW_AUTOSIZE);
    placeWindows({{"Mapa disparidad", calibration.map_l1.size()}});
    std::cout << "Calculando..." << std::endl;
    meter.start();

    bool snapshotsSaved = true;
    while (true) {
      StereoFrame frame;
      const Acquisition acquired = rig.acquire(calibration, frame);
      if (!acquired) {
        return acquired.exitStatus();
      }
      const cv::Mat disp8 = ratebenchTurn(frame, params, showInWindow);
      if (meter.tick()) {
        break;
      }
      showStatus({"Mapa disparidad"}, rateStatusText(meter));
      if (cv::waitKey(30) == 27) {
        snapshotsSaved = saveSnapshots(frame.frameDcha, disp8);
        break;
      }
    }
    rig.release();
    return snapshotsSaved ? 0 : kUnexpectedFailureStatus;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
