// objectdepth: the distance and size of objects of configured colours, in every turn, without a
// click.
//
// Every turn acquires and rectifies the pair and, for each colour file given (--color, repeatable;
// ../Data/ColorDetecta.xml by default), makes and cleans the left colour mask as clickdepth does,
// takes the largest 8-connected region of at least --min-area pixels as that object, runs the
// semi-global matcher (in the mode of the parameters file) on a window around it only (the whole
// frame with --full-frame; nothing without an object), reprojects with Q and prints one CSV line
// (one JSON object with --json) per object, in the order of the files: the median X, Y and Z of
// the object's pixels that have a valid disparity, its width and height, the depth step of one
// disparity step and the spread of its Z. The window "Objeto" shows the rectified left image with
// each object's outline, a cross at its centre and its distance; Esc ends. --no-window runs
// without any window or key wait, with or without a display.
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
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>

#include "objectdepth/box_turn.hpp"
#include "objectdepth/finder_report.hpp"
#include "objectdepth/marker_turn.hpp"
#include "objectdepth/object_report.hpp"
#include "objectdepth/object_turn.hpp"
#include "objectdepth/pair_feed.hpp"
#include "objectdepth/people_turn.hpp"
#include "stereo/base/concurrency.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "stereo/measure/people_finder.hpp"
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
    "opcional mode, HH, SGBM o \"3WAY\" (entre comillas), elige el modo del emparejador, SGBM "
    "sin ella; en 3WAY se empareja siempre la imagen entera) y un fichero "
    "de colores por objeto como los escribe colorpick (--color; ../Data/ColorDetecta.xml sin "
    "la opcion). No escribe ficheros.\n"
    "Camaras: izquierda dispositivo 0, derecha dispositivo 1 (montada del reves), o lo que diga "
    "../Data/Camaras.yml (dos dispositivos o uno lado a lado, y su modo); STEREO_CAMERA_0, "
    "STEREO_CAMERA_1, STEREO_CAMERA_SBS y STEREO_CAMERA_LOOP=1 las sustituyen por grabaciones.\n"
    "Salida: una cabecera y, en cada turno, una linea CSV por objeto en el orden de --color: "
    "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,height_mm,"
    "dz_mm,spread_mm,latency_ms (centro y area de la region, % de sus pixeles con disparidad "
    "valida, mediana de X, Y y Z en la unidad de la calibracion, nombre del objeto: su fichero "
    "de colores sin extension; ancho y alto: la extension de X e Y de sus puntos entre los "
    "percentiles 2 y 98, dividida entre 0.96, que da el ancho real de un objeto plano de "
    "frente sin hacer caso de unos pocos puntos sueltos; dz: cuanto cambia Z con el menor paso "
    "de disparidad, 1/16 px, Z^2/(f B)/16 con f y B de Q; spread: 1.4826 veces la mediana de "
    "las desviaciones de Z respecto de su mediana; latency: ms desde que se capturo el par "
    "hasta que se escribe la linea). Con --json, un objeto JSON por linea con los mismos campos "
    "y valores (null en vez de vacio). Sin region: found 0 y vacios salvo object y latency; "
    "region sin disparidad valida: found 0 y X, Y, Z y las medidas vacias. Los errores no son "
    "CSV: empiezan por ERROR o son \"Error en camaras\".\n"
    "Ventana \"Objeto\": la imagen izquierda rectificada con el contorno de cada objeto, una "
    "cruz en su centro y su distancia; la barra de estado repite las lineas en palabras. Tecla "
    "Esc: termina.\n"
    "Estados de salida: 0 tras Esc, tras --frames turnos o cuando las camaras dejan de dar imagen "
    "(\"Error en camaras\", el final de una grabacion); 1 sin pantalla (use --no-window), una "
    "camara que no dio ninguna imagen (\"Error en camaras\" y una linea que la nombra) o fallo "
    "inesperado; 2 linea de ordenes no valida; 4 la salida estandar no admite mas lineas (disco "
    "lleno, salida cerrada; lo dice una linea en la salida de errores); 255 calibracion, "
    "parametros, colores o camaras (../Data/Camaras.yml) que no se pueden usar (un fichero de "
    "colores que no existe: elija el color con colorpick).";

struct Options {
  std::vector<std::string> colorFiles{kColorFilterFile};
  TurnSettings turn;
  int frames = 0;  // 0: no limit
  bool json = false;
  bool noWindow = false;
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

// The turns, until Esc, --frames turns or a pair that is not ready; the status to end with.
int runTurns(const Options& options, std::chrono::steady_clock::time_point start, StereoRig& rig,
             const StereoCalibration& calibration, const StereoParams& params,
             std::vector<ObjectState>& states, std::vector<Detections>& detectors) {
  PairFeed feed(rig, calibration, options.turn.fullFrame);
  const cv::Size imageSize = calibration.map_l1.size();
  std::vector<TrackedBox> boxes;
  for (const cv::Rect& box : options.tracks) {
    boxes.push_back(trackedBox("box", "box" + std::to_string(boxes.size() + 1), box, imageSize));
  }
  Drags drags;
  if (!options.noWindow) {
    cv::setMouseCallback(kWindow, onMouse, &drags);
  }
  for (int turn = 0; options.frames == 0 || turn < options.frames; ++turn) {
    const PairFeed::Pair pair = feed.next();
    if (!pair.acquired) {
      if (!printLine(pair.line)) {
        return code(ExitStatus::kWriteFailed);
      }
      return pair.unexpected ? code(ExitStatus::kFailed)
                             : code(measuringStatus(pair.acquired.refusal().kind));
    }
    // From the program's start to the pair's grab.
    const long long elapsedMs =
        static_cast<long long>(millisecondsBetween(start, pair.frame.grabbed));
    PairParts parts(pair.frame, calibration);
    std::vector<std::optional<ObjectRegion>> regions;
    std::vector<TurnReport> reports =
        measureObjects(parts, calibration, params, options.turn, states, &regions);
    for (TurnReport& report : reports) {
      report.frame = turn;
      report.elapsedMs = elapsedMs;
      report.latencyMs = millisecondsBetween(pair.frame.grabbed, std::chrono::steady_clock::now());
      const std::string tail = options.finderLines() && !options.json ? colorLineFinderTail() : "";
      if (!printLine(options.json ? jsonLine(report) : csvLine(report) + tail)) {
        return code(ExitStatus::kWriteFailed);
      }
    }
    std::vector<FinderReport> found;
    if (options.markers) {
      found = measureMarkers(parts, calibration, params, *options.markers);
    }
    for (TrackedBox& box : boxes) {
      found.push_back(followBox(parts, calibration, params, options.turn.fullFrame, box));
    }
    for (Detections& detector : detectors) {
      for (FinderReport& report :
           findAndFollow(parts, calibration, params, options.turn.fullFrame, detector)) {
        found.push_back(report);
      }
    }
    for (FinderReport& report : found) {
      report.frame = turn;
      report.elapsedMs = elapsedMs;
      report.latencyMs = millisecondsBetween(pair.frame.grabbed, std::chrono::steady_clock::now());
      // Without a finder option the header has only the colour fields: a box dragged in the
      // window is then shown and described in the status bar but not printed.
      if (options.finderLines() &&
          !printLine(options.json ? finderJsonLine(report) : finderCsvLine(report))) {
        return code(ExitStatus::kWriteFailed);
      }
    }
    if (!options.noWindow) {
      cv::Mat view = parts.leftForView();
      std::string status;
      for (std::size_t k = 0; k < reports.size(); ++k) {
        drawObject(view, regions[k] ? &*regions[k] : nullptr, reports[k], static_cast<int>(k));
        status += (k == 0 ? "" : " | ") + statusText(reports[k], options.turn.minArea);
      }
      for (const FinderReport& report : found) {
        drawFinder(view, report);
        status += (status.empty() ? "" : " | ") + finderStatusText(report);
      }
      for (const Detections& detector : detectors) {
        status += (status.empty() ? "" : " | ") + detectorText(detector);
      }
      cv::imshow(kWindow, view);
      showStatus({kWindow}, status);
      if (cv::waitKey(kKeyWaitMs) == kEscKey) {
        return 0;
      }
      for (const cv::Rect& box : drags.done) {
        TrackedBox dragged =
            trackedBox("box", "box" + std::to_string(boxes.size() + 1), box, imageSize);
        // A drag that ran off the image keeps only its part inside, if that is still a box.
        if (dragged.box.width >= kLeastTrackPx && dragged.box.height >= kLeastTrackPx) {
          boxes.push_back(dragged);
        }
      }
      drags.done.clear();
    }
  }
  return 0;
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    const auto start = std::chrono::steady_clock::now();
    CLI::App app{
        "objectdepth: la distancia y el tamano de los objetos de los colores "
        "configurados en cada turno, sin clic",
        "objectdepth"};
    describeCommandLine(app, kFooter);
    Options options;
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
    app.add_option("--frames", options.frames,
                   "termina con estado 0 tras N turnos (sin la opcion: hasta Esc o el fin de las "
                   "camaras)")
        ->check(wholeNumberBetween(1, 1000000000));
    app.add_flag("--full-frame", options.turn.fullFrame,
                 "rectifica y busca en la imagen entera en cada turno y la empareja entera cuando "
                 "hay objeto (sin la opcion: sigue al objeto en una ventana alrededor de donde "
                 "estaba y solo rectifica y empareja esa ventana)");
    app.add_option("--search-every", options.turn.searchEvery,
                   "K: busca el objeto en la imagen entera al menos cada K turnos, para tomar una "
                   "region mayor de su color que aparezca en otro sitio; tambien la busca entera "
                   "en cuanto lo pierde")
        ->check(wholeNumberBetween(1, 1000000))
        ->type_name("K")
        ->capture_default_str();
    std::string markerDictionaryName;
    CLI::Option* markers =
        app.add_option("--markers", markerDictionaryName,
                       "mide en cada turno los marcadores impresos de ese diccionario (4X4_50, "
                       "6X6_250, ARUCO_ORIGINAL, APRILTAG_36h11...) por sus esquinas en las dos "
                       "imagenes: centro, lado y giro, objeto marker<ID>; sin --color no busca "
                       "colores")
            ->type_name("DICCIONARIO");
    double markerSide = 0;
    CLI::Option* markerSize =
        app.add_option("--marker-size", markerSide,
                       "con --markers: lado verdadero del cuadrado negro de los marcadores en mm; "
                       "la linea da en scale_pct cuanto difiere el medido (una comprobacion de la "
                       "escala de la calibracion) y la barra de estado avisa por encima del 2 %")
            ->check(CLI::Range(1.0, 10000.0))
            ->type_name("MM");
    std::vector<std::string> trackTexts;
    app.add_option("--track", trackTexts,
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
    CLI::Option* colors = app.get_option("--color");
    app.add_flag("--json", options.json,
                 "un objeto JSON por linea con los campos de la linea CSV, sin cabecera");
    app.add_flag("--no-window", options.noWindow,
                 "sin ventana ni espera de tecla; funciona sin pantalla");
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }
    if (markerSize->count() > 0 && markers->count() == 0) {
      std::cout << "ERROR en la opcion --marker-size: solo se usa con --markers" << std::endl;
      return code(ExitStatus::kUsage);
    }
    if (markers->count() > 0) {
      const Result<int> dictionary = markerDictionary(markerDictionaryName);
      if (!dictionary) {
        std::cout << "ERROR en la opcion --markers: " << dictionary.refusal().line << std::endl;
        return code(ExitStatus::kUsage);
      }
      options.markers = MarkerSettings{dictionary.value(), std::nullopt, options.turn.fullFrame};
      if (markerSize->count() > 0) {
        options.markers->sideMm = markerSide;
      }
    }
    for (const std::string& text : trackTexts) {
      options.tracks.push_back(*readTrackBox(text));
    }
    if (options.finderLines() && colors->count() == 0) {
      options.colorFiles.clear();
    }
    if (const std::string fault = objectNamesFault(options.colorFiles); !fault.empty()) {
      std::cout << "ERROR en --color: " << fault << std::endl;
      return code(ExitStatus::kUsage);
    }

    StereoCalibration calibration;
    StereoParams params;
    const std::optional<std::vector<ObjectSpec>> objects =
        loadStartingFiles(options, calibration, params);
    if (!objects) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    // OpenCV 4.6's 3WAY matcher aborted the process (an allocation failing inside its parallel
    // loop, which cannot be caught) on a 61x122 window at the image's left border; on the whole
    // frame it runs, so in 3WAY every turn matches the whole frame.
    const cv::Rect image(cv::Point(0, 0), calibration.map_l1.size());
    for (const cv::Rect& box : options.tracks) {
      if ((box & image) != box) {
        std::cout << "ERROR en la opcion --track: el recuadro " << box.x << "," << box.y << ","
                  << box.width << "," << box.height << " se sale de la imagen de " << image.width
                  << "x" << image.height << " px; se acepta uno dentro de ella" << std::endl;
        return code(ExitStatus::kUsage);
      }
    }
    if (params.mode == cv::StereoSGBM::MODE_SGBM_3WAY) {
      options.turn.fullFrame = true;
      if (options.markers) {
        options.markers->fullFrame = true;
      }
    }
    if (!options.noWindow) {
      const Checked display =
          checkDisplay("objectdepth", "use --no-window para medir sin ventanas");
      if (!display) {
        return measuringRefusal(display.refusal());
      }
    }
    StereoRig rig;
    if (!openRig(rig, 0, 1)) {
      return code(ExitStatus::kMeasuringFileRefused);
    }
    // With a core to spare, the two cameras are grabbed and decoded at once on the feed's
    // thread and one more. On two cores, busy with the turn's bands, that made lines slower.
    rig.setConcurrentCameras(usableCores() > 2);
    std::vector<ObjectState> states = initialStates(*objects, options.turn.smooth);
    std::vector<Detections> detectors;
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
    if (!options.noWindow) {
      cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
    }
    // A closed standard output is refused before the pair feed starts: reading a frame
    // duplicates standard error onto the lowest free descriptor, which would then take the
    // lines (see camera_source.cpp).
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
      outputFailure = errno;
      return reportOutputFailure();
    }
    std::string header = csvHeader();
    for (const std::string& name :
         options.finderLines() ? finderFieldNames() : std::vector<std::string>()) {
      header += "," + name;
    }
    if (!options.json && !printLine(header)) {
      return reportOutputFailure();
    }
    // The pair feed has stopped when runTurns returns.
    const int status = runTurns(options, start, rig, calibration, params, states, detectors);
    rig.release();
    return status == code(ExitStatus::kWriteFailed) ? reportOutputFailure() : status;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
