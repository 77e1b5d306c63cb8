// maskdepth: the disparity map beside the same map restricted to an object of one colour.
//
// The colour is segmented in the left rectified image only ("FiltroIzqSinApertura": raw mask,
// "FiltroIzq": cleaned). "Mapa disparidad, prefiltrado" shows the disparity map of the whole
// scene, "Mapa disparidad, postfiltrado" the same map where the cleaned mask is set, "Izquierda"
// and "Derecha" the rectified pair. A left click in the masked map prints the mean depth of the
// 10x10 square at the clicked point (of the whole scene, not only the masked part), measured on
// the next pair, and every window's status bar shows the last measurement. Device 1 is the left
// camera here. Esc ends the program. --help tells the user the same. The two maps' status bars
// add the depths their grey levels stand for (docs/programs.md).

#include "maskdepth/maskdepth_turn.hpp"
#include "stereo/cli/probe_loop.hpp"

namespace stereo {

namespace {

ProbeTurn turn(const StereoFrame& frame, const ProbeSetup& setup, const ShowImage& show) {
  const MaskdepthView view =
      maskdepthTurn(frame, setup.filter, setup.params, setup.element, setup.calibration.Q, show);
  const cv::Size image = frame.frameIzdaRect.size();
  return {view.ima3D,
          {{kMaskdepthProbeWindow, image},
           {"Mapa disparidad, prefiltrado", image},
           {"Izquierda", image},
           {"Derecha", image},
           {"FiltroIzqSinApertura", image},
           {"FiltroIzq", image}},
          greyScaleText(view.greys, setup.calibration.Q)};
}

ProbeProgram maskdepth() {
  ProbeProgram program;
  program.start.name = "maskdepth";
  program.start.summary =
      "maskdepth: el mapa de disparidad junto al mismo mapa limitado a un objeto de un color; un "
      "clic izquierdo en \"Mapa disparidad, postfiltrado\" mide la profundidad de ese punto.";
  program.start.filesHelp = kProbeFilesHelp;
  program.start.windowsHelp =
      "Ventanas, raton y teclas:\n"
      "  \"Izquierda\", \"Derecha\"          el par rectificado\n"
      "  \"FiltroIzqSinApertura\"          mascara de color de la izquierda, en bruto\n"
      "  \"FiltroIzq\"                     la misma mascara limpia\n"
      "  \"Mapa disparidad, prefiltrado\"  mapa de disparidad de toda la escena\n"
      "  \"Mapa disparidad, postfiltrado\" el mismo mapa, negro fuera del objeto.\n"
      "      Clic izquierdo: en el turno siguiente imprime la profundidad media del cuadrado\n"
      "      de 10x10 en ese punto, de toda la escena (\"Depth: [1195.46, 0, 0, 0] mm\"; 10000\n"
      "      si no hay dato), y la barra de estado de cada ventana la muestra\n"
      "      (\"Profundidad en (x, y): 1195.5 mm\" o \"sin datos\")\n"
      "  Esc  termina (con una ventana del programa activa)\n";
  program.start.leftDevice = 1;
  program.start.rightDevice = 0;
  program.startWindows = {"Mapa disparidad, prefiltrado", kMaskdepthProbeWindow, "Izquierda",
                          "Derecha"};
  program.probeWindow = kMaskdepthProbeWindow;
  program.half = 5;
  program.statusWindows = {"Mapa disparidad, prefiltrado",
                           kMaskdepthProbeWindow,
                           "Izquierda",
                           "Derecha",
                           "FiltroIzqSinApertura",
                           "FiltroIzq"};
  program.greyWindows = {"Mapa disparidad, prefiltrado", kMaskdepthProbeWindow};
  program.turn = turn;
  return program;
}

}  // namespace

}  // namespace stereo

int main(int argc, char** argv) {
  return stereo::runProbeProgram(stereo::maskdepth(), argc, argv);
}
