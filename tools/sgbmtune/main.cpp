// sgbmtune: tuning the semi-global matcher of the measuring programs while it runs, saving the
// settings they read, and exporting what it sees.
//
// "Disparidad" shows the normalised disparity map of every pair with the current settings, and
// its status bar the turn time, the frame rate and the share of pixels with a disparity; a left
// click there adds the depth of the 4x4 square at that point (as clickdepth measures it).
// "Parametros SGBM" has a slider for each of the ten keys of ParametrosStereo.xml, starting from
// the file; its status bar shows the real values. Settings the matcher would refuse or crash on
// are shown as refused and never reach it: the last accepted settings stay in use. s saves, p
// exports the frame (point cloud, 16-bit depth, rectified left image), Esc ends.
//
// --snapshot DIR exports the first pair with the file's settings, without any window.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>

#include "command_line.hpp"
#include "depth_probe.hpp"
#include "disparity.hpp"
#include "display_check.hpp"
#include "failure.hpp"
#include "frame_export.hpp"
#include "matcher_sliders.hpp"
#include "slider.hpp"
#include "status_bar.hpp"
#include "stereo_rig.hpp"
#include "tuning_turn.hpp"
#include "turn_memory.hpp"
#include "window_layout.hpp"

namespace {

// Exit statuses besides 0, kUsageStatus (2), kNoDisplayStatus and kUnexpectedFailureStatus (1).
constexpr int kConfigurationStatus = 3;  // an unusable input file, as in every tool
constexpr int kNoPairStatus = 1;         // a camera failure, as in every tool
constexpr int kWriteFailureStatus = 4;

const std::string kMapWindow = "Disparidad";
const std::string kSlidersWindow = "Parametros SGBM";
constexpr int kKeyWaitMs = 30;  // as the measuring programs
constexpr int kEscKey = 27;
constexpr int kDepthSquareHalf = 2;  // clickdepth's 4x4 square

const char* const kFooter =
    "Camaras: izquierda 0, derecha 1 (montada del reves). STEREO_CAMERA_N=GRABACION sustituye la\n"
    "camara N por una grabacion (STEREO_CAMERA_LOOP=1 la repite).\n"
    "\n"
    "Ficheros:\n"
    "  lee ../Data/Calibracion.yml y ../Data/ParametrosStereo.xml (los diez parametros)\n"
    "  s   escribe los diez parametros en uso en ../Data/ParametrosStereo.xml (o en --out)\n"
    "  p   escribe en la carpeta de trabajo (con --snapshot, en DIR), con el siguiente NNNN "
    "libre:\n"
    "      nube_NNNN.ply         nube de puntos con color (PLY binario little-endian, mm)\n"
    "      profundidad_NNNN.png  profundidad en mm, 16 bits, 0 donde no hay disparidad\n"
    "      izquierda_NNNN.png    imagen izquierda rectificada\n"
    "\n"
    "Ventanas, teclas y raton:\n"
    "  \"Disparidad\": mapa de disparidad normalizado; barra de estado: tiempo del turno, fps y\n"
    "      parte de pixeles con disparidad; clic izquierdo: profundidad del cuadro 4x4 del punto\n"
    "      (\"Depth: [..] mm\", tambien en la consola)\n"
    "  \"Parametros SGBM\": un deslizador por parametro; barra de estado: los valores reales y "
    "los\n"
    "      ajustes rechazados con su motivo (no llegan al emparejador)\n"
    "  s guarda, p exporta, Esc termina (dice si quedan cambios sin guardar)\n"
    "\n"
    "Estados de salida: 0 fin con Esc, al acabarse las camaras o exportacion hecha; 1 sin\n"
    "pantalla, --snapshot sin par de las camaras o fallo inesperado; 2 linea de ordenes invalida;\n"
    "3 calibracion o parametros inutilizables; 4 --snapshot no pudo escribir";

// One slider per key, its position landing in positions[k] whenever it moves. Qt's sliders take
// negative minimums, so the keys that may be negative show their real value.
void createSliders(const std::vector<MatcherSlider>& sliders, std::vector<int>& positions) {
  for (std::size_t k = 0; k < sliders.size(); ++k) {
    const MatcherSlider& slider = sliders[k];
    bindSlider(slider.name, kSlidersWindow, positions[k], slider.highestPosition,
               slider.lowestPosition);
  }
}

// The depth report of a pending left click, as clickdepth makes it; "" when there is none.
std::string pendingDepth(const cv::Mat& disp, const cv::Mat& Q) {
  if (!make) {
    return std::string();
  }
  cv::Mat disp_compute;
  cv::Mat ima3D;
  toPixels(disp, disp_compute);
  reprojectDepth(disp_compute, Q, ima3D);
  std::ostringstream line;
  reportDepth(ima3D, kDepthSquareHalf, line);
  std::string text = line.str();
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

bool saveParams(const StereoParams& params, const std::string& path) {
  const std::string reason = writeStereoParams(
      params, path, "Semi-global matcher settings saved by sgbmtune; numDisparity in steps of 16");
  if (!reason.empty()) {
    std::cout << "ERROR al escribir " << path << ": " << reason
              << "; los ajustes siguen sin guardar" << std::endl;
    return false;
  }
  std::cout << "Guardado " << path << ": " << describeParams(params) << std::endl;
  return true;
}

std::string endLine(const StereoParams& saved, const StereoParams& inUse, const std::string& path) {
  if (sameParams(saved, inUse)) {
    return "Fin: no hay cambios sin guardar";
  }
  return "Fin: quedan cambios sin guardar en " + path + ": " + describeChanges(saved, inUse);
}

int runSnapshot(const std::string& folder, const StereoCalibration& calibration,
                const StereoParams& params) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder)) {
    std::cout << "ERROR en --snapshot " << folder
              << ": no es una carpeta ni se pudo crear; se acepta una carpeta con permiso de "
                 "escritura"
              << std::endl;
    return kWriteFailureStatus;
  }
  StereoRig rig;
  rig.open(0, 1);
  TuningTurn turn;
  if (!runTuningTurn(rig, calibration, params, turn)) {
    return kNoPairStatus;
  }
  rig.release();
  const ExportResult result =
      exportFrame(folder, turn.disp, params.minDisparity, calibration.Q, turn.frame.frameIzdaRect);
  std::cout << result.message << std::endl;
  return result.written ? 0 : kWriteFailureStatus;
}

int runWindows(const StereoCalibration& calibration, const StereoParams& loaded,
               const std::string& outPath) {
  const cv::Size imageSize = calibration.map_l1.size();
  const std::vector<MatcherSlider> sliders = matcherSliders(imageSize, loaded);
  std::vector<int> positions = positionsOf(sliders, loaded);
  StereoParams inUse = paramsAt(sliders, positions);
  if (!sameParams(inUse, loaded)) {
    std::cout << "AVISO: los deslizadores muestran el tamano de bloque que usa el emparejador ("
              << describeChanges(loaded, inUse) << "); el mapa es el mismo" << std::endl;
  }
  StereoParams saved = loaded;
  StereoParams shown = inUse;

  StereoRig rig;
  rig.open(0, 1);
  cv::namedWindow(kMapWindow, cv::WINDOW_AUTOSIZE);
  cv::setMouseCallback(kMapWindow, CallBackFunc, nullptr);
  cv::namedWindow(kSlidersWindow, cv::WINDOW_AUTOSIZE);
  createSliders(sliders, positions);
  placeWindows({{kMapWindow, imageSize}, {kSlidersWindow, cv::Size(640, 400)}});
  showStatus({kSlidersWindow}, describeParams(inUse));

  TurnRate rate;
  std::string lastDepth;
  while (true) {
    const auto start = std::chrono::steady_clock::now();
    const double framesPerSecond = rate.tick(start);
    const StereoParams sliderParams = paramsAt(sliders, positions);
    if (!sameParams(sliderParams, shown)) {
      shown = sliderParams;
      const std::string refusal = tuningRefusal(shown, imageSize);
      if (refusal.empty()) {
        inUse = shown;
        showStatus({kSlidersWindow}, describeParams(inUse));
      } else {
        const std::string line =
            "RECHAZADO: " + refusal + "; siguen en uso los ultimos ajustes aceptados";
        std::cout << line << std::endl;
        showStatus({kSlidersWindow}, line);
      }
    }

    TuningTurn turn;
    if (!runTuningTurn(rig, calibration, inUse, turn)) {
      std::cout << endLine(saved, inUse, outPath) << std::endl;
      return 0;
    }
    cv::imshow(kMapWindow, turn.disp8);
    const std::string depth = pendingDepth(turn.disp, calibration.Q);
    if (!depth.empty()) {
      std::cout << depth << std::endl;
      lastDepth = depth;
    }
    const double turnMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    showStatus({kMapWindow}, mapStatus(turnMs, framesPerSecond, turn.validShare, lastDepth));

    const int key = cv::waitKey(kKeyWaitMs);
    if (key == kEscKey) {
      std::cout << endLine(saved, inUse, outPath) << std::endl;
      rig.release();
      return 0;
    }
    if ((key == 's' || key == 'S') && saveParams(inUse, outPath)) {
      saved = inUse;
    }
    if (key == 'p' || key == 'P') {
      std::cout << exportFrame(".", turn.disp, inUse.minDisparity, calibration.Q,
                               turn.frame.frameIzdaRect)
                       .message
                << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    CLI::App app{
        "sgbmtune: ajusta en vivo los diez parametros del emparejador semiglobal que usan los "
        "programas de medida, los guarda y exporta lo que ve (nube de puntos, profundidad)",
        "sgbmtune"};
    describeCommandLine(app, kFooter);
    std::string outPath = kStereoParamsFile;
    app.add_option("--out", outPath, "fichero donde s guarda los diez parametros")
        ->type_name("FICHERO")
        ->capture_default_str();
    std::string snapshotFolder;
    const CLI::Option* snapshot =
        app.add_option("--snapshot", snapshotFolder,
                       "sin ventanas: exporta el primer par con los parametros del fichero en la "
                       "carpeta DIR (se crea si falta) y termina")
            ->type_name("DIR");
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }

    StereoCalibration calibration;
    if (!loadCalibration(calibration) || !checkDepthMatrix(calibration)) {
      return kConfigurationStatus;
    }
    StereoParams params;
    if (!loadStereoParams(params)) {
      return kConfigurationStatus;
    }
    const std::string refusal = tuningRefusal(params, calibration.map_l1.size());
    if (!refusal.empty()) {
      std::cout << "ERROR en " << kStereoParamsFile << ": " << refusal << std::endl;
      return kConfigurationStatus;
    }
    if (snapshot->count() > 0) {
      return runSnapshot(snapshotFolder, calibration, params);
    }
    if (!checkDisplay("sgbmtune", "use --snapshot DIR para exportar sin ventanas")) {
      return kNoDisplayStatus;
    }
    return runWindows(calibration, params, outPath);
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
