// stereoprobe: what cameras the machine has and whether the rig runs as ../Data/Camaras.yml asks.
//
// Without options it lists the video devices with their stable paths and the formats, sizes and
// frame rates each offers. --write RUTA writes a checked cameras file for a device pair or a
// side-by-side device and a mode. --test N opens the rig from the cameras file, takes N pairs and
// reports pairs per second, the skew between the two grabs, late and lost frames, and whether
// every device runs in the asked mode.

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "stereo/base/exit_status.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereoprobe/pacing.hpp"
#include "stereoprobe/video_devices.hpp"

namespace stereo {

namespace {

// kFooter tells the user this status as 5, so the two must change together.
constexpr int kModeNotTakenStatus = verdictCode(0);

const char* const kFooter =
    "Sin opciones: lista los dispositivos de video (/dev/video*), sus rutas estables\n"
    "(/dev/v4l/by-id, /dev/v4l/by-path: no cambian al reiniciar) y los formatos, tamanos y\n"
    "velocidades que ofrece cada uno.\n"
    "--write RUTA con --devices A B (dos camaras) o --side-by-side D (una con las dos imagenes)\n"
    "escribe un fichero de camaras comprobado; los programas leen ../Data/Camaras.yml.\n"
    "--test N abre las camaras como lo hacen los programas (fichero de camaras --cameras y\n"
    "variables STEREO_CAMERA_0, STEREO_CAMERA_1, STEREO_CAMERA_SBS), toma N pares e informa de\n"
    "pares/s, desfase entre las dos capturas, pares tarde e imagenes perdidas, y de si cada\n"
    "dispositivo da el modo pedido.\n"
    "Estados de salida: 0 hecho; 1 ninguna camara, una camara sin imagen o fallo inesperado;\n"
    "2 linea de ordenes no valida; 3 fichero de camaras que no se puede usar; 4 no se pudo\n"
    "escribir; 5 un dispositivo no da el modo pedido (--write, --test).";

// The defaults double as "not given": an empty write and a test of 0 make runProbe fall through to
// the listing, and -1 marks a manual setting left out, since 0 is a value the user may ask for.
struct Options {
  std::string devRoot = "/dev";
  std::string write;
  std::vector<std::string> devices;
  std::string sideBySide;
  bool swapped = false;
  bool upright = false;
  CameraMode mode;
  double exposure = -1;
  double gain = -1;
  double whiteBalance = -1;
  double focus = -1;
  int test = 0;
  std::string camerasPath = kCamerasFile;
};

// The parser is bound to the fields of options by reference, so options must outlive the parsing,
// and a field whose option is absent keeps its default.
void declareOptions(CLI::App& app, Options& options) {
  describeCommandLine(app, kFooter);
  app.add_option("--dev", options.devRoot, "carpeta de los dispositivos")
      ->type_name("CARPETA")
      ->capture_default_str();
  auto* write =
      app.add_option("--write", options.write, "escribe un fichero de camaras")->type_name("RUTA");
  auto* devices =
      app.add_option("--devices", options.devices,
                     "dos camaras: la del dispositivo 0 (izquierda) y la del 1 (derecha); "
                     "indice, /dev/videoN o ruta estable")
          ->expected(2)
          ->type_name("A B");
  auto* sideBySide = app.add_option("--side-by-side", options.sideBySide,
                                    "un dispositivo con las dos imagenes lado a lado")
                         ->type_name("D");
  // A rig is either two devices or one that delivers both halves, and camerasFromOptions relies on
  // not receiving both.
  devices->excludes(sideBySide);
  app.add_flag("--swapped", options.swapped,
               "lado a lado: la mitad izquierda es la camara derecha");
  app.add_flag("--upright", options.upright,
               "la camara derecha no esta montada del reves (lo normal lado a lado)");
  app.add_option("--fourcc", options.mode.fourcc, "formato: " + knownFourccs());
  app.add_option("--width", options.mode.width,
                 "ancho de la imagen del dispositivo (lado a lado: las dos mitades)")
      ->check(wholeNumberBetween(1, 16384));
  app.add_option("--height", options.mode.height, "alto")->check(wholeNumberBetween(1, 16384));
  app.add_option("--fps", options.mode.fps, "imagenes por segundo")->check(numberBetween(0, 1000));
  app.add_option("--exposure", options.exposure, "exposicion manual")->check(numberAtLeast(0));
  app.add_option("--gain", options.gain, "ganancia manual")->check(numberAtLeast(0));
  app.add_option("--white-balance", options.whiteBalance, "balance de blancos manual (K)")
      ->check(numberAtLeast(0));
  app.add_option("--focus", options.focus, "enfoque manual")->check(numberAtLeast(0));
  // Two pairs are the fewest that have an interval between them to measure.
  auto* test = app.add_option("--test", options.test, "toma N pares y mide el ritmo")
                   ->type_name("N")
                   ->check(wholeNumberBetween(2, 100000));
  app.add_option("--cameras", options.camerasPath, "fichero de camaras que usa --test")
      ->type_name("RUTA")
      ->capture_default_str();
  // Writing and testing are separate runs. The device options are refused without --write because
  // the other modes would ignore them. The reverse, --write without devices, is left to
  // camerasFromOptions, since either of two options satisfies it.
  write->excludes(test);
  devices->needs(write);
  sideBySide->needs(write);
}

// Finding the nodes and describing them are two steps: describeNodes fills the entries in place,
// so it has to run before deviceLines reads them. An empty list ends with a failure status, so a
// script can tell that no camera is present.
int listDevices(const Options& options) {
  std::vector<VideoDevice> devices = findVideoNodes(options.devRoot);
  if (devices.empty()) {
    std::cout << "stereoprobe: no hay ninguna camara (ningun " << options.devRoot
              << "/video*): compruebe el cable USB, que el sistema la ve (lsusb, dmesg) y que el "
                 "modulo uvcvideo esta cargado"
              << std::endl;
    return code(ExitStatus::kFailed);
  }
  describeNodes(devices);
  for (const VideoDevice& device : devices) {
    for (const std::string& line : deviceLines(device)) {
      std::cout << line << std::endl;
    }
  }
  return 0;
}

// The cameras file that --write describes: its devices, layout and mode, the manual settings
// given (a negative value leaves the setting automatic). Nothing when --write has no devices.
std::optional<CamerasFile> camerasFromOptions(const Options& options) {
  CamerasFile cameras;
  // Nothing has been loaded here; the structure is marked present by hand because it stands for
  // the file about to be written.
  cameras.present = true;
  cameras.path = options.write;
  if (!options.sideBySide.empty()) {
    cameras.layout = CamerasFile::Layout::kSideBySide;
    cameras.devices[0] = options.sideBySide;
    cameras.devices[1].clear();
  } else if (options.devices.size() == 2) {
    cameras.devices[0] = options.devices[0];
    cameras.devices[1] = options.devices[1];
  } else {
    return std::nullopt;
  }
  cameras.swapped = options.swapped;
  // The file records the opposite of the flag: without --upright the right camera is taken as
  // mounted upside down, in the side-by-side layout too.
  cameras.rightUpsideDown = !options.upright;
  cameras.mode = options.mode;
  // Pairs each option with the address of its field in the local cameras, so the loop below writes
  // straight into the mode. --gain 0 stores 0, while the default -1 leaves the field untouched.
  const std::pair<double, std::optional<double>*> manual[] = {
      {options.exposure, &cameras.mode.exposure},
      {options.gain, &cameras.mode.gain},
      {options.whiteBalance, &cameras.mode.whiteBalance},
      {options.focus, &cameras.mode.focus}};
  for (const auto& [value, target] : manual) {
    if (value >= 0) {
      *target = value;
    }
  }
  return cameras;
}

// Every device that answers must offer the mode; one that cannot be opened now is only named.
// The status to end with when a device refuses the mode, after its line; otherwise nothing.
std::optional<int> checkDevicesOfferMode(const CamerasFile& cameras, const std::string& devRoot) {
  // The side-by-side layout has only devices[0]; camerasFromOptions cleared the other entry.
  const int count = cameras.layout == CamerasFile::Layout::kSideBySide ? 1 : 2;
  for (int i = 0; i < count; ++i) {
    const std::string& name = cameras.devices[i];
    VideoDevice device;
    // A name made only of digits is an index: "2" under /dev becomes /dev/video2. Anything else,
    // such as a /dev/v4l/by-id path, is used as it stands.
    device.path = name.find_first_not_of("0123456789") == std::string::npos
                      ? devRoot + "/video" + name
                      : name;
    // describeNodes works on a list, so the single device is wrapped in one and read back from
    // there.
    std::vector<VideoDevice> one{device};
    describeNodes(one);
    // No formats means there is nothing to compare the mode with. That is a warning and not a
    // refusal, so a cameras file can be prepared while a camera is unplugged or busy.
    if (one[0].formats.empty()) {
      std::cout << "AVISO: no se pudo comprobar " << device.path << " (" << one[0].card
                << "); se escribe sin comprobar su modo" << std::endl;
      continue;
    }
    // The first device that refuses ends the check, so a second one is not queried after it.
    if (const std::string refusal = modeRefusal(one[0], cameras.mode); !refusal.empty()) {
      std::cout << "ERROR en --write: " << refusal << std::endl;
      return kModeNotTakenStatus;
    }
  }
  return std::nullopt;
}

// The checks run from the cheapest to the one that queries the devices, and all of them come
// before the write, so a refused request leaves an existing file at that path as it was. The
// status tells the cases apart: usage for a missing or faulty description, kModeNotTakenStatus for
// a refused mode, kWriteFailed for the file itself.
int writeCamerasFile(const Options& options) {
  const std::optional<CamerasFile> cameras = camerasFromOptions(options);
  if (!cameras) {
    std::cout << "ERROR en --write: falta --devices A B o --side-by-side D" << std::endl;
    return kUsageStatus;
  }
  if (const std::string fault = camerasFault(*cameras); !fault.empty()) {
    std::cout << "ERROR en --write " << options.write << ": " << fault << std::endl;
    return kUsageStatus;
  }
  if (const auto status = checkDevicesOfferMode(*cameras, options.devRoot)) {
    return *status;
  }
  if (const std::string failure = writeFileSafely(options.write, camerasFileText(*cameras));
      !failure.empty()) {
    std::cout << "ERROR al escribir " << options.write << ": " << failure << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  // Reads the new file back through loadCamerasFile. A file that was written but does not load
  // counts as a failed write, so the message of success below is printed only for one that loads.
  CamerasFile written;
  if (!passed(loadCamerasFile(written, options.write))) {
    return code(ExitStatus::kWriteFailed);
  }
  const bool sideBySide = cameras->layout == CamerasFile::Layout::kSideBySide;
  std::cout << "Escrito " << options.write
            << (sideBySide ? " (un dispositivo lado a lado)" : " (dos dispositivos)") << std::endl;
  return code(ExitStatus::kDone);
}

double msSince(std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point moment) {
  return std::chrono::duration<double, std::milli>(moment - start).count();
}

// Takes the pairs first and reports afterwards, so that printing the figures does not disturb the
// pace being measured. Only the grab times are kept for each pair; the images are overwritten by
// the next one. A missing image ends the test at once, without pacing figures.
int testRig(const Options& options) {
  StereoRig rig;
  if (!openRig(rig, 0, 1, options.camerasPath)) {
    return code(ExitStatus::kInputRefused);
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<PairTimes> times;
  cv::Mat left;
  cv::Mat right;
  while (static_cast<int>(times.size()) < options.test) {
    std::chrono::steady_clock::time_point leftGrabbed;
    std::chrono::steady_clock::time_point rightGrabbed;
    if (!rig.takePair(left, right, &leftGrabbed, &rightGrabbed)) {
      printRefusal(rig.noImageRefusal());
      std::cout << "stereoprobe: solo " << times.size() << " de " << options.test << " pares"
                << std::endl;
      // Fewer pairs than asked for fail the test, whether or not the cameras ever delivered.
      return code(ExitStatus::kFailed);
    }
    // Both grabs are measured from the same start, so their difference is the skew: 100.0 and
    // 103.5 ms are 3.5 ms apart. A separate origin for each camera would hide it.
    times.push_back({msSince(start, leftGrabbed), msSince(start, rightGrabbed)});
  }
  // The devices are given back before the report, which still reads cameras() and readBacks();
  // release has to leave those two in place.
  rig.release();
  // 0 stands for no asked rate when there is no cameras file to take one from.
  const double fps = rig.cameras().present ? rig.cameras().mode.fps : 0;
  for (const std::string& line : pacingLines(measurePacing(times, fps))) {
    std::cout << line << std::endl;
  }
  // left still holds the last pair's image. The option's minimum of 2 guarantees that at least one
  // was taken.
  std::cout << "imagenes de " << left.cols << "x" << left.rows << " por camara" << std::endl;
  // Without read-backs there is no verdict to give on the mode, so the test ends with 0 once the
  // pairs have been taken.
  if (rig.readBacks().empty()) {
    std::cout << "modo pedido: sin comprobar (sin fichero de camaras, o grabaciones)" << std::endl;
    return 0;
  }
  bool taken = true;
  for (const ModeReadBack& readBack : rig.readBacks()) {
    // One device that missed its mode settles the verdict; later ones cannot turn it back to true.
    taken = taken && readBack.modeTaken();
  }
  std::cout << "modo pedido: " << (taken ? "si, en todos los dispositivos" : "no (ver arriba)")
            << std::endl;
  return taken ? 0 : kModeNotTakenStatus;
}

// Listing is what remains when neither of the other two modes was asked for. The order of the
// first two tests does not matter, because declareOptions makes them exclude each other.
int runProbe(const Options& options) {
  if (!options.write.empty()) {
    return writeCamerasFile(options);
  }
  if (options.test > 0) {
    return testRig(options);
  }
  return listDevices(options);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

// Hands the option declarations and runProbe to the start-up code the tools share; the status that
// comes back is the exit code of the process.
int main(int argc, char** argv) {
  const ToolUsage usage{
      "stereoprobe: las camaras de la maquina, un fichero de camaras comprobado y una prueba "
      "del ritmo del par",
      "stereoprobe", std::string()};
  return runToolCommandLine<Options>(argc, argv, usage, declareOptions, runProbe);
}
