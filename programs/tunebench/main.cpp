// tunebench: tuning the block matcher by hand while it runs.
//
// Shows the block matcher's disparity map of every pair, with two sliders in a window of their
// own: "numDisp" (disparities in steps of 16) and "blockSize" (the matching block, px). After 60
// seconds it prints the mean frame rate and ends. Esc instead saves the turned right image and
// the disparity map as ./Entrada.png and ./Resultado.png and ends the run. The status bars show
// what the matcher really got from the sliders, the frame rate so far and the seconds left until
// the report; the map's adds the depths its grey levels stand for (docs/programs.md). --help
// tells the user the same, but for the grey scale.
//
// The "blockSize" slider is left where the user put it, even on an even position: the turn uses
// the odd size just above (24 runs as 25). Writing the odd size back into the slider would move
// it under the hand of a user who is dragging it, and with the arrow keys it could never step
// down (25 -> 24 would jump back to 25).

#include <opencv2/highgui.hpp>

#include "bench/rate_loop.hpp"
#include "stereo/ui/slider.hpp"
#include "stereo/ui/window_layout.hpp"
#include "tunebench/block_matcher_settings.hpp"
#include "tunebench/tunebench_turn.hpp"

namespace stereo {

namespace {

// The sliders' positions, written by the window system when a slider moves.
using Sliders = BlockMatcherPositions;

std::string windowsHelp() {
  return "Ventanas, deslizadores y teclas:\n"
         "  \"Mapa Disparidad\"  el mapa de disparidad del emparejador por bloques (StereoBM)\n"
         "  \"Parametros\"       dos deslizadores:\n" +
         blockMatcherSlidersHelp() +
         "  Las barras de estado dan lo que el emparejador usa de verdad, los frames por\n"
         "  segundo hasta ahora y los segundos que faltan.\n"
         "  A los 60 segundos imprime los frames medios por segundo y termina.\n"
         "  Esc  guarda Entrada.png y Resultado.png y termina (con una ventana activa)\n";
}

void openWindows(const StereoCalibration& calibration, Sliders& sliders) {
  cv::namedWindow("Mapa Disparidad", cv::WINDOW_AUTOSIZE);
  cv::namedWindow("Parametros", cv::WINDOW_AUTOSIZE);
  cv::resizeWindow("Parametros", 640, 80);
  for (const BlockMatcherSlider& slider : kBlockMatcherSliders) {
    bindSlider(slider.name, "Parametros", sliders.*slider.position, slider.highest);
  }
  placeWindows({{"Parametros", cv::Size(640, 80)}, {"Mapa Disparidad", calibration.map_l1.size()}});
}

// The program, its turn on the sliders' variables.
RateProgram tunebench(Sliders& sliders, ShownGreys& shown) {
  RateProgram program;
  program.start.name = "tunebench";
  program.start.summary =
      "tunebench: el emparejador por bloques con dos deslizadores para ajustarlo en marcha, y la "
      "misma medida de frames por segundo que ratebench.";
  program.start.filesHelp =
      "Ficheros (rutas relativas a la carpeta de trabajo):\n"
      "  lee ../Data/Calibracion.yml  calibracion del par: mapas de rectificacion\n"
      "  escribe Entrada.png y Resultado.png (con Esc): la imagen derecha girada, sin\n"
      "  rectificar, y el mapa de disparidad\n";
  program.start.windowsHelp = windowsHelp();
  program.start.snapshots = true;
  program.openWindows = [&sliders, &shown](const StereoCalibration& calibration) {
    shown.Q = calibration.Q;
    openWindows(calibration, sliders);
  };
  program.turn = [&sliders, &shown](StereoFrame& frame, const ShowImage& show) {
    return tunebenchTurn(frame, sliders.numDisparity, sliders.blockSize, show, &shown.greys);
  };
  program.statusWindows = {"Mapa Disparidad", "Parametros"};
  program.greyWindows = {"Mapa Disparidad"};
  program.greyScale = [&shown] { return shown.text(); };
  program.statusPrefix = [&sliders] {
    return matcherStatusText(sliders.numDisparity, sliders.blockSize);
  };
  return program;
}

}  // namespace

}  // namespace stereo

int main(int argc, char** argv) {
  stereo::Sliders sliders = stereo::startingPositions();
  stereo::ShownGreys shown;
  return stereo::runRateProgram(stereo::tunebench(sliders, shown), argc, argv);
}
