// stereorecord: records the two cameras of the rig in step, as image sequences that every program
// replays through STEREO_CAMERA_0 and STEREO_CAMERA_1.
//
// The window "Grabacion" shows both images upright, side by side, with the grab rate and the time
// between the two grabs in its status bar; r starts and stops continuous recording, Space saves
// the pair on screen, Esc ends. --no-window records from the start without a display. The pairs
// go to DIR exactly as the cameras delivered them (see recording_folder.hpp) through worker
// threads (see pair_writer.hpp). At the end it prints the pairs written and dropped and the
// command that replays them.
//
// Exit status: 0 done (Esc, --frames reached, cameras stopped, Ctrl-C); 1 no display for the
// window, or an unexpected failure; 2 unusable command line; 3 DIR refused; 4 a file could not be
// written (what was written before stays complete).

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <opencv2/highgui.hpp>

#include "stereo/base/exit_status.hpp"
#include "stereo/base/shell_quote.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/ui/display_check.hpp"
#include "stereo/ui/status_bar.hpp"
#include "stereo/ui/window_layout.hpp"
#include "stereorecord/pair_writer.hpp"
#include "stereorecord/preview.hpp"
#include "stereorecord/recording_folder.hpp"
#include "stereorecord/timed_capture.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

const char* const kWindow = "Grabacion";
constexpr int kEscKey = 27;
constexpr int kSpaceKey = 32;
// The status bar is redrawn a few times a second: any faster and its figures cannot be read.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
// ../Data/Camaras.yml cannot be used.

const char* const kFooter =
    "Ficheros escritos en DIR (nunca se sobrescribe nada):\n"
    "  left_%04d.png, right_%04d.png  los pares tal como los dan las camaras (la derecha boca\n"
    "                                 abajo), numerados desde 0 sin huecos: un par perdido no\n"
    "                                 deja hueco\n"
    "  frames.csv                     index,t_left_ms,t_right_ms,skew_ms: cuando volvio cada\n"
    "                                 captura, en ms desde el inicio de la sesion; solo lista\n"
    "                                 pares ya escritos\n"
    "Camaras: dispositivo 0 izquierda, 1 derecha, 640x480, o lo que diga ../Data/Camaras.yml (un\n"
    "dispositivo lado a lado se graba como pares); STEREO_CAMERA_0/1, STEREO_CAMERA_SBS y\n"
    "STEREO_CAMERA_LOOP=1 ponen grabaciones en su lugar (para volver a grabar o recortar una).\n"
    "Para reproducir: STEREO_CAMERA_0=DIR/left_%04d.png STEREO_CAMERA_1=DIR/right_%04d.png "
    "PROGRAMA\n"
    "(maskdepth toma el dispositivo 1 como camara izquierda: para el, al reves)\n"
    "Teclas en la ventana \"Grabacion\": r graba/para, Espacio guarda el par que se ve, Esc "
    "termina.\n"
    "Sin ventana graba desde el principio; Ctrl-C, SIGTERM o SIGHUP (sesion cerrada) terminan\n"
    "como Esc. Una sola sesion graba en DIR a la vez. Con --append, las imagenes que frames.csv\n"
    "no lista (de una sesion que no termino) se apartan a DIR/sin_listar_K.\n"
    "Estados de salida: 0 terminado (Esc, --frames, camaras paradas tras dar pares, Ctrl-C); 1 "
    "sin\n"
    "pantalla para la ventana, una camara que no dio ninguna imagen o fallo inesperado; 2 linea\n"
    "de ordenes no valida; 3 carpeta rechazada (tiene ficheros, no es una carpeta, otra sesion\n"
    "graba en ella o su grabacion no se puede continuar) o ../Data/Camaras.yml que no se puede\n"
    "usar; 4 no se pudo escribir\n"
    "(carpeta o disco): lo escrito antes queda completo.";

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal or SSH session closed) end the session as Esc does,
// so that what is queued gets written; a second one ends the program at once.
void stopOnTerminationSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

struct Options {
  std::string folder;
  int frames = 0;
  bool noWindow = false;
  bool append = false;
  double rate = 0;
  int queue = 16;
  // A writer spends a good part of each image waiting for the flush to disk, so more writers
  // than cores keep the queue short: recording a replay as fast as it goes, two writers kept the
  // 16-pair queue full while four kept it under 8.
  int writers = 4;
};

void declareOptions(CLI::App& app, Options& options) {
  describeCommandLine(app, kFooter);
  app.add_option(
         "DIR", options.folder,
         "carpeta de la grabacion; se crea si no existe y debe estar vacia (salvo con --append)")
      ->required()
      ->type_name("CARPETA")
      ->check(CLI::Validator(
          [](std::string& value) {
            return value.empty() ? std::string("falta el nombre de la carpeta") : std::string();
          },
          ""));
  app.add_option("--frames", options.frames,
                 "termina tras escribir N pares (0: sin limite; con ventana, tras N pares "
                 "grabados con r o Espacio)")
      ->type_name("N")
      ->check(wholeNumberBetween(0, 100000000))
      ->capture_default_str();
  app.add_flag("--no-window", options.noWindow,
               "sin ventana ni pantalla: graba desde el principio hasta --frames, el fin de las "
               "camaras o Ctrl-C");
  app.add_flag("--append", options.append,
               "continua la grabacion que ya hay en DIR: numera tras el par mas alto y anade "
               "filas a frames.csv");
  app.add_option("--rate", options.rate,
                 "pares por segundo que se graban como mucho (0: todos los capturados); una "
                 "grabacion reproducida se lee a este ritmo, como una camara")
      ->type_name("PARES/S")
      ->check(zeroOrNumberBetween(0.001, 1000))
      ->capture_default_str();
  app.add_option("--queue", options.queue,
                 "pares que pueden esperar a escribirse; con la cola llena un par se pierde "
                 "(y se cuenta)")
      ->type_name("N")
      ->check(wholeNumberBetween(1, 1000))
      ->capture_default_str();
  app.add_option("--writers", options.writers, "hilos que codifican y escriben las imagenes")
      ->type_name("N")
      ->check(wholeNumberBetween(1, 8))
      ->capture_default_str();
}

// Where the programs are: stereorecord lands beside them in build/bin.
fs::path programFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// The command that replays the recording in program; swapped: the left images as device 1 (for
// maskdepth, whose left camera is device 1).
std::string replayCommand(const std::string& folder, const char* program = "clickdepth",
                          bool swapped = false) {
  const fs::path absolute = fs::absolute(folder).lexically_normal();
  const auto sequence = [&](const char* side) {
    return shellQuoted((absolute / (std::string(side) + "_%04d.png")).string());
  };
  const std::string left = std::string(swapped ? "STEREO_CAMERA_1=" : "STEREO_CAMERA_0=");
  const std::string right = std::string(swapped ? " STEREO_CAMERA_0=" : " STEREO_CAMERA_1=");
  return left + sequence("left") + right + sequence("right") + " " +
         shellQuoted((programFolder() / program).string());
}

void printSummary(const Options& options, const WritingSummary& summary, double seconds) {
  char timing[160];
  std::snprintf(timing, sizeof(timing), "; %.2f s, %.2f pares/s; cola maxima %d de %d", seconds,
                seconds > 0 ? summary.written / seconds : 0.0, summary.largestQueue, options.queue);
  std::string written = std::to_string(summary.written) + " pares escritos en " + options.folder;
  if (summary.written > 0) {
    written += " (" + fs::path(framePath("", "left", summary.firstIndex)).filename().string() +
               " a " +
               fs::path(framePath("", "left", summary.firstIndex + summary.written - 1))
                   .filename()
                   .string() +
               ")";
  }
  std::cout << "stereorecord: " << written << ", " << summary.dropped
            << " perdidos por no dar abasto la escritura";
  if (summary.discarded > 0) {
    std::cout << ", " << summary.discarded << " sin escribir por el error";
  }
  std::cout << (summary.written > 0 ? timing : "") << std::endl;
  if (summary.firstIndex + summary.written > 0) {
    std::cout << "Para reproducirla en maskdepth (su camara izquierda es el dispositivo 1): "
              << replayCommand(options.folder, "maskdepth", true) << "\n"
              << "Para reproducirla: " << replayCommand(options.folder) << std::endl;
  }
}

// Looks at DIR and creates it when missing. Returns the status to end with, printing why, or
// nothing when the folder can be held.
std::optional<int> claimFolder(const Options& options) {
  const FolderCheck folder = checkRecordingFolder(options.folder, options.append);
  if (folder.status != 0) {
    std::cout << folder.message << std::endl;
    return folder.status;
  }
  if (const std::string problem = createRecordingFolder(options.folder); !problem.empty()) {
    std::cout << problem << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  return std::nullopt;
}

// Under the hold: looks at DIR again (another session may have written before the hold was
// taken) and prepares it. Returns the status to end with, printing why, or nothing with start
// set to where the session begins.
std::optional<int> prepareHeldFolder(const Options& options, RecordingStart& start) {
  const FolderCheck folder = checkRecordingFolder(options.folder, options.append);
  if (folder.status != 0) {
    std::cout << folder.message << std::endl;
    return folder.status;
  }
  std::string setAside;
  const std::string problem = prepareRecordingFolder(options.folder, folder.start, setAside);
  if (!setAside.empty()) {
    std::cout << setAside << std::endl;
  }
  if (!problem.empty()) {
    std::cout << problem << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  start = folder.start;
  return std::nullopt;
}

// One recording session: what its loop reads and what it counts.
struct Session {
  Session(const Options& options, StereoRig& rig, PairWriter& writer, RecordingPace& pace,
          SessionClock::time_point start)
      : options(options), rig(rig), writer(writer), pace(pace), start(start) {}
  const Options& options;
  StereoRig& rig;
  PairWriter& writer;
  RecordingPace& pace;
  SessionClock::time_point start;
  bool windowed = false;
  // A replay has no clock to fall behind: unless it is paced like a camera, it waits for the
  // writers instead of losing pairs, so that a recording can be recorded again frame by frame.
  bool replay = false;
  bool waitForRoom = false;
  bool recording = false;
  int taken = 0;
  std::optional<SessionClock::time_point> firstTaken;
  GrabRateMeter rateMeter;
  SessionClock::time_point statusShown{};
};

void offerPair(Session& session, const TimedPair& pair) {
  // The queued pair owns its pixels: a capture back-end may retrieve the next frame into the
  // buffer it handed out.
  TimedPair owned{pair.left.clone(), pair.right.clone(), pair.leftMs, pair.rightMs};
  if (session.writer.offer(std::move(owned), session.waitForRoom) == PairWriter::Offer::kQueued) {
    ++session.taken;
    if (!session.firstTaken) {
      session.firstTaken = SessionClock::now();
    }
  }
}

// Shows the pair and its status bar and acts on the key pressed. Returns false on Esc.
bool showPairAndReadKey(Session& session, const TimedPair& pair, SessionClock::time_point grabbed,
                        bool continuous) {
  cv::imshow(kWindow, uprightSideBySide(pair));
  if (grabbed - session.statusShown >= kStatusInterval) {
    showStatus({kWindow}, statusLine(session.recording, session.rateMeter.pairsPerSecond(),
                                     pair.rightMs - pair.leftMs, session.writer.progress(),
                                     session.options.queue));
    session.statusShown = grabbed;
  }
  const int key = cv::waitKey(1) & 0xff;
  if (key == kEscKey) {
    return false;
  }
  if (key == 'r' || key == 'R') {
    session.recording = !session.recording;
    session.pace.restart();
    std::cout << (session.recording ? "Grabando en " + session.options.folder
                                    : std::string("En pausa"))
              << std::endl;
  } else if (key == kSpaceKey && !continuous) {
    offerPair(session, pair);
  }
  return true;
}

// Grabs and records until Esc, --frames, a stop signal, a write failure or the cameras' end.
// Returns 1 when a camera never delivered an image, else 0.
int recordUntilStopped(Session& session) {
  const Options& options = session.options;
  while (!stopRequested && !session.writer.progress().failed &&
         (options.frames == 0 || session.taken < options.frames)) {
    if (session.recording && session.replay) {
      session.pace.waitForTurn();
    }
    TimedPair pair;
    if (!grabTimedPair(session.rig, session.start, pair)) {
      return toolRefusal(session.rig.noImageRefusal());
    }
    const SessionClock::time_point grabbed = SessionClock::now();
    session.rateMeter.grabbed(grabbed);
    const bool continuous = session.recording && session.pace.take(grabbed);
    if (continuous) {
      offerPair(session, pair);
    }
    if (session.windowed && !showPairAndReadKey(session, pair, grabbed, continuous)) {
      break;
    }
  }
  return 0;
}

// Writes what is queued and prints the summary; returns the status to end with: camerasStatus,
// or kWriteFailed when a write failed.
int finishSession(Session& session, int camerasStatus) {
  const WritingSummary summary = session.writer.finish();
  const double seconds =
      session.firstTaken
          ? std::chrono::duration<double>(SessionClock::now() - *session.firstTaken).count()
          : 0;
  if (!summary.failure.empty()) {
    std::cout << summary.failure << std::endl;
  }
  printSummary(session.options, summary, seconds);
  return summary.failure.empty() ? camerasStatus : code(ExitStatus::kWriteFailed);
}

// Records into the prepared folder and reports what was written; returns the exit status.
int recordSession(const Options& options, const RecordingStart& start) {
  StereoRig rig;
  if (!openRig(rig, 0, 1)) {
    return code(ExitStatus::kInputRefused);
  }
  const SessionClock::time_point sessionStart = SessionClock::now();
  RecordingPace pace(options.rate);
  PairWriter writer(options.folder, start, options.queue, options.writers);
  Session session(options, rig, writer, pace, sessionStart);
  session.windowed = !options.noWindow;
  session.replay = rig.replaying();
  session.waitForRoom = session.replay && !pace.paced();
  session.recording = !session.windowed;
  if (session.windowed) {
    cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
    placeWindows({{kWindow, cv::Size(1280, 480)}});
    std::cout << "r: grabar / parar; Espacio: guardar el par que se ve; Esc: terminar" << std::endl;
  } else {
    std::cout << "Grabando en " << options.folder << std::endl;
  }
  // A camera that stalls, or a stop signal while a grab is under way, ends the session from the
  // rig's watch: the main thread is stuck in the grab, so the queued pairs are written and the
  // summary printed there.
  rig.endDuringGrab(&stopRequested, [&](int status) { return finishSession(session, status); });
  const int camerasStatus = recordUntilStopped(session);
  rig.release();
  const int status = finishSession(session, camerasStatus);
  if (session.windowed) {
    cv::destroyAllWindows();
  }
  return status;
}

// The session after the command line: the display, the folder claimed and held, the recording.
int runRecorder(const Options& options) {
  if (!options.noWindow) {
    const Checked display =
        checkDisplay("stereorecord", "use --no-window --frames N para grabar sin ventana");
    if (!display) {
      return toolRefusal(display.refusal());
    }
  }
  if (const auto status = claimFolder(options)) {
    return *status;
  }
  // Held to the end of the session: every write of it happens under it.
  const FolderLock lock(options.folder);
  if (!lock.message().empty()) {
    std::cout << lock.message() << std::endl;
  }
  if (lock.status() != 0) {
    return lock.status();
  }
  RecordingStart start;
  if (const auto status = prepareHeldFolder(options, start)) {
    return *status;
  }
  stopOnTerminationSignals();
  return recordSession(options, start);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  const ToolUsage usage{
      "Graba las dos camaras a la vez, como secuencias de imagenes que cualquier programa "
      "reproduce",
      "stereorecord", std::string()};
  return runToolCommandLine<Options>(argc, argv, usage, declareOptions, runRecorder);
}
