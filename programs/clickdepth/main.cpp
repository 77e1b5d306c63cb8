// clickdepth: distance by click.
//
// Shows the colour masks of the configured object in both rectified images ("MascaraInicio": raw,
// the right image's mask on the left; "Mascara": the union of the cleaned masks) and the
// disparity map of the whole scene ("Final"). A left click in "Final" prints the mean depth of
// the 4x4 square at the clicked point, measured on the next pair, and every window's status bar
// shows the last measurement. Esc ends the program. --help tells the user the same. "Final"'s
// status bar adds the depths its grey levels stand for (docs/programs.md).

#include "clickdepth/clickdepth_turn.hpp"
#include "stereo/cli/probe_loop.hpp"

namespace stereo {

namespace {

ProbeTurn turn(const StereoFrame& frame, const ProbeSetup& setup, const ShowImage& show) {
  const ClickdepthView view =
      clickdepthTurn(frame, setup.filter, setup.params, setup.element, setup.calibration.Q, show);
  return {view.ima3D,
          {{"Final", view.disp8.size()},
           {"MascaraInicio", view.combo_mascara.size()},
           {"Mascara", view.mascaraTotal.size()}},
          greyScaleText(view.greys, setup.calibration.Q)};
}

ProbeProgram clickdepth() {
  ProbeProgram program;
  program.start.name = "clickdepth";
  program.start.summary =
      "clickdepth: distancia por clic. Muestra las mascaras de color del objeto y el mapa de "
      "disparidad; un clic izquierdo en \"Final\" mide la profundidad de ese punto.";
  program.start.filesHelp = kProbeFilesHelp;
  program.start.windowsHelp =
      "Ventanas, raton y teclas:\n"
      "  \"Final\"          mapa de disparidad (claro = cerca, negro = sin dato).\n"
      "                   Clic izquierdo: en el turno siguiente imprime la profundidad media\n"
      "                   del cuadrado de 4x4 en ese punto (\"Depth: [1195.46, 0, 0, 0] mm\";\n"
      "                   10000 si no hay dato) y la barra de estado de cada ventana la\n"
      "                   muestra (\"Profundidad en (x, y): 1195.5 mm\" o \"sin datos\")\n"
      "  \"MascaraInicio\"  mascaras de color en bruto: la de la derecha a la izquierda\n"
      "  \"Mascara\"        union de las dos mascaras limpias\n"
      "  Esc              termina (con una ventana del programa activa)\n";
  program.start.leftDevice = 0;
  program.start.rightDevice = 1;
  program.startWindows = {"Final"};
  program.probeWindow = "Final";
  program.half = 2;
  program.statusWindows = {"Final", "MascaraInicio", "Mascara"};
  program.greyWindows = {"Final"};
  program.turn = turn;
  return program;
}

}  // namespace

}  // namespace stereo

int main(int argc, char** argv) {
  return stereo::runProbeProgram(stereo::clickdepth(), argc, argv);
}
