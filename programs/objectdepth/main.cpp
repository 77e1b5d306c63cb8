// objectdepth: the distance to the object of the configured colour, in every turn, without a click.
//
// Every turn acquires and rectifies the pair, makes and cleans the left colour mask as
// clickdepth does, takes the largest 8-connected region of at least --min-area pixels as the
// object, runs the semi-global matcher on a window around it only (the whole frame with
// --full-frame; nothing without an object), reprojects with Q and prints one CSV line with the
// median X, Y and Z of the object's pixels that have a valid disparity. The window "Objeto" shows
// the rectified left image with the object's outline, a cross at its centre and its distance; Esc
// ends. --no-window runs without any window or key wait, with or without a display.

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include <opencv2/highgui.hpp>

#include "color_mask.hpp"
#include "command_line.hpp"
#include "depth_probe.hpp"
#include "disparity.hpp"
#include "display_check.hpp"
#include "failure.hpp"
#include "measuring_files.hpp"
#include "object_finder.hpp"
#include "object_report.hpp"
#include "stereo_rig.hpp"
#include "turn_memory.hpp"

namespace {

const char* const kWindow = "Objeto";
constexpr int kEscKey = 27;
constexpr int kKeyWaitMs = 30;
constexpr int kDefaultMinArea = 200;

const char* const kFooter =
    "Ficheros que lee (relativos a la carpeta de trabajo): ../Data/Calibracion.yml (mapas de "
    "rectificacion y Q), ../Data/ParametrosStereo.xml (emparejador semi-global), "
    "../Data/ColorDetecta.xml (limites de color del objeto). No escribe ficheros.\n"
    "Camaras: izquierda dispositivo 0, derecha dispositivo 1 (montada del reves), o lo que diga "
    "../Data/Camaras.yml (dos dispositivos o uno lado a lado, y su modo); STEREO_CAMERA_0, "
    "STEREO_CAMERA_1, STEREO_CAMERA_SBS y STEREO_CAMERA_LOOP=1 las sustituyen por grabaciones.\n"
    "Salida: una cabecera y una linea CSV por turno, "
    "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm (centro y area de la region, "
    "% de sus pixeles con disparidad valida, mediana de X, Y y Z en la unidad de la calibracion). "
    "Sin region: found 0 y el resto vacio; region sin disparidad valida: found 0 y X, Y, Z "
    "vacios. Los errores no son CSV: empiezan por ERROR o son \"Error en camaras\".\n"
    "Ventana \"Objeto\": la imagen izquierda rectificada con el contorno del objeto, una cruz en "
    "su centro y su distancia; la barra de estado repite la linea en palabras. Tecla Esc: "
    "termina.\n"
    "Estados de salida: 0 tras Esc, tras --frames turnos o cuando las camaras dejan de dar imagen "
    "(\"Error en camaras\", el final de una grabacion); 1 sin pantalla (use --no-window), una "
    "camara que no dio ninguna imagen (\"Error en camaras\" y una linea que la nombra) o fallo "
    "inesperado; 2 linea de ordenes no valida; 255 calibracion, parametros, colores o camaras "
    "(../Data/Camaras.yml) que no se pueden usar.";

struct Options {
  int minArea = kDefaultMinArea;
  int frames = 0;  // 0: no limit
  bool fullFrame = false;
  bool noWindow = false;
};

// Qt's status bar; a build of OpenCV without Qt has none and refuses the call: the window then
// goes on without it.
void showStatus(const std::string& text, bool& statusBarWorks) {
  if (!statusBarWorks) {
    return;
  }
  try {
    cv::displayStatusBar(kWindow, text, 0);
  } catch (const cv::Exception&) {
    statusBarWorks = false;
  }
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    const auto start = std::chrono::steady_clock::now();
    CLI::App app{
        "objectdepth: la distancia al objeto del color configurado en cada turno, sin clic",
        "objectdepth"};
    describeCommandLine(app, kFooter);
    Options options;
    app.add_option("--min-area", options.minArea, "area minima del objeto, en pixeles")
        ->check(wholeNumberBetween(1, 100000000))
        ->capture_default_str();
    app.add_option("--frames", options.frames,
                   "termina con estado 0 tras N turnos (sin la opcion: hasta Esc o el fin de las "
                   "camaras)")
        ->check(wholeNumberBetween(1, 1000000000));
    app.add_flag("--full-frame", options.fullFrame,
                 "empareja la imagen entera cuando hay objeto (sin la opcion: solo una "
                 "ventana alrededor del objeto)");
    app.add_flag("--no-window", options.noWindow,
                 "sin ventana ni espera de tecla; funciona sin pantalla");
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }

    StereoCalibration calibration;
    ColorFilter filter;
    StereoParams params;
    if (!loadMeasuringFiles(calibration, filter, params)) {
      return -1;
    }
    if (!options.noWindow &&
        !checkDisplay("objectdepth", "use --no-window para medir sin ventanas")) {
      return kNoDisplayStatus;
    }
    StereoRig rig;
    if (!rig.open(0, 1)) {
      return -1;
    }
    const cv::Mat element = makeElement();
    bool statusBarWorks = true;
    if (!options.noWindow) {
      cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
    }
    std::cout << csvHeader() << std::endl;

    for (int turn = 0; options.frames == 0 || turn < options.frames; ++turn) {
      StereoFrame frame;
      const Acquisition acquired = rig.acquire(calibration, frame);
      if (!acquired) {
        return acquired.exitStatus();
      }
      TurnReport report;
      report.frame = turn;
      report.elapsedMs = millisecondsSince(start);

      cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
      cleanMask(izqmascara, element);
      const std::optional<ObjectRegion> region = findLargestRegion(izqmascara, options.minArea);

      // The object is known before matching: only the window its disparities need is matched,
      // and nothing when there is no object to measure.
      if (region) {
        const cv::Rect wholeFrame(cv::Point(0, 0), frame.frameIzdaRect.size());
        const cv::Rect window =
            options.fullFrame ? wholeFrame : matchingWindow(region->box, wholeFrame.size(), params);
        cv::Mat disp;
        createSgbm(params)->compute(frame.frameIzdaRect(window), frame.frameDchaRect(window), disp);
        cv::Mat disp_compute;
        cv::Mat ima3D;
        toPixels(disp, disp_compute);
        reprojectDepth(disp_compute, windowDepthMatrix(calibration.Q, window.tl()), ima3D);
        report.regionFound = true;
        report.centroid = region->centroid;
        report.area = region->area;
        report.measurement = measureObject(ima3D, disp, region->mask(window), params.minDisparity);
      }
      // Flushed, so that a program reading the lines through a pipe gets each as it comes.
      std::cout << csvLine(report) << std::endl;

      if (!options.noWindow) {
        cv::imshow(kWindow, objectView(frame.frameIzdaRect, region ? &*region : nullptr, report));
        showStatus(statusText(report, options.minArea), statusBarWorks);
        if (cv::waitKey(kKeyWaitMs) == kEscKey) {
          rig.release();
          return 0;
        }
      }
    }
    rig.release();
    return 0;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
