// clickdepth: distance by click.
//
// Shows the colour masks of the configured object in both rectified images ("MascaraInicio": raw,
// the right image's mask on the left; "Mascara": the union of the cleaned masks) and the
// disparity map of the whole scene ("Final"). A left click in "Final" prints the mean depth of
// the 4x4 square at the clicked point, measured on the next pair, and every window's status bar
// shows the last measurement. Esc ends the program. --help tells the user the same.

#include <opencv2/highgui.hpp>

#include "clickdepth/clickdepth_turn.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/measuring_files.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

std::string usageFooter() {
  return "Ficheros que lee al empezar (rutas relativas a la carpeta de trabajo):\n"
         "  ../Data/Calibracion.yml       calibracion del par: mapas de rectificacion y Q\n"
         "  ../Data/ParametrosStereo.xml  parametros del emparejador semiglobal\n"
         "  ../Data/ColorDetecta.xml      limites de color del objeto (si falta, todos 0)\n"
         "No escribe ningun fichero.\n"
         "\n" +
         camerasHelp(0, 1) +
         "\n"
         "Ventanas, raton y teclas:\n"
         "  \"Final\"          mapa de disparidad (claro = cerca, negro = sin dato).\n"
         "                   Clic izquierdo: en el turno siguiente imprime la profundidad media\n"
         "                   del cuadrado de 4x4 en ese punto (\"Depth: [1195.46, 0, 0, 0] mm\";\n"
         "                   10000 si no hay dato) y la barra de estado de cada ventana la\n"
         "                   muestra (\"Profundidad en (x, y): 1195.5 mm\" o \"sin datos\")\n"
         "  \"MascaraInicio\"  mascaras de color en bruto: la de la derecha a la izquierda\n"
         "  \"Mascara\"        union de las dos mascaras limpias\n"
         "  Esc              termina (con una ventana del programa activa)\n"
         "\n" +
         exitStatusHelp(false) + "Otros argumentos se ignoran.\n";
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (const auto status = startMeasuringProgram(
          "clickdepth",
          "clickdepth: distancia por clic. Muestra las mascaras de color del objeto y el mapa "
          "de disparidad; un clic izquierdo en \"Final\" mide la profundidad de ese punto.",
          usageFooter(), argc, argv)) {
    return *status;
  }
  try {
    StereoCalibration calibration;
    ColorFilter filter;
    StereoParams params;
    if (!loadMeasuringFiles(calibration, filter, params)) {
      return -1;
    }
    StereoRig rig;
    if (!openRig(rig, 0, 1)) {
      return -1;
    }
    const cv::Mat element = makeElement();
    cv::namedWindow("Final", cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback("Final", CallBackFunc, nullptr);
    std::optional<DepthReading> lastReading;

    bool placed = false;
    while (true) {
      StereoFrame frame;
      const Acquisition acquired = rig.acquire(calibration, frame);
      if (!acquired) {
        return measuringRefusal(acquired.refusal());
      }
      ClickdepthView view =
          clickdepthTurn(frame, filter, params, element, calibration.Q, showInWindow);
      if (!placed) {
        placeWindows({{"Final", view.disp8.size()},
                      {"MascaraInicio", view.combo_mascara.size()},
                      {"Mascara", view.mascaraTotal.size()}});
        placed = true;
      }
      if (const auto reading = reportDepth(view.ima3D, 2)) {
        lastReading = reading;
      }
      showStatus({"Final", "MascaraInicio", "Mascara"}, depthStatusText(lastReading, "Final"));

      if (cv::waitKey(30) == 27) {
        rig.release();
        return 0;
      }
    }
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
