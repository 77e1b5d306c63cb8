// tunebench: tuning the block matcher by hand while it runs.
//
// Shows the block matcher's disparity map of every pair, with two sliders in a window of their
// own: "numDisp" (disparities in steps of 16) and "blockSize" (the matching block, px). After 60
// seconds it prints the mean frame rate and ends. Esc instead saves the turned right image and
// the disparity map as ./Entrada.png and ./Resultado.png and ends the run. The status bars show
// what the matcher really got from the sliders, the frame rate so far and the seconds left until
// the report. --help tells the user the same.
//
// The "blockSize" slider is left where the user put it, even on an even position: the turn uses
// the odd size just above (24 runs as 25). Writing the odd size back into the slider would move
// it under the hand of a user who is dragging it, and with the arrow keys it could never step
// down (25 -> 24 would jump back to 25).

#include <iostream>

#include <opencv2/highgui.hpp>

#include "bench/frame_rate_meter.hpp"
#include "bench/snapshots.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/ui/slider.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"
#include "tunebench/block_matcher_settings.hpp"
#include "tunebench/tunebench_turn.hpp"

namespace stereo {

namespace {

std::string usageFooter() {
  return "Ficheros (rutas relativas a la carpeta de trabajo):\n"
         "  lee ../Data/Calibracion.yml  calibracion del par: mapas de rectificacion\n"
         "  escribe Entrada.png y Resultado.png (con Esc): la imagen derecha girada, sin\n"
         "  rectificar, y el mapa de disparidad\n"
         "\n" +
         camerasHelp(0, 1) +
         "\n"
         "Ventanas, deslizadores y teclas:\n"
         "  \"Mapa Disparidad\"  el mapa de disparidad del emparejador por bloques (StereoBM)\n"
         "  \"Parametros\"       dos deslizadores:\n" +
         blockMatcherSlidersHelp() +
         "  Las barras de estado dan lo que el emparejador usa de verdad, los frames por\n"
         "  segundo hasta ahora y los segundos que faltan.\n"
         "  A los 60 segundos imprime los frames medios por segundo y termina.\n"
         "  Esc  guarda Entrada.png y Resultado.png y termina (con una ventana activa)\n"
         "\n" +
         exitStatusHelp(true) + "Otros argumentos se ignoran.\n";
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (const auto status = startMeasuringProgram(
          "tunebench",
          "tunebench: el emparejador por bloques con dos deslizadores para ajustarlo en "
          "marcha, y la misma medida de frames por segundo que ratebench.",
          usageFooter(), argc, argv)) {
    return *status;
  }
  try {
    StereoCalibration calibration;
    if (!loadCalibration(calibration)) {
      return -1;
    }
    StereoRig rig;
    if (!rig.open(0, 1)) {
      return -1;
    }
    FrameRateMeter meter;
    BlockMatcherPositions positions = startingPositions();
    cv::namedWindow("Mapa Disparidad", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Parametros", cv::WINDOW_AUTOSIZE);
    cv::resizeWindow("Parametros", 640, 80);
    for (const BlockMatcherSlider& slider : kBlockMatcherSliders) {
      bindSlider(slider.name, "Parametros", positions.*slider.position, slider.highest);
    }
    placeWindows(
        {{"Parametros", cv::Size(640, 80)}, {"Mapa Disparidad", calibration.map_l1.size()}});
    std::cout << "Calculando..." << std::endl;
    meter.start();

    bool snapshotsSaved = true;
    while (true) {
      StereoFrame frame;
      const Acquisition acquired = rig.acquire(calibration, frame);
      if (!acquired) {
        return acquired.exitStatus();
      }
      const cv::Mat disp8 =
          tunebenchTurn(frame, positions.numDisparity, positions.blockSize, showInWindow);
      if (meter.tick()) {
        break;
      }
      showStatus({"Mapa Disparidad", "Parametros"},
                 matcherStatusText(positions.numDisparity, positions.blockSize) + "; " +
                     rateStatusText(meter));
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
