// sgbmtune: tuning the semi-global matcher of the measuring programs while it runs, saving the
// settings they read, and exporting what it sees.
//
// "Disparidad" shows the disparity map of every pair with the current settings in colour, on the
// fixed scale of the disparity range, with a legend bar of depths in mm under it (colour_view).
// Its status bar gives the turn time, the frame rate, the share of pixels with a disparity, with
// --truth the bad-pixel rates and density against a true disparity, the depth at the clicked
// point measured again every turn, and the last confirmation (the key hints at first). A left
// click on the map marks a point and prints the depth of the 4x4 square there (as clickdepth
// measures it). Space pauses the live image: the still pair is matched again as sliders move.
// "Parametros SGBM" has a slider for each of the ten keys of ParametrosStereo.xml, starting from
// the file; its status bar shows the real values. Settings the matcher would refuse or crash on
// are shown as refused and never reach it: the last accepted settings stay in use. Moving the
// block size rescales P1 and P2 to the block's area unless they were moved by hand
// (penalty_follow.hpp). s saves, p exports the frame (point cloud, 16-bit depth, rectified left
// image), a fits the settings to the pair in view (settings_fit.hpp, one candidate per turn so
// that Esc stops it), Esc ends, after asking once more when changes are unsaved.
//
// --snapshot CARPETA exports the first pair with the file's settings, without any window, and with
// --truth prints its scores.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>

#include "sgbmtune/frame_export.hpp"
#include "sgbmtune/matcher_sliders.hpp"
#include "sgbmtune/penalty_follow.hpp"
#include "sgbmtune/settings_fit.hpp"
#include "sgbmtune/tuning_turn.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/measure/colour_view.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "stereo/ui/click_state.hpp"
#include "stereo/ui/display_check.hpp"
#include "stereo/ui/slider.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

// Exit statuses (ExitStatus): 0; 1 no display, no pair or an unexpected failure; 2 a bad command
// line; 3 an unusable input file, as in every tool; 4 a file that could not be written.

const std::string kMapWindow = "Disparidad";
const std::string kSlidersWindow = "Parametros SGBM";
constexpr int kKeyWaitMs = 30;  // as the measuring programs
constexpr int kEscKey = 27;
constexpr int kSpaceKey = 32;
constexpr int kDepthSquareHalf = 2;  // clickdepth's 4x4 square

const char* const kKeyHints =
    "Teclas: s guarda, p exporta, Espacio pausa, a ajusta a la escena, Esc termina; clic en el "
    "mapa: profundidad";

const char* const kFooter =
    "Camaras: izquierda 0, derecha 1 (montada del reves). STEREO_CAMERA_N=GRABACION sustituye la\n"
    "camara N por una grabacion (STEREO_CAMERA_LOOP=1 la repite).\n"
    "\n"
    "Ficheros:\n"
    "  lee ../Data/Calibracion.yml y ../Data/ParametrosStereo.xml (los diez parametros y la clave\n"
    "      opcional mode, el emparejador: HH, SGBM, \"3WAY\" o CENSUS; CENSUS sin ella)\n"
    "  s   escribe los diez parametros en uso y mode en ../Data/ParametrosStereo.xml (o en --out)\n"
    "  p   escribe en la carpeta de trabajo (con --snapshot, en CARPETA), con el siguiente NNNN "
    "libre:\n"
    "      nube_NNNN.ply         nube de puntos con color (PLY binario little-endian, mm)\n"
    "      profundidad_NNNN.png  profundidad en mm, 16 bits, 0 donde no hay disparidad\n"
    "      izquierda_NNNN.png    imagen izquierda rectificada\n"
    "\n"
    "Ventanas, teclas y raton:\n"
    "  \"Disparidad\": mapa de disparidad en color con escala fija, de minDisparity (azul) a\n"
    "      minDisparity + 16 x numDisparity (rojo), negro sin disparidad; debajo, la leyenda con\n"
    "      la profundidad en mm de cinco disparidades. Barra de estado: tiempo del turno, fps,\n"
    "      parte de pixeles con disparidad, con --truth los pixeles malos a 1 y 2 px y la\n"
    "      densidad, la profundidad del punto marcado (medida en cada turno) y el ultimo aviso.\n"
    "      clic izquierdo: marca el punto y escribe la profundidad del cuadro 4x4\n"
    "      (\"Depth: [..] mm\", tambien en la consola)\n"
    "  \"Parametros SGBM\": un deslizador por parametro; barra de estado: los valores reales y "
    "los\n"
    "      ajustes rechazados con su motivo (no llegan al emparejador)\n"
    "  s guarda, p exporta, Esc termina (dice si quedan cambios sin guardar y, si quedan, "
    "pregunta\n"
    "      una vez: un segundo Esc sale sin guardarlos); Espacio congela la imagen y la reanuda "
    "(el\n"
    "      par quieto se vuelve a emparejar al mover los deslizadores)\n"
    "  SADWindowSize: al moverlo, P1 y P2 siguen el area del bloque (x (nuevo / anterior)^2, "
    "hasta\n"
    "      el final de su deslizador) salvo el que se movio a mano, que se queda; la barra de\n"
    "      estado dice que cambio. Con mode CENSUS el bloque va de 3 a 9\n"
    "  a   ajusta los ajustes a la escena a la vista; Esc lo para y se queda con el mejor hasta\n"
    "      entonces; los ajustes quedan en los deslizadores, sin guardar hasta s. Regla: con\n"
    "      --truth, los de menos pixeles malos (a mas de 2 px de la verdad, sin disparidad cuenta\n"
    "      como malo) entre los pixeles que las dos camaras ven; sin --truth, los de mas pixeles\n"
    "      (de todos) con una disparidad d cuya disparidad derecha en x - d coincide a 1 px, sin\n"
    "      bajar del 95 % de la densidad de los ajustes de partida ni pasar de su tiempo por par\n"
    "      (10 % de margen).\n"
    "      Busca un ajuste cada vez desde los de ahora, en dos pasadas como mucho (41\n"
    "      emparejamientos): SADWindowSize 3, 5, 7, 9, 11, 15 (con P1 y P2 siguiendo al bloque);\n"
    "      P1 = f x 3 x bloque^2 y P2 = 4 x P1 con f 1, 2, 4, 8, 16; uniquenessRatio 0, 5, 10, "
    "15,\n"
    "      25; speckleWindow 0, 50, 100, 200. El progreso, en la barra y en la consola\n"
    "\n"
    "--truth FICHERO: disparidad verdadera de la escena en la imagen izquierda rectificada, del\n"
    "  tamano de las imagenes: PNG de 16 bits con disparidad x 16 (el truth/disparity_NNNN.png\n"
    "  de scenegen), PNG de 8 bits con la disparidad en pixeles, .npz de numpy (float) o .pfm\n"
    "  gris (el disp0GT.pfm de Middlebury y ETH3D); 0, infinito o NaN es desconocida.\n"
    "  Malos: pixeles con verdad y disparidad que se alejan mas de 1 o 2 px, entre los que\n"
    "  tienen disparidad; densidad: los que tienen disparidad entre los que tienen verdad.\n"
    "\n"
    "Estados de salida: 0 fin con Esc, al acabarse las camaras o exportacion hecha; 1 sin\n"
    "pantalla, --snapshot sin par de las camaras o fallo inesperado; 2 linea de ordenes invalida;\n"
    "3 calibracion, parametros o --truth inutilizables; 4 --snapshot no pudo escribir";

// One slider per key, its position landing in positions[k] whenever it moves. Qt's sliders take
// negative minimums, so the keys that may be negative show their real value.
void createSliders(const std::vector<MatcherSlider>& sliders, std::vector<int>& positions) {
  for (std::size_t k = 0; k < sliders.size(); ++k) {
    const MatcherSlider& slider = sliders[k];
    bindSlider(slider.name, kSlidersWindow, positions[k], slider.highestPosition,
               slider.lowestPosition);
  }
}

// The depth of the 4x4 square at the point of the pending request (pos_x, pos_y), as clickdepth
// measures it; its console line goes to out.
std::optional<DepthReading> measureDepth(const cv::Mat& disp, const cv::Mat& Q, ClickState& click,
                                         std::ostream& out) {
  cv::Mat disp_compute;
  cv::Mat ima3D;
  toPixels(disp, disp_compute);
  reprojectDepth(disp_compute, Q, ima3D);
  return reportDepth(ima3D, kDepthSquareHalf, {click.pos_x, click.pos_y}, click.make, out);
}

// The clicked point's depth in this turn: a new click on the map is measured with its console
// line and becomes the marked point; otherwise the marked point is measured again, silently.
// Clicks on the legend bar are let go.
std::optional<DepthReading> clickedDepth(const cv::Mat& disp, const cv::Mat& Q, ClickState& click,
                                         std::optional<cv::Point>& marked) {
  if (click.make && click.pos_y < disp.rows) {
    const std::optional<DepthReading> reading = measureDepth(disp, Q, click, std::cout);
    if (reading) {
      marked = reading->pixel;
    }
    return reading;
  }
  click.make = false;
  if (!marked) {
    return std::nullopt;
  }
  click.pos_x = marked->x;
  click.pos_y = marked->y;
  click.make = true;
  std::ostringstream unused;
  return measureDepth(disp, Q, click, unused);
}

// Saves the settings; returns whether they were written, with the line printed in notice.
bool saveParams(const StereoParams& params, const std::string& path, std::string& notice) {
  const std::string reason = writeStereoParams(
      params, path, "Semi-global matcher settings saved by sgbmtune; numDisparity in steps of 16");
  notice = reason.empty()
               ? "Guardado " + path + ": " + describeParams(params)
               : "ERROR al escribir " + path + ": " + reason + "; los ajustes siguen sin guardar";
  std::cout << notice << std::endl;
  return reason.empty();
}

// The scores against the truth, as --snapshot prints them.
std::string truthLine(const cv::Mat& truth, const cv::Mat& disp, int minDisparity) {
  const TruthScore score = scoreDisparity(disp, minDisparity, truth);
  return "verdad: " + describeScore(score) + " (" + std::to_string(score.known) +
         " pixeles con verdad)";
}

std::string endLine(const StereoParams& saved, const StereoParams& inUse, const std::string& path) {
  if (sameParams(saved, inUse)) {
    return "Fin: no hay cambios sin guardar";
  }
  return "Fin: quedan cambios sin guardar en " + path + ": " + describeChanges(saved, inUse);
}

int runSnapshot(const std::string& folder, const StereoCalibration& calibration,
                const StereoParams& params, const cv::Mat& truth) {
  // Made now, so that a folder that cannot be made is named before the cameras open; removed
  // again when the export fails.
  const std::vector<std::string> made = missingFolders(folder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder)) {
    removeMadeFolders(made);
    std::cout << "ERROR en --snapshot " << folder
              << ": no es una carpeta ni se pudo crear; se acepta una carpeta con permiso de "
                 "escritura"
              << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  StereoRig rig;
  if (!openRig(rig, 0, 1)) {
    return code(ExitStatus::kInputRefused);
  }
  TuningTurn turn;
  if (!runTuningTurn(rig, calibration, params, turn)) {
    removeMadeFolders(made);
    return code(ExitStatus::kFailed);
  }
  rig.release();
  const ExportResult result =
      exportFrame(folder, turn.disp, params.minDisparity, calibration.Q, turn.frame.frameIzdaRect);
  if (!result.written) {
    removeMadeFolders(made);
  }
  std::cout << result.message << std::endl;
  if (!truth.empty()) {
    std::cout << truthLine(truth, turn.disp, params.minDisparity) << std::endl;
  }
  return result.written ? 0 : code(ExitStatus::kWriteFailed);
}

// What the windowed mode keeps from one turn to the next.
struct TuningSession {
  TuningSession(const StereoCalibration& calibration, const StereoParams& loaded,
                const std::string& outPath, const cv::Mat& truth)
      : calibration(calibration),
        loaded(loaded),
        outPath(outPath),
        truth(truth),
        imageSize(calibration.map_l1.size()),
        sliders(matcherSliders(imageSize, loaded)),
        positions(positionsOf(sliders, loaded)) {}
  const StereoCalibration& calibration;
  const StereoParams& loaded;
  const std::string& outPath;
  const cv::Mat& truth;
  cv::Size imageSize;
  std::vector<MatcherSlider> sliders;
  std::vector<int> positions;  // each slider writes to its element: the storage must stay
  StereoParams inUse;  // the settings the matcher uses: the last the sliders gave that it takes
  StereoParams saved;  // what the settings file holds
  StereoParams shown;  // what the sliders give now
  ClickState click;
  TurnRate rate;
  TuningTurn turn;
  bool paused = false;
  std::optional<cv::Point> marked;
  std::string notice = kKeyHints;
  PenaltyFollow follow;  // P1 and P2 as set for a block, and whether moved by hand
  int p1Highest = 0;     // the penalties' slider ends
  int p2Highest = 0;
  std::optional<StereoParams> escapeAskedFor;  // the unsaved settings a first Esc asked about
  std::optional<SettingsFit> fit;              // the fit under way
};

// The highest value of the slider of this field.
int highestOf(const std::vector<MatcherSlider>& sliders, int StereoParams::*field) {
  for (const MatcherSlider& slider : sliders) {
    if (slider.field == field) {
      return valueAt(slider, slider.highestPosition);
    }
  }
  return 0;
}

// Puts the sliders on these settings, as if moved there, without a hand move being seen.
void showOnSliders(TuningSession& session, const StereoParams& params) {
  // Copied into the vector the sliders write to: assigning a new vector would move its storage
  // away from under them.
  const std::vector<int> positions = positionsOf(session.sliders, params);
  std::copy(positions.begin(), positions.end(), session.positions.begin());
  for (std::size_t k = 0; k < session.sliders.size(); ++k) {
    cv::setTrackbarPos(session.sliders[k].name, kSlidersWindow, session.positions[k]);
  }
}

// The sliders' settings, with the file's mode: the file keeps its mode when they are saved.
StereoParams sliderSettings(const TuningSession& session) {
  StereoParams params = paramsAt(session.sliders, session.positions);
  params.mode = session.loaded.mode;
  return params;
}

// Takes the sliders' settings when they moved and the matcher accepts them; otherwise says why
// and keeps the last ones accepted.
void applySliders(TuningSession& session) {
  StereoParams sliderParams = sliderSettings(session);
  if (sameParams(sliderParams, session.shown)) {
    return;
  }
  std::string followed = followBlock(session.follow, session.shown, sliderParams, session.p1Highest,
                                     session.p2Highest);
  if (!followed.empty()) {
    followed += largeBlockNote(sliderParams);
    showOnSliders(session, sliderParams);
    session.notice = followed;
    std::cout << followed << std::endl;
  }
  session.shown = sliderParams;
  const std::string refusal = tuningRefusal(session.shown, session.imageSize);
  if (refusal.empty()) {
    session.inUse = session.shown;
    showStatus({kSlidersWindow}, describeParams(session.inUse));
    return;
  }
  const std::string line =
      "RECHAZADO: " + refusal + "; siguen en uso los ultimos ajustes aceptados";
  std::cout << line << std::endl;
  showStatus({kSlidersWindow}, line);
}

// The map window's status bar: what a slider move changes first, the confirmations next; the
// long rest may be cut off.
std::string mapStatusBar(const TuningSession& session, const std::optional<DepthReading>& depth,
                         double turnMs, double framesPerSecond) {
  std::string status = session.paused ? "PAUSA (Espacio sigue) | " : "";
  if (session.marked) {
    status += depthStatusText(depth, kMapWindow) + " | ";
  }
  if (!session.truth.empty()) {
    status += "verdad: " +
              describeScore(
                  scoreDisparity(session.turn.disp, session.inUse.minDisparity, session.truth)) +
              " | ";
  }
  return status + session.notice + " | " +
         mapStatus(turnMs, framesPerSecond, session.turn.validShare, std::string());
}

// The keys other than Esc: Space pauses or goes on, s saves the settings, p exports the frame.
void handleKey(TuningSession& session, int key) {
  if (key == kSpaceKey) {
    session.paused = !session.paused;
    session.notice = session.paused ? "Imagen en pausa (Espacio sigue)" : "Imagen en vivo";
    std::cout << session.notice << std::endl;
  }
  if ((key == 's' || key == 'S') && saveParams(session.inUse, session.outPath, session.notice)) {
    session.saved = session.inUse;
  }
  if (key == 'p' || key == 'P') {
    session.notice = exportFrame(".", session.turn.disp, session.inUse.minDisparity,
                                 session.calibration.Q, session.turn.frame.frameIzdaRect)
                         .message;
    std::cout << session.notice << std::endl;
  }
}

// The map and sliders windows, opened once, with the click state on the map.
void openTuningWindows(TuningSession& session) {
  cv::namedWindow(kMapWindow, cv::WINDOW_AUTOSIZE);
  watchClicks(kMapWindow, session.click);
  cv::namedWindow(kSlidersWindow, cv::WINDOW_AUTOSIZE);
  createSliders(session.sliders, session.positions);
  placeWindows({{kMapWindow, session.imageSize}, {kSlidersWindow, cv::Size(640, 400)}});
  showStatus({kSlidersWindow}, describeParams(session.inUse));
}

// Esc: whether to leave now. With nothing unsaved, or at a second Esc on the same unsaved
// settings, yes; a first Esc on unsaved settings only asks, as colorpick's first s does.
bool leaveOnEscape(TuningSession& session) {
  if (sameParams(session.saved, session.inUse) ||
      (session.escapeAskedFor && sameParams(*session.escapeAskedFor, session.inUse))) {
    return true;
  }
  session.escapeAskedFor = session.inUse;
  session.notice = "Quedan cambios sin guardar en " + session.outPath + ": " +
                   describeChanges(session.saved, session.inUse) +
                   "; pulse Esc otra vez para salir sin guardarlos (s los guarda)";
  std::cout << session.notice << std::endl;
  return false;
}

// The key a: a fit to the pair in view starts, with the truth when there is one.
void startFit(TuningSession& session) {
  session.fit.emplace(session.turn.frame.frameIzdaRect, session.turn.frame.frameDchaRect,
                      session.truth, session.inUse, session.p1Highest, session.p2Highest);
  session.notice =
      std::string("Ajustando a la escena ") +
      (session.truth.empty() ? "(sin verdad: los mapas izquierda-derecha mas coherentes sin perder "
                               "densidad ni tiempo)"
                             : "(con la verdad: los menos pixeles malos a 2 px)") +
      ", hasta " + std::to_string(SettingsFit::kBound) +
      " emparejamientos; Esc lo para y se queda con el mejor";
  std::cout << session.notice << std::endl;
}

// "mal >2 px (sin disparidad cuenta como mal) 77.4 % -> 7.8 %", or the left-right agreement.
std::string fitFigures(const SettingsFit& fit) {
  const auto pct = [](double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * share);
    return std::string(text);
  };
  if (fit.withTruth()) {
    return "mal >2 px (sin disparidad cuenta como mal) " + pct(fit.startScore().cost) + " -> " +
           pct(fit.bestScore().cost);
  }
  return "de acuerdo izquierda-derecha " + pct(1.0 - fit.startScore().cost) + " -> " +
         pct(1.0 - fit.bestScore().cost) + ", densidad " + pct(fit.startScore().density) + " -> " +
         pct(fit.bestScore().density);
}

// The fit's end, done or stopped by Esc: its best settings are put in use and on the sliders,
// unsaved until s.
void finishFit(TuningSession& session, bool stopped) {
  const SettingsFit& fit = *session.fit;
  const StereoParams best = fit.best();
  const std::string changes = describeChanges(session.inUse, best);
  session.notice =
      std::string(stopped ? "Ajuste parado con Esc" : "Ajuste terminado") + " tras " +
      std::to_string(fit.matched()) + " emparejamientos: " +
      (changes.empty() ? "ninguno mejoro los ajustes en uso"
                       : changes + "; " + fitFigures(fit) + "; sin guardar (s guarda)");
  std::cout << session.notice << std::endl;
  session.inUse = best;
  session.shown = best;
  session.follow = followFrom(best);
  showOnSliders(session, best);
  showStatus({kSlidersWindow}, describeParams(best));
  session.fit.reset();
}

// One step of the fit in place of a turn: one candidate matched, the best map so far shown with
// the progress; Esc stops it, the other keys and the sliders wait for its end.
void fitTurn(TuningSession& session) {
  SettingsFit& fit = *session.fit;
  fit.step();
  if (!fit.lastLine().empty() && !fit.done()) {
    std::cout << fit.lastLine() << std::endl;
  }
  cv::imshow(kMapWindow,
             tuningView(fit.bestDisparity(), fit.best(), session.calibration.Q, session.marked));
  showStatus({kMapWindow}, "AJUSTE (Esc lo para) | " + fit.lastLine());
  const int key = cv::waitKey(1);
  if (key == kEscKey || fit.done()) {
    finishFit(session, key == kEscKey);
  }
}

// One turn of the live (or paused) view; false when the cameras give no more pairs.
bool viewTurn(TuningSession& session, StereoRig& rig) {
  const auto start = std::chrono::steady_clock::now();
  const double framesPerSecond = session.rate.tick(start);
  applySliders(session);
  if (session.paused) {
    matchTuningFrame(session.inUse, session.turn);  // the still pair, with the settings of now
  } else if (!runTuningTurn(rig, session.calibration, session.inUse, session.turn)) {
    return false;
  }
  const std::optional<DepthReading> depth =
      clickedDepth(session.turn.disp, session.calibration.Q, session.click, session.marked);
  cv::imshow(kMapWindow,
             tuningView(session.turn.disp, session.inUse, session.calibration.Q, session.marked));
  const double turnMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  showStatus({kMapWindow}, mapStatusBar(session, depth, turnMs, framesPerSecond));
  return true;
}

int runWindows(const StereoCalibration& calibration, const StereoParams& loaded,
               const std::string& outPath, const cv::Mat& truth) {
  TuningSession session(calibration, loaded, outPath, truth);
  // The sliders give the ten settings; the file's mode stays, and is saved with them.
  session.inUse = sliderSettings(session);
  if (!sameParams(session.inUse, loaded)) {
    std::cout << "AVISO: los deslizadores muestran el tamano de bloque que usa el emparejador ("
              << describeChanges(loaded, session.inUse) << "); el mapa es el mismo" << std::endl;
  }
  session.saved = loaded;
  session.shown = session.inUse;
  session.follow = followFrom(session.inUse);
  session.p1Highest = highestOf(session.sliders, &StereoParams::P1);
  session.p2Highest = highestOf(session.sliders, &StereoParams::P2);
  StereoRig rig;
  if (!openRig(rig, 0, 1)) {
    return code(ExitStatus::kInputRefused);
  }
  openTuningWindows(session);
  while (true) {
    if (session.fit) {
      fitTurn(session);
      continue;
    }
    if (!viewTurn(session, rig)) {
      std::cout << endLine(session.saved, session.inUse, outPath) << std::endl;
      // A camera that never delivered is a failure, not the end of a recording.
      return code(toolStatus(rig.noImageRefusal().kind));
    }
    const int key = cv::waitKey(kKeyWaitMs);
    if (key == kEscKey && leaveOnEscape(session)) {
      std::cout << endLine(session.saved, session.inUse, outPath) << std::endl;
      rig.release();
      return code(ExitStatus::kDone);
    }
    if (key == 'a' || key == 'A') {
      startFit(session);
    }
    handleKey(session, key);
  }
}

// The command line's values.
struct TuneOptions {
  std::string outPath = kStereoParamsFile;
  std::string snapshotFolder;
  bool snapshot = false;  // --snapshot given: no windows
  std::string truthPath;
};

void declareOptions(CLI::App& app, TuneOptions& options) {
  describeCommandLine(app, kFooter);
  app.add_option("--out", options.outPath, "fichero donde s guarda los diez parametros")
      ->type_name("FICHERO")
      ->capture_default_str();
  app.add_option("--snapshot", options.snapshotFolder,
                 "sin ventanas: exporta el primer par con los parametros del fichero en la "
                 "carpeta CARPETA (se crea si falta) y termina")
      ->type_name("CARPETA")
      ->each([&options](const std::string&) { options.snapshot = true; });
  app.add_option("--truth", options.truthPath,
                 "disparidad verdadera de la escena: la barra de estado y --snapshot dan los "
                 "pixeles malos a 1 y 2 px y la densidad")
      ->type_name("FICHERO");
}

// The matcher's settings to start from: the file's, or the defaults for the rig's size on a new
// rig, which has no file yet. Nothing after the refusal's line.
std::optional<StereoParams> startingSettings(const StereoCalibration& calibration) {
  StereoParams params;
  if (!std::filesystem::exists(kStereoParamsFile)) {
    params = startingStereoParams(calibration.map_l1.size());
    std::cout << "sgbmtune: no existe " << kStereoParamsFile
              << "; empieza con los ajustes por defecto para " << calibration.map_l1.cols << "x"
              << calibration.map_l1.rows << " (numDisparity " << params.numDisparity << ", bloque "
              << params.SADWindowSize << ", P1 " << params.P1 << ", P2 " << params.P2
              << ", uniquenessRatio " << params.uniquenessRatio << ", mode "
              << matcherModeName(params.mode) << "); s los guarda" << std::endl;
  } else if (!loadStereoParams(params)) {
    return std::nullopt;
  } else {
    applyDefaultMatcherMode(params);
  }
  const std::string refusal = tuningRefusal(params, calibration.map_l1.size());
  if (!refusal.empty()) {
    std::cout << "ERROR en " << kStereoParamsFile << ": " << refusal << std::endl;
    return std::nullopt;
  }
  return params;
}

// The true disparity of --truth, of the rectified images' size; nothing after the refusal's
// line. An empty map without --truth.
std::optional<cv::Mat> truthOf(const std::string& truthPath, cv::Size imageSize) {
  if (truthPath.empty()) {
    return cv::Mat();
  }
  const TruthMap read = readTruthDisparity(truthPath);
  if (!read.error.empty()) {
    std::cout << read.error << std::endl;
    return std::nullopt;
  }
  if (read.disparity.size() != imageSize) {
    std::cout << "ERROR en --truth " << truthPath << ": mide " << read.disparity.cols << "x"
              << read.disparity.rows << " y las imagenes rectificadas " << imageSize.width << "x"
              << imageSize.height
              << "; se acepta la disparidad verdadera de esta escena, de su mismo tamano"
              << std::endl;
    return std::nullopt;
  }
  return read.disparity;
}

int runTuning(const TuneOptions& options) {
  StereoCalibration calibration;
  if (!passed(loadCalibration(calibration)) || !passed(checkDepthMatrix(calibration))) {
    return code(ExitStatus::kInputRefused);
  }
  const std::optional<StereoParams> params = startingSettings(calibration);
  if (!params) {
    return code(ExitStatus::kInputRefused);
  }
  const std::optional<cv::Mat> truth = truthOf(options.truthPath, calibration.map_l1.size());
  if (!truth) {
    return code(ExitStatus::kInputRefused);
  }
  if (options.snapshot) {
    return runSnapshot(options.snapshotFolder, calibration, *params, *truth);
  }
  if (const Checked display =
          checkDisplay("sgbmtune", "use --snapshot CARPETA para exportar sin ventanas");
      !display) {
    return toolRefusal(display.refusal());
  }
  return runWindows(calibration, *params, options.outPath, *truth);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  keepTurnMemoryMapped();
  const ToolUsage usage{
      "sgbmtune: ajusta en vivo los diez parametros del emparejador semiglobal que usan los "
      "programas de medida, los guarda y exporta lo que ve (nube de puntos, profundidad)",
      "sgbmtune", std::string()};
  return runToolCommandLine<TuneOptions>(argc, argv, usage, declareOptions, runTuning);
}
