// objectdepth: the distance and size of objects of configured colours and the nearest obstacle
// of zones of the image, in every turn, without a click.
//
// Every turn acquires and rectifies the pair and, for each colour file given (--color, repeatable;
// ../Data/ColorDetecta.xml by default), makes and cleans the left colour mask as clickdepth does
// and takes the largest 8-connected region of at least --min-area pixels as that object. Then the
// semi-global matcher (in the mode of the parameters file) runs once, on the one window that
// covers every object and zone (--zone, --sectors, --zones-file; the whole frame with
// --full-frame; nothing when nothing needs it), and the turn prints one CSV line (one JSON object
// with --json) per object, in the order of the files, then one per zone (object_turn.hpp,
// object_report.hpp). The windows "Objeto" and "Profundidad" show the rectified left image and
// the depth in colour with every object and zone; Esc ends. --no-window runs without any window
// or key wait, with or without a display. Lines that are not measurements are comments in CSV
// ("# ...") and event objects in JSON.
//
// Standard output is the product: it is checked after every line, and a line that could not be
// written ends the program with status 4 after one line on standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/highgui.hpp>

#include "objectdepth/box_turn.hpp"
#include "objectdepth/depth_window.hpp"
#include "objectdepth/finder_report.hpp"
#include "objectdepth/finder_turn.hpp"
#include "objectdepth/marker_turn.hpp"
#include "objectdepth/object_report.hpp"
#include "objectdepth/object_turn.hpp"
#include "objectdepth/pair_feed.hpp"
#include "objectdepth/pair_timing.hpp"
#include "objectdepth/people_turn.hpp"
#include "objectdepth/web_turn.hpp"
#include "objectdepth/web_view.hpp"
#include "objectdepth/zone_options.hpp"
#include "stereo/base/concurrency.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "stereo/measure/people_finder.hpp"
#include "stereo/measure/zone_file.hpp"
#include "stereo/ui/display_check.hpp"
#include "stereo/ui/status_bar.hpp"

namespace stereo {

namespace {

const char* const kWindow = "Objeto";
constexpr int kEscKey = 27;
constexpr int kKeyWaitMs = 30;

const char* const kFooter =
    "Ficheros que lee (relativos a la carpeta de trabajo): ../Data/Calibracion.yml (mapas de "
    "rectificacion y Q), ../Data/ParametrosStereo.xml (emparejador semi-global; su clave "
    "opcional mode, HH, SGBM, \"3WAY\" (entre comillas) o CENSUS, elige el modo del "
    "emparejador, CENSUS (el censo, que aguanta camaras con distinta luz) sin ella; en 3WAY se "
    "empareja siempre la imagen entera) y un fichero "
    "de colores por objeto como los escribe colorpick (--color; ../Data/ColorDetecta.xml sin "
    "la opcion). No escribe ficheros.\n"
    "Camaras: izquierda dispositivo 0, derecha dispositivo 1 (montada del reves), o lo que diga "
    "../Data/Camaras.yml (dos dispositivos o uno lado a lado, y su modo); STEREO_CAMERA_0, "
    "STEREO_CAMERA_1, STEREO_CAMERA_SBS y STEREO_CAMERA_LOOP=1 las sustituyen por grabaciones.\n"
    "Zonas (--zone NOMBRE:X,Y,ANCHO,ALTO, --sectors N: sector1..sectorN de izquierda a derecha, "
    "y --zones-file, por costumbre ../Data/Zonas.yml): rectangulos de la imagen izquierda "
    "rectificada. El fichero es YAML de OpenCV con la clave zones, una lista de mapas con name, "
    "x, y, width, height (px) y, si se quiere, near_mm y far_mm (la profundidad mas cercana y "
    "mas lejana que cuenta) e y_min_mm e y_max_mm (la banda de altura que cuenta, Y hacia abajo "
    "en el sistema de la camara izquierda: un suelo por debajo de y_max_mm queda fuera). Cada "
    "turno, cada zona da su obstaculo mas cercano: la profundidad mas cercana que apoyan al menos "
    "--min-area pixeles validos de la zona dentro de un 2 % detras de ella (unos pocos pixeles "
    "sueltos nunca son un obstaculo). Una sola correspondencia por turno sirve a objetos y zonas "
    "(una ventana que los cubre a todos, o la imagen entera con --full-frame).\n"
    "Salida: una cabecera y, en cada turno, una linea CSV por objeto en el orden de --color y "
    "luego una por zona: "
    "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,"
    "dz_mm,spread_mm,latency_ms,kind,z_err_mm,reason,skew_ms,zone_median_mm,zone_valid_pct. "
    "kind color (un objeto): centro y area de la region, % de sus pixeles con disparidad valida, "
    "mediana de X, Y y Z en la unidad de la calibracion, nombre del objeto (su fichero de colores "
    "sin extension); ancho y alto: los de sus propios puntos dentro de una banda de profundidad "
    "alrededor de su mediana (3 dispersiones o el 2 % de Z), de borde a borde, cada borde a su "
    "profundidad (una placa inclinada da lo que se ve de ella, una bola su diametro); vacios y "
    "reason borde si la region toca el borde de la imagen. kind zone (una zona): centro, area y "
    "mediana X, Y, Z de los pixeles de su obstaculo, object el nombre de la zona, valid_pct el % "
    "de la zona con disparidad valida, sin ancho ni alto, zone_median_mm la mediana de Z de la "
    "zona dentro de sus limites y zone_valid_pct el % de la zona con disparidad valida dentro de "
    "ellos. kind marker, box, person o face (--markers, --track o un recuadro arrastrado, "
    "--people, --faces): centro y area del marcador o del recuadro, object marker<ID>, boxN, "
    "personN o faceN, reason left_only o not_measured (un marcador visto solo en la izquierda), "
    "lost (un recuadro perdido) o no_depth; con una de esas opciones todas las lineas llevan "
    "ademas side_mm,yaw_deg,pitch_deg,scale_pct (lado y giro de un marcador y cuanto difiere su "
    "lado de --marker-size; vacios en las demas). Para todas: dz, el paso de profundidad de 1/16 "
    "px de disparidad (Z^2/(f B)/16 con f y "
    "B de Q), no la exactitud; z_err_mm, el error que cabe esperar en Z: Z^2/(f B) por el error "
    "de disparidad del emparejador, 0.3 px (medido en escenas reales con verdad), "
    "mas el desfase de las camaras por lo que se movio el objeto en la imagen derecha; spread: "
    "1.4826 "
    "veces la mediana de las desviaciones de Z respecto de su mediana; latency: ms desde que se "
    "capturo el par hasta que se escribe la linea; skew_ms: derecha menos izquierda en la "
    "captura del par: de dos camaras vivas (dispositivos o tuberias) el tiempo entre sus dos "
    "capturas, de una carpeta de stereorecord su frames.csv, vacio en otras grabaciones. "
    "found 0 cuando los pixeles no apoyan una medida, y reason dice por que: sin_region, "
    "sin_obstaculo, nada_en_limites (ningun pixel de la zona dentro de sus limites), "
    "pocos_validos (menos de 50 pixeles validos o de un 40 % de la region), fuera_de_rango "
    "(disparidad por debajo de 1 px o al final del rango buscado), imagenes_identicas; X, Y, Z "
    "y las medidas quedan vacios. Con --json, un objeto JSON por linea con los mismos campos y "
    "valores (null en vez de vacio). Las lineas que no son filas empiezan por # en CSV (el fin "
    "de las camaras, \"# Error en camaras\", y los errores) y en --json son objetos "
    "{\"kind\":\"event\",\"event\":...,\"message\":texto}.\n"
    "Ventanas \"Objeto\" (la imagen izquierda rectificada) y \"Profundidad\" (la disparidad en "
    "color en la escala fija del rango buscado, con la leyenda de profundidades, negro sin "
    "dato): cada objeto con su contorno, una cruz en su centro y su distancia, cada zona con su "
    "rectangulo y su obstaculo, cada cosa en su color; la barra de estado repite las lineas en "
    "palabras (Z \u00b1 z_err). Tecla Esc: termina.\n"
    "Estados de salida: 0 tras Esc, tras --frames turnos o cuando las camaras dejan de dar imagen "
    "(\"Error en camaras\", el final de una grabacion); 1 sin pantalla (use --no-window), una "
    "camara que no dio ninguna imagen (\"Error en camaras\" y una linea que la nombra) o fallo "
    "inesperado; 2 linea de ordenes no valida (tambien una --zone o --sectors que no cabe en la "
    "imagen); 4 la salida estandar no admite mas lineas (disco "
    "lleno, salida cerrada; lo dice una linea en la salida de errores); 255 calibracion, "
    "parametros, colores, zonas (--zones-file) o camaras (../Data/Camaras.yml) que no se pueden "
    "usar (un fichero de "
    "colores que no existe: elija el color con colorpick).";

struct Options {
  std::vector<std::string> colorFiles{kColorFilterFile};
  ZoneOptions zones;
  TurnSettings turn;
  int frames = 0;  // 0: no limit
  bool json = false;
  bool noWindow = false;
  WebOptions web;
  std::optional<MarkerSettings> markers;  // --markers
  std::vector<cv::Rect> tracks;           // --track
  bool people = false;                    // --people
  bool faces = false;                     // --faces
  int detectEvery = kDefaultDetectEvery;  // --detect-every
  // The lines carry the finders' fields (and the header their names): a finder option was given.
  bool finderLines() const { return markers.has_value() || !tracks.empty() || people || faces; }
};

// "X,Y,W,H": whole numbers, the box's top-left pixel and its size, at least kLeastTrackPx a side.
constexpr int kLeastTrackPx = 8;
std::optional<cv::Rect> readTrackBox(const std::string& text) {
  int values[4];
  std::size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t comma = text.find(',', start);
    const std::string field =
        text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (field.empty() || field.size() > 5 ||
        field.find_first_not_of("0123456789") != std::string::npos ||
        (k < 3) == (comma == std::string::npos)) {
      return std::nullopt;
    }
    values[k] = std::stoi(field);
    start = comma + 1;
  }
  if (values[2] < kLeastTrackPx || values[3] < kLeastTrackPx) {
    return std::nullopt;
  }
  return cv::Rect(values[0], values[1], values[2], values[3]);
}

// The boxes dragged in the window with the left button, kept until the turn takes them.
struct Drags {
  bool dragging = false;
  cv::Point from;
  std::vector<cv::Rect> done;
};

void onMouse(int event, int x, int y, int, void* data) {
  Drags& drags = *static_cast<Drags*>(data);
  if (event == cv::EVENT_LBUTTONDOWN) {
    drags.dragging = true;
    drags.from = cv::Point(x, y);
  } else if (event == cv::EVENT_LBUTTONUP && drags.dragging) {
    drags.dragging = false;
    const cv::Rect box(drags.from, cv::Point(x, y));
    if (box.width >= kLeastTrackPx && box.height >= kLeastTrackPx) {
      drags.done.push_back(box);
    }
  }
}

// What the finders follow from turn to turn: the boxes of --track and of the drags, and the
// detectors of --people and --faces with what they found.
struct Finders {
  FinderThings things;
  Drags drags;
};

// The boxes dragged since the last turn, followed from the next one on.
void takeDrags(Finders& finders, cv::Size imageSize) {
  for (const cv::Rect& box : finders.drags.done) {
    TrackedBox dragged =
        trackedBox("box", "box" + std::to_string(finders.things.boxes.size() + 1), box, imageSize);
    // A drag that ran off the image keeps only its part inside, if that is still a box.
    if (dragged.box.width >= kLeastTrackPx && dragged.box.height >= kLeastTrackPx) {
      finders.things.boxes.push_back(dragged);
    }
  }
  finders.drags.done.clear();
}

// Writes one line to standard output and flushes it, so that a program reading the lines through
// a pipe gets each as it comes. false when the line could not be written (a full disk, a closed
// standard output), with the cause kept in outputFailure for reportOutputFailure.
int outputFailure = 0;
bool printLine(const std::string& line) {
  errno = 0;
  std::cout << line << std::endl;
  if (std::cout) {
    return true;
  }
  outputFailure = errno;
  return false;
}

// One line on standard error (the only place left) saying that the output failed. Called once
// the pair feed has stopped: a frame being read sends standard error nowhere meanwhile (see
// camera_source.cpp). Written straight to the descriptor, since the streams tied to the failed
// one are not to be trusted.
int reportOutputFailure() {
  const std::string message =
      "ERROR al escribir en la salida estandar" +
      (outputFailure != 0 ? std::string(" (") + std::strerror(outputFailure) + ")"
                          : std::string()) +
      ": las lineas no se pueden guardar; objectdepth termina\n";
  const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  static_cast<void>(written);  // nowhere left to report a failure of this one
  return code(ExitStatus::kWriteFailed);
}

double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The starting files, in the order their refusals are reported: the calibration and its Q, the
// colour files, the matcher settings against the maps' size. Nothing after the refusal's line.
std::optional<std::vector<ObjectSpec>> loadStartingFiles(const Options& options,
                                                         StereoCalibration& calibration,
                                                         StereoParams& params) {
  if (!passed(loadCalibration(calibration)) || !passed(checkDepthMatrix(calibration))) {
    return std::nullopt;
  }
  std::optional<std::vector<ObjectSpec>> objects = loadObjects(options.colorFiles);
  if (!objects || !loadStereoParams(params) ||
      !checkStereoParams(params, calibration.map_l1.size())) {
    return std::nullopt;
  }
  applyDefaultMatcherMode(params, kStereoParamsFile);
  return objects;
}

// Each line of a text that is not a measurement (a camera's end, an error), as the stream's
// format has it (the first as event, the rest as errors), joined by line breaks. The rig's watch
// prints it itself before it ends the process at a grab's deadline.
std::string eventsText(const std::string& text, const char* event, bool json) {
  std::istringstream lines(text);
  std::string line;
  std::string events;
  for (bool first = true; std::getline(lines, line); first = false) {
    events += (first ? "" : "\n") + eventLine(first ? event : "error", line, json);
  }
  return events;
}

// eventsText printed; false when it could not be written.
bool printEvents(const std::string& text, const char* event, bool json) {
  const std::string events = eventsText(text, event, json);
  return events.empty() || printLine(events);
}

// What the lines of a turn are printed and drawn from.
struct TurnContext {
  const Options& options;
  const StereoCalibration& calibration;
  const StereoParams& params;
  const std::vector<Zone>& zones;
  const std::optional<RecordedTimes>& times;
  WebView* web;  // nothing without --serve
};

// A colour's or zone's line, with the finders' fields empty when they run; false when it could
// not be written.
bool printReport(const Options& options, const TurnReport& report) {
  if (options.json) {
    return printLine(options.finderLines() ? withFinderNulls(jsonLine(report)) : jsonLine(report));
  }
  return printLine(csvLine(report) + (options.finderLines() ? colorLineFinderTail() : ""));
}

// The turn's drawing in its windows, the finders' things with it; false after Esc.
bool showTurn(const TurnContext& context, PairParts& parts, const TurnOutcome& turn,
              const std::vector<FinderReport>& found, Finders& finders) {
  cv::Mat view = parts.leftForView();
  std::string status;
  const std::size_t objects = turn.regions.size();
  for (std::size_t k = 0; k < turn.reports.size(); ++k) {
    const int slot = static_cast<int>(k);
    if (k < objects) {
      drawObject(view, turn.regions[k] ? &*turn.regions[k] : nullptr, turn.reports[k], slot);
    } else {
      drawZone(view, context.zones[k - objects], turn.reports[k], slot);
    }
    status += (k == 0 ? "" : " | ") + statusText(turn.reports[k], context.options.turn.minArea);
  }
  for (const FinderReport& report : found) {
    drawFinder(view, report);
    status += (status.empty() ? "" : " | ") + finderStatusText(report);
  }
  for (const Detections& detector : finders.things.detectors) {
    status += (status.empty() ? "" : " | ") + detectorText(detector);
  }
  cv::imshow(kWindow, view);
  cv::imshow(kDepthWindow,
             depthView(turn, context.zones, view.size(), context.params, context.calibration.Q));
  showStatus({kWindow, kDepthWindow}, status);
  if (cv::waitKey(kKeyWaitMs) == kEscKey) {
    return false;
  }
  takeDrags(finders, view.size());
  return true;
}

// Whether a JPEG recording's frames may be decoded by the turn over the rows its windows read:
// not when something reads the whole frames in every turn (the window's view, the web view, the
// whole frame's matching, the markers' and the detectors' searches, the boxes' trackers).
bool rowsOnDemandFit(const TurnContext& context, const Finders& finders) {
  const Options& options = context.options;
  return options.noWindow && context.web == nullptr && !options.turn.fullFrame &&
         !finders.things.markers && finders.things.detectors.empty() &&
         finders.things.boxes.empty();
}

// Each report stamped with the turn's number, the time from the start to the pair's grab and the
// latency until now, then printed; false when standard output fails.
template <typename Report, typename Print>
bool printStamped(std::vector<Report>& reports, int turnNumber, double elapsedMs,
                  std::chrono::steady_clock::time_point grabbed, const Print& print) {
  for (Report& report : reports) {
    report.frame = turnNumber;
    report.elapsedMs = static_cast<long long>(elapsedMs);
    report.latencyMs = millisecondsBetween(grabbed, std::chrono::steady_clock::now());
    if (!print(report)) {
      return false;
    }
  }
  return true;
}

// The turn handed to the web view: its lines, regions, zones and finders' things, and the
// disparity it matched.
void publishTurn(const TurnContext& context, int turnNumber, const StereoFrame& frame,
                 const TurnOutcome& turn, const std::vector<FinderReport>& found) {
  std::vector<MatchedDisparity> matched;
  if (!turn.disparity.empty()) {
    matched.push_back({turn.window, turn.disparity});
  }
  context.web->publish(webTurn(turnNumber, frame, context.calibration, context.params,
                               {turn.reports, turn.regions, context.zones, found},
                               std::move(matched)));
}

// A pair that was not ready: its line said in the stream's format; the status to end with.
int endOfCameras(const PairFeed::Pair& pair, const Options& options) {
  if (!printEvents(pair.line, "fin_de_camaras", options.json)) {
    return code(ExitStatus::kWriteFailed);
  }
  return pair.unexpected ? code(ExitStatus::kFailed)
                         : code(measuringStatus(pair.acquired.refusal().kind));
}

// The turns, until Esc, --frames turns or a pair that is not ready; the status to end with.
int runTurns(const TurnContext& context, std::chrono::steady_clock::time_point start,
             StereoRig& rig, std::vector<ObjectState>& states, Finders& finders) {
  const Options& options = context.options;
  rig.setRowsOnDemand(rowsOnDemandFit(context, finders));
  PairFeed feed(rig, context.calibration, options.turn.fullFrame);
  WindowMatcher windows;  // the bands' workers and matchers, kept across the turns
  windows.onBands([&feed](bool running) { feed.bandsRunning(running); });
  // With a window, Esc ends the program also while a camera is stalled: the feed's grab that
  // never returns cannot be waited for.
  bool escaped = false;
  const auto endOnEsc = [&] {
    feed.stop();
    rig.endIfGrabStalls();
  };
  const auto watchKeys = [&] {
    if (cv::waitKey(20) == kEscKey) {
      escaped = true;
      endOnEsc();
    }
  };
  for (int turnNumber = 0; options.frames == 0 || turnNumber < options.frames; ++turnNumber) {
    const PairFeed::Pair pair = options.noWindow ? feed.next() : feed.next(watchKeys);
    if (escaped) {
      return 0;
    }
    if (!pair.acquired) {
      return endOfCameras(pair, options);
    }
    // From the program's start to the pair's grab.
    const double elapsed = millisecondsBetween(start, pair.frame.grabbed);
    PairParts parts(pair.frame, context.calibration);
    PairTiming timing = pairTiming(context.times, turnNumber, elapsed);
    if (!timing.skewMs) {
      timing.skewMs = rig.grabSkewMs(pair.frame);  // live cameras: their own grabs' times
    }
    const std::vector<cv::Rect> finderBoxes = locateThings(parts, finders.things);
    TurnOutcome turn = measureTurn(parts, context.calibration, context.params, options.turn, states,
                                   context.zones, timing, &windows, finderBoxes);
    if (const std::optional<int> turns = turnsUntilSearch(states, options.turn)) {
      feed.searchAt(turnNumber + *turns);
    }
    if (!printStamped(turn.reports, turnNumber, elapsed, pair.frame.grabbed,
                      [&](const TurnReport& report) { return printReport(options, report); })) {
      return code(ExitStatus::kWriteFailed);
    }
    std::vector<FinderReport> found = measureThings(finders.things, {turn.window, turn.disparity},
                                                    context.calibration, context.params);
    // Without a finder option the header has only the colour fields: a box dragged in the
    // window is then shown and described in the status bar but not printed.
    if (!printStamped(
            found, turnNumber, elapsed, pair.frame.grabbed, [&](const FinderReport& report) {
              return !options.finderLines() ||
                     printLine(options.json ? finderJsonLine(report) : finderCsvLine(report));
            })) {
      return code(ExitStatus::kWriteFailed);
    }
    if (context.web != nullptr) {
      publishTurn(context, turnNumber, pair.frame, turn, found);
    }
    if (!options.noWindow && !showTurn(context, parts, turn, found, finders)) {
      endOnEsc();
      return 0;
    }
  }
  return 0;
}

// Standard output held back while the program starts, so that its lines can be given in the
// stream's format: with --json every line is an event object; in CSV the lines of a start that
// went on (a camera's read-back) become comments, and a refusal's lines stay as they are.
class HeldLines {
 public:
  HeldLines() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~HeldLines() { restore(); }
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  // Restores standard output and prints what was held, as events or as it was written.
  bool release(bool asEvents, bool json) {
    restore();
    const std::string text = buffer_.str();
    buffer_.str(std::string());
    if (asEvents) {
      return printEvents(text, "error", json);
    }
    std::cout << text << std::flush;
    return static_cast<bool>(std::cout);
  }

 private:
  void restore() {
    if (old_ != nullptr) {
      std::cout.rdbuf(old_);
      old_ = nullptr;
    }
  }
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// What the start needs and gives: the objects, the zones and the files they come from.
struct Started {
  std::vector<ObjectSpec> objects;
  std::vector<Zone> zones;
  std::optional<WebAddress> web;      // with --serve
  std::vector<Detections> detectors;  // with --people, --faces
};

// The --track boxes inside the image, and the detectors of --people and --faces (the face
// cascade read); a refusal's status after its line, or nothing.
std::optional<int> startFinders(const Options& options, cv::Size imageSize,
                                std::vector<Detections>& detectors) {
  const cv::Rect image(cv::Point(0, 0), imageSize);
  for (const cv::Rect& box : options.tracks) {
    if ((box & image) != box) {
      std::cout << "ERROR en la opcion --track: el recuadro " << box.x << "," << box.y << ","
                << box.width << "," << box.height << " se sale de la imagen de " << image.width
                << "x" << image.height << " px; se acepta uno dentro de ella" << std::endl;
      return code(ExitStatus::kUsage);
    }
  }
  if (options.people) {
    detectors.push_back(detectionsOf("person", std::nullopt, options.detectEvery));
  }
  if (options.faces) {
    const char* overridden = std::getenv("STEREO_FACE_CASCADE");
    Result<cv::CascadeClassifier> cascade =
        loadFaceCascade(overridden != nullptr ? overridden : kFaceCascadeFile);
    if (!cascade) {
      return measuringRefusal(cascade.refusal());
    }
    detectors.push_back(detectionsOf("face", cascade.value(), options.detectEvery));
  }
  return std::nullopt;
}

// The start after the command line: names, files, zones, the display; nothing after a refusal's
// line but its status.
std::variant<Started, int> start(Options& options, StereoCalibration& calibration,
                                 StereoParams& params) {
  if (const std::string fault = objectNamesFault(options.colorFiles); !fault.empty()) {
    std::cout << "ERROR en --color: " << fault << std::endl;
    return code(ExitStatus::kUsage);
  }
  std::optional<WebAddress> webAddress;
  if (!options.web.serve.empty()) {
    const Result<WebAddress> address = parseWebAddress(options.web);
    if (!address) {
      std::cout << address.refusal().line << std::endl;
      return code(ExitStatus::kUsage);
    }
    webAddress = address.value();
  }
  const std::optional<std::vector<ObjectSpec>> objects =
      loadStartingFiles(options, calibration, params);
  if (!objects) {
    return code(ExitStatus::kMeasuringFileRefused);
  }
  Result<std::vector<Zone>> zones = gatherZones(options.zones, calibration.map_l1.size());
  if (!zones) {
    std::cout << zones.refusal().line << std::endl;
    return zones.refusal().kind == Refusal::Kind::kArgument
               ? code(ExitStatus::kUsage)
               : code(ExitStatus::kMeasuringFileRefused);
  }
  // OpenCV 4.6's 3WAY matcher aborted the process (an allocation failing inside its parallel
  // loop, which cannot be caught) on a 61x122 window at the image's left border; on the whole
  // frame it runs, so in 3WAY every turn matches the whole frame.
  if (params.mode == cv::StereoSGBM::MODE_SGBM_3WAY) {
    options.turn.fullFrame = true;
  }
  std::vector<Detections> detectors;
  if (const auto status = startFinders(options, calibration.map_l1.size(), detectors)) {
    return *status;
  }
  // Tracked turns spread over the cores by workers of their own (the bands, the two grabs, the
  // pair feed); OpenCV's pool on top of them cost about 2 ms of CPU per line on 15 cores and
  // gained no time (docs/performance.md). The whole frame keeps it: 3WAY matches in it.
  if (!options.turn.fullFrame) {
    cv::setNumThreads(1);
  }
  if (!options.noWindow) {
    const Checked display = checkDisplay("objectdepth", "use --no-window para medir sin ventanas");
    if (!display) {
      return measuringRefusal(display.refusal());
    }
  }
  return Started{*objects, zones.value(), webAddress, std::move(detectors)};
}

// The finders of the first turn: the boxes of --track and the detectors the start made.
Finders firstFinders(const Options& options, std::vector<Detections> detectors,
                     cv::Size imageSize) {
  Finders finders;
  finders.things.markers = options.markers;
  finders.things.detectors = std::move(detectors);
  for (const cv::Rect& box : options.tracks) {
    finders.things.boxes.push_back(
        trackedBox("box", "box" + std::to_string(finders.things.boxes.size() + 1), box, imageSize));
  }
  return finders;
}

// The CSV header: every line's fields, and the finders' own when a finder runs.
std::string headerLine(const Options& options) {
  std::string header = csvHeader();
  for (const std::string& name :
       options.finderLines() ? finderFieldNames() : std::vector<std::string>()) {
    header += "," + name;
  }
  return header;
}

// The cameras opened, what they deliver said in the stream's format (held lines released); the
// status to end with when they cannot be used.
std::optional<int> openCameras(StereoRig& rig, const Options& options,
                               std::optional<HeldLines>& held) {
  if (!held) {
    held.emplace();
  }
  const bool opened = openRig(rig, 0, 1);
  if (!held->release(opened || options.json, options.json)) {
    return reportOutputFailure();
  }
  if (!opened) {
    return code(ExitStatus::kMeasuringFileRefused);
  }
  // With a core to spare, the two cameras are grabbed and decoded at once on the feed's
  // thread and one more. On two cores, busy with the turn's bands, that made lines slower.
  rig.setConcurrentCameras(usableCores() > 2);
  rig.setDeadlineFormat([json = options.json](const std::string& lines) {
    return eventsText(lines, "fin_de_camaras", json);
  });
  return std::nullopt;
}

// The web view when --serve asks for one (nothing otherwise), its made token announced; the
// status to end with when it cannot serve.
std::variant<std::shared_ptr<WebView>, int> startWeb(const std::optional<WebAddress>& address,
                                                     const Options& options) {
  if (!address) {
    return std::shared_ptr<WebView>();
  }
  Result<std::shared_ptr<WebView>> served =
      WebView::start(*address, webStatusText(options.colorFiles));
  if (!served) {
    std::cout << served.refusal().line << std::endl;
    return code(ExitStatus::kUsage);
  }
  if (address->tokenMade &&
      !printLine(tokenAnnouncement(*address, served.value()->port(), options.json))) {
    return reportOutputFailure();
  }
  return served.value();
}

int run(Options& options, std::chrono::steady_clock::time_point startTime) {
  std::optional<HeldLines> held(std::in_place);
  if (!options.json) {
    held.reset();
  }
  StereoCalibration calibration;
  StereoParams params;
  std::variant<Started, int> started = start(options, calibration, params);
  if (std::holds_alternative<int>(started)) {
    if (held && !held->release(true, true)) {
      return reportOutputFailure();
    }
    return std::get<int>(started);
  }
  StereoRig rig;
  if (const auto status = openCameras(rig, options, held)) {
    return *status;
  }
  std::vector<ObjectState> states =
      initialStates(std::get<Started>(started).objects, options.turn.smooth);
  Finders finders = firstFinders(options, std::move(std::get<Started>(started).detectors),
                                 calibration.map_l1.size());
  if (!options.noWindow) {
    cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
    cv::namedWindow(kDepthWindow, cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback(kWindow, onMouse, &finders.drags);
  }
  // A closed standard output is refused before the pair feed starts: reading a frame
  // duplicates standard error onto the lowest free descriptor, which would then take the
  // lines (see camera_source.cpp).
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
    outputFailure = errno;
    return reportOutputFailure();
  }
  if (!options.json && !printLine(headerLine(options))) {
    return reportOutputFailure();
  }
  const char* leftSource = std::getenv("STEREO_CAMERA_0");
  const std::optional<RecordedTimes> times = recordedTimes(leftSource != nullptr ? leftSource : "");
  // Declared after calibration, whose maps its threads read: it stops first.
  std::variant<std::shared_ptr<WebView>, int> served =
      startWeb(std::get<Started>(started).web, options);
  if (std::holds_alternative<int>(served)) {
    return std::get<int>(served);
  }
  const std::shared_ptr<WebView> web = std::get<std::shared_ptr<WebView>>(served);
  const TurnContext context{options, calibration, params, std::get<Started>(started).zones,
                            times,   web.get()};
  // The pair feed has stopped when runTurns returns.
  const int status = runTurns(context, startTime, rig, states, finders);
  rig.release();
  return status == code(ExitStatus::kWriteFailed) ? reportOutputFailure() : status;
}

// The finders' options as given, read after the command line is parsed; the command line writes
// into it, so it outlives the parse.
struct FinderOptions {
  CLI::Option* colors = nullptr;
  CLI::Option* markers = nullptr;
  CLI::Option* markerSize = nullptr;
  std::string dictionaryName;
  double markerSide = 0;
  std::vector<std::string> trackTexts;
};

void addFinderOptions(CLI::App& app, Options& options, FinderOptions& given) {
  given.colors = app.get_option("--color");
  given.markers =
      app.add_option("--markers", given.dictionaryName,
                     "mide en cada turno los marcadores impresos de ese diccionario (4X4_50, "
                     "6X6_250, ARUCO_ORIGINAL, APRILTAG_36h11...) por sus esquinas en las dos "
                     "imagenes: centro, lado y giro, objeto marker<ID>; sin --color no busca "
                     "colores")
          ->type_name("DICCIONARIO");
  given.markerSize =
      app.add_option("--marker-size", given.markerSide,
                     "con --markers: lado verdadero del cuadrado negro de los marcadores en mm; "
                     "la linea da en scale_pct cuanto difiere el medido (una comprobacion de la "
                     "escala de la calibracion) y la barra de estado avisa por encima del 2 %")
          ->check(CLI::Range(1.0, 10000.0))
          ->type_name("MM");
  app.add_option("--track", given.trackTexts,
                 "sigue con el seguidor CSRT de OpenCV el objeto del recuadro X,Y,W,H (pixeles "
                 "de la imagen izquierda rectificada; tambien arrastrando un recuadro en "
                 "\"Objeto\") y da su distancia: la del modo de profundidad mas cercano que "
                 "reune al menos el 25 % de los puntos validos del recuadro; objeto boxN; se "
                 "repite para varios; perdido: reason lost y se busca alrededor de donde "
                 "estaba")
      ->check(CLI::Validator(
          [](std::string& value) {
            return readTrackBox(value)
                       ? std::string()
                       : "'" + value +
                             "' no vale; se acepta X,Y,W,H: numeros enteros, la esquina "
                             "superior izquierda y el tamano del recuadro en pixeles, de al "
                             "menos 8 de lado";
          },
          ""))
      ->type_name("X,Y,W,H");
  app.add_flag("--people", options.people,
               "busca personas con el detector HOG de OpenCV cada K turnos (--detect-every) y "
               "las sigue con el seguidor CSRT entre medias; cada una se mide como un "
               "recuadro de --track (objeto personN, su alto en height_mm)");
  app.add_flag("--faces", options.faces,
               "busca caras de frente con el clasificador Haar del paquete opencv-data (" +
                   kFaceCascadeFile +
                   ", o el fichero de STEREO_FACE_CASCADE) cada K turnos y las sigue entre "
                   "medias; objeto faceN");
  app.add_option("--detect-every", options.detectEvery,
                 "K: con --people o --faces, el detector corre cada K turnos (lento: la barra "
                 "de estado dice cuanto tarda)")
      ->check(wholeNumberBetween(1, 1000000))
      ->type_name("K")
      ->capture_default_str();
}

// The finders' settings from what was given; a refusal's status after its line, or nothing.
// With a finder and no --color, no colour is looked for.
std::optional<int> readFinderOptions(const FinderOptions& given, Options& options) {
  if (given.markerSize->count() > 0 && given.markers->count() == 0) {
    std::cout << "ERROR en la opcion --marker-size: solo se usa con --markers" << std::endl;
    return code(ExitStatus::kUsage);
  }
  if (given.markers->count() > 0) {
    const Result<int> dictionary = markerDictionary(given.dictionaryName);
    if (!dictionary) {
      std::cout << "ERROR en la opcion --markers: " << dictionary.refusal().line << std::endl;
      return code(ExitStatus::kUsage);
    }
    options.markers = MarkerSettings{dictionary.value(), std::nullopt};
    if (given.markerSize->count() > 0) {
      options.markers->sideMm = given.markerSide;
    }
  }
  for (const std::string& text : given.trackTexts) {
    options.tracks.push_back(*readTrackBox(text));
  }
  if (options.finderLines() && given.colors->count() == 0) {
    options.colorFiles.clear();
  }
  return std::nullopt;
}

// The options of the colours, the turn, the output and the zones, in the order of --help.
void declareOptions(CLI::App& app, Options& options) {
  app.add_option("--color", options.colorFiles,
                 "fichero de colores de un objeto, como lo escribe colorpick; se repite para "
                 "varios objetos, que se nombran por su fichero sin extension")
      ->type_name("FICHERO")
      ->capture_default_str();
  app.add_option("--min-area", options.turn.minArea, "area minima del objeto, en pixeles")
      ->check(wholeNumberBetween(1, 100000000))
      ->capture_default_str();
  app.add_option("--smooth", options.turn.smooth,
                 "X, Y y Z son la mediana de las ultimas N medidas del objeto (1: sin suavizar); "
                 "retrasa la medida (N-1)/2 turnos, (N-1)/60 s a 30 pares/s; un turno sin el "
                 "objeto no cuenta y tras N turnos sin el se olvida")
      ->check(wholeNumberBetween(1, 1000))
      ->type_name("N")
      ->capture_default_str();
  addWebOptions(app, options.web);
  app.add_option("--frames", options.frames,
                 "termina con estado 0 tras N turnos (sin la opcion: hasta Esc o el fin de las "
                 "camaras)")
      ->check(wholeNumberBetween(1, 1000000000));
  app.add_flag("--full-frame", options.turn.fullFrame,
               "rectifica y busca en la imagen entera en cada turno y la empareja entera, una "
               "vez para todos los objetos y zonas, cuando hay algo que medir (sin la opcion: "
               "sigue a cada objeto en una ventana alrededor de donde estaba y solo rectifica "
               "y empareja, una vez, la ventana que cubre objetos y zonas)");
  app.add_option("--search-every", options.turn.searchEvery,
                 "K: busca el objeto en la imagen entera al menos cada K turnos, para tomar una "
                 "region mayor de su color que aparezca en otro sitio; tambien la busca entera "
                 "en cuanto lo pierde")
      ->check(wholeNumberBetween(1, 1000000))
      ->type_name("K")
      ->capture_default_str();
  app.add_flag("--json", options.json,
               "un objeto JSON por linea con los campos de la linea CSV, sin cabecera");
  app.add_flag("--no-window", options.noWindow,
               "sin ventana ni espera de tecla; funciona sin pantalla");
  app.add_option("--zone", options.zones.zones,
                 "una zona NOMBRE:X,Y,ANCHO,ALTO de la imagen izquierda rectificada (px); se "
                 "repite; cada turno da una linea con su obstaculo mas cercano")
      ->type_name("ZONA");
  app.add_option("--sectors", options.zones.sectors,
                 "N franjas verticales iguales sobre la imagen entera, sector1..sectorN desde la "
                 "izquierda, cada una una zona")
      ->check(wholeNumberBetween(1, 100000))
      ->type_name("N");
  app.add_option("--zones-file", options.zones.file,
                 std::string("fichero de zonas con sus limites (") + kZonesFile +
                     " por costumbre; vea el formato abajo)")
      ->type_name("FICHERO");
}

int runObjectdepth(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  CLI::App app{
      "objectdepth: la distancia y el tamano de los objetos de los colores "
      "configurados en cada turno, sin clic",
      "objectdepth"};
  describeCommandLine(app, std::string(kFooter) + "\n" + webHelp());
  Options options;
  declareOptions(app, options);
  FinderOptions finderOptions;
  addFinderOptions(app, options, finderOptions);
  if (const auto status = parseCommandLine(app, argc, argv)) {
    return *status;
  }
  if (const auto status = readFinderOptions(finderOptions, options)) {
    return *status;
  }
  return run(options, start);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  keepTurnMemoryMapped();
  return runTool([&] { return runObjectdepth(argc, argv); });
}
