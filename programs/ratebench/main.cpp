// ratebench: how many stereo pairs per second the semi-global pipeline gets through.
//
// Runs for 60 seconds, showing the disparity map of every pair, then prints the mean frame rate.
// Esc instead saves the turned right image and the disparity map as ./Entrada.png and
// ./Resultado.png and ends the run. The status bar shows the frame rate so far and the seconds
// left until the report, then the depths the map's grey levels stand for (docs/programs.md).
// --help tells the user the same, but for the grey scale.

#include <opencv2/highgui.hpp>

#include "bench/rate_loop.hpp"
#include "ratebench/ratebench_turn.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

// The program, its turn on the matcher settings it reads into params.
RateProgram ratebench(StereoParams& params, ShownGreys& shown) {
  RateProgram program;
  program.start.name = "ratebench";
  program.start.summary =
      "ratebench: cuantos pares por segundo procesa el emparejador semiglobal en 60 segundos, "
      "mostrando el mapa de disparidad de cada par.";
  program.start.filesHelp =
      "Ficheros (rutas relativas a la carpeta de trabajo):\n"
      "  lee ../Data/Calibracion.yml       calibracion del par: mapas de rectificacion\n"
      "  lee ../Data/ParametrosStereo.xml  parametros del emparejador semiglobal\n"
      "  escribe Entrada.png y Resultado.png (con Esc): la imagen derecha girada, sin\n"
      "  rectificar, y el mapa de disparidad\n";
  program.start.windowsHelp =
      "Ventana y teclas:\n"
      "  \"Mapa disparidad\"  el mapa de disparidad de cada par; la barra de estado da los\n"
      "                     frames por segundo hasta ahora y los segundos que faltan\n"
      "  A los 60 segundos imprime los frames medios por segundo y termina.\n"
      "  Esc  guarda Entrada.png y Resultado.png y termina (con la ventana activa)\n";
  program.start.snapshots = true;
  program.loadSettings = [&params](const StereoCalibration& calibration) {
    return loadStereoParams(params) && checkStereoParams(params, calibration.map_l1.size());
  };
  program.openWindows = [&shown](const StereoCalibration& calibration) {
    shown.Q = calibration.Q;
    cv::namedWindow("Mapa disparidad", cv::WINDOW_AUTOSIZE);
    placeWindows({{"Mapa disparidad", calibration.map_l1.size()}});
  };
  program.turn = [&params, &shown](StereoFrame& frame, const ShowImage& show) {
    return ratebenchTurn(frame, params, show, &shown.greys);
  };
  program.statusWindows = {"Mapa disparidad"};
  program.greyWindows = {"Mapa disparidad"};
  program.greyScale = [&shown] { return shown.text(); };
  return program;
}

}  // namespace

}  // namespace stereo

int main(int argc, char** argv) {
  stereo::StereoParams params;
  stereo::ShownGreys shown;
  return stereo::runRateProgram(stereo::ratebench(params, shown), argc, argv);
}
