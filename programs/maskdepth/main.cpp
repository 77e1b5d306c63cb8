// maskdepth: the disparity map beside the same map restricted to an object of one colour.
//
// The colour is segmented in the left rectified image only ("FiltroIzqSinApertura": raw mask,
// "FiltroIzq": cleaned). "Mapa disparidad, prefiltrado" shows the disparity map of the whole
// scene, "Mapa disparidad, postfiltrado" the same map where the cleaned mask is set, "Izquierda"
// and "Derecha" the rectified pair. A left click in the masked map prints the mean depth of the
// 10x10 square at the clicked point (of the whole scene, not only the masked part), measured on
// the next pair, and every window's status bar shows the last measurement. Device 1 is the left
// camera here. Esc ends the program. --help tells the user the same.

#include <opencv2/highgui.hpp>

#include "maskdepth/maskdepth_turn.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/measuring_files.hpp"
#include "stereo/cli/program_help.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

constexpr const char* kProbeWindow = kMaskdepthProbeWindow;

std::string usageFooter() {
  return "Ficheros que lee al empezar (rutas relativas a la carpeta de trabajo):\n"
         "  ../Data/Calibracion.yml       calibracion del par: mapas de rectificacion y Q\n"
         "  ../Data/ParametrosStereo.xml  parametros del emparejador semiglobal\n"
         "  ../Data/ColorDetecta.xml      limites de color del objeto (si falta, todos 0)\n"
         "No escribe ningun fichero.\n"
         "\n" +
         camerasHelp(1, 0) +
         "\n"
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
         "  Esc  termina (con una ventana del programa activa)\n"
         "\n" +
         exitStatusHelp(false) + "Otros argumentos se ignoran.\n";
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (const auto status = startMeasuringProgram(
          "maskdepth",
          "maskdepth: el mapa de disparidad junto al mismo mapa limitado a un objeto de un "
          "color; un clic izquierdo en \"Mapa disparidad, postfiltrado\" mide la "
          "profundidad de ese punto.",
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
    if (!openRig(rig, 1, 0)) {
      return -1;
    }
    const cv::Mat element = makeElement();
    cv::namedWindow("Mapa disparidad, prefiltrado", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Mapa disparidad, postfiltrado", cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback(kProbeWindow, CallBackFunc, nullptr);
    cv::namedWindow("Izquierda", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Derecha", cv::WINDOW_AUTOSIZE);
    std::optional<DepthReading> lastReading;

    bool placed = false;
    while (true) {
      StereoFrame frame;
      const Acquisition acquired = rig.acquire(calibration, frame);
      if (!acquired) {
        return measuringRefusal(acquired.refusal());
      }
      MaskdepthView view =
          maskdepthTurn(frame, filter, params, element, calibration.Q, showInWindow);
      if (!placed) {
        const cv::Size image = frame.frameIzdaRect.size();
        placeWindows({{kProbeWindow, image},
                      {"Mapa disparidad, prefiltrado", image},
                      {"Izquierda", image},
                      {"Derecha", image},
                      {"FiltroIzqSinApertura", image},
                      {"FiltroIzq", image}});
        placed = true;
      }
      if (const auto reading = reportDepth(view.ima3D, 5)) {
        lastReading = reading;
      }
      showStatus({"Mapa disparidad, prefiltrado", kProbeWindow, "Izquierda", "Derecha",
                  "FiltroIzqSinApertura", "FiltroIzq"},
                 depthStatusText(lastReading, kProbeWindow));

      if (cv::waitKey(30) == 27) {
        rig.release();
        return 0;
      }
    }
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
