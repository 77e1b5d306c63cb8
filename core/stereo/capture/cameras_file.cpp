/*
 * Turns a cameras file into a CamerasFile, checks the values and writes them back as text.
 * loadCamerasFile resets the struct, then readKeys fills it key by key, and camerasFault judges
 * the finished values for range and consistency. Faults travel as strings, where an empty one
 * means no fault, and the first one found ends the work; loadCamerasFile wraps it in a Refusal
 * that names the path. The layout has to be read before the other keys, because it decides which
 * device keys are allowed, the default width and whether swapped may be set. camerasFault needs no
 * file, so it can also check values before camerasFileText writes them.
 */
#include "stereo/capture/cameras_file.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

// The optional manual settings of a mode (CameraMode, or const CameraMode) with their keys, in
// the file's order.
template <typename Mode>
auto manualSettings(Mode& mode) {
  // The array holds pointers into mode, so it must not outlive it. decltype gives pointers to
  // const for a const CameraMode, which lets the same table serve readNumbers, which writes, and
  // camerasFault and camerasFileText, which read. A setting added here also needs its key in
  // kKeys, or unknownKey refuses it.
  return std::array<std::pair<const char*, decltype(&mode.exposure)>, 4>{
      {{"exposure", &mode.exposure},
       {"gain", &mode.gain},
       {"white_balance", &mode.whiteBalance},
       {"focus", &mode.focus}}};
}

// Each code must have four characters: setMode in camera_source.cpp indexes f[0] to f[3] of any
// fourcc that is not empty, and camerasFault lets no other code through.
const char* const kFourccs[] = {"MJPG", "YUYV", "YUY2", "UYVY", "H264", "GREY", "NV12", "BGR3"};

// The keys unknownKey accepts, in the order its message lists them. A reader for a new key has no
// effect until the key is here, since the file is refused first.
const char* const kKeys[] = {"layout",
                             "device",
                             "device_0",
                             "device_1",
                             "swapped",
                             "fourcc",
                             "width",
                             "height",
                             "fps",
                             "exposure",
                             "gain",
                             "white_balance",
                             "focus",
                             "right_upside_down",
                             "first_image_seconds"};

std::string keyList() {
  std::string list;
  for (const char* key : kKeys) {
    list += (list.empty() ? "" : ", ") + std::string(key);
  }
  return list;
}

// Digits only and at most five of them, so 99999 is the largest index and std::stoi cannot
// overflow on it. isIndexName in camera_source.cpp applies the same test to choose between opening
// by index and by path; the two must stay alike.
bool isIndex(const std::string& text) {
  return !text.empty() && text.size() < 6 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "30fps" leaves end short of the text's
  // end and is refused. The finite test refuses "nan", "inf" and an overflow such as 1e999.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A device path must survive being written back between the file's quotes and name a device
// that can be opened: no control characters (NUL included), quotes or backslashes. "" when it
// has none; otherwise the fault, with each such byte shown as \xNN.
std::string deviceCharactersFault(const char* key, const std::string& device) {
  std::string shown;
  bool refused = false;
  for (const char c : device) {
    // Unsigned, because where char is signed the bytes of a UTF-8 letter are negative and would
    // pass for control characters below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      // The escape takes four characters and the NUL: a tab becomes \x09.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
      refused = true;
    } else {
      shown += c;
    }
  }
  return refused ? std::string(key) + " vale " + quoted(shown) +
                       " y no puede llevar caracteres de control, comillas ni barras invertidas; "
                       "se acepta un indice (0, 1, ...) o una ruta de /dev (/dev/video0, "
                       "/dev/v4l/by-id/...)"
                 : std::string();
}

// The fault of the first key the file has that a cameras file does not know, or "".
std::string unknownKey(const SettingsFile& file) {
  const cv::FileNode root = file.storage().root();
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string name = (*it).name();
    bool known = false;
    for (const char* key : kKeys) {
      known = known || name == key;
    }
    if (!known) {
      return "la clave " + name + " no se conoce; se aceptan " + keyList();
    }
  }
  return std::string();
}

std::string readLayout(CamerasFile& cameras, const SettingsFile& file) {
  // A missing key and "pair" both leave the layout that the fresh CamerasFile started with.
  const auto layout = file.text("layout");
  if (!layout || *layout == "pair") {
    return std::string();
  }
  if (*layout == "side_by_side") {
    cameras.layout = CamerasFile::Layout::kSideBySide;
    return std::string();
  }
  return "layout vale " + quoted(*layout) +
         " y debe ser pair (dos dispositivos) o side_by_side (un dispositivo con las dos "
         "imagenes lado a lado)";
}

// device_0 and device_1 for a pair, device side by side.
std::string readDevices(CamerasFile& cameras, const SettingsFile& file) {
  const bool sideBySide = cameras.layout == CamerasFile::Layout::kSideBySide;
  const std::pair<const char*, std::string*> devices[] = {{"device_0", &cameras.devices[0]},
                                                          {"device_1", &cameras.devices[1]},
                                                          {"device", &cameras.devices[0]}};
  for (const auto& [key, target] : devices) {
    // True when the key suits the layout. With pair, "device" gives false == true and is refused;
    // side by side, "device_0" gives true == false and is refused too. Hence "device" and
    // "device_0" can share devices[0] without one overwriting the other.
    const bool belongs = sideBySide == (std::string(key) == "device");
    const std::optional<std::string> value = file.text(key);
    if (!value) {
      continue;
    }
    if (!belongs) {
      return std::string(key) + " no vale con layout " + (sideBySide ? "side_by_side" : "pair") +
             (sideBySide ? ", que usa device" : ", que usa device_0 y device_1");
    }
    *target = *value;
  }
  // Drops the second device a fresh CamerasFile may hold, which has no meaning in this layout.
  if (sideBySide) {
    cameras.devices[1].clear();
  }
  return std::string();
}

// The whole numbers width and height (a side-by-side frame is 1280 wide unless the file says).
std::string readSize(CamerasFile& cameras, const SettingsFile& file) {
  const std::pair<const char*, int*> integers[] = {{"width", &cameras.mode.width},
                                                   {"height", &cameras.mode.height}};
  for (const auto& [key, target] : integers) {
    // Range is not checked here but in camerasFault; a state other than kInteger that
    // integerProblem lets through keeps the default.
    const IntegerSetting setting = file.integer(key);
    if (const std::string problem = integerProblem(key, setting); !problem.empty()) {
      return problem;
    }
    if (setting.state == IntegerSetting::State::kInteger) {
      *target = setting.value;
    }
  }
  // Tests whether the key was written, not its value, so an explicit width equal to the pair
  // default is kept.
  if (cameras.layout == CamerasFile::Layout::kSideBySide && !file.text("width")) {
    cameras.mode.width = 1280;
  }
  return std::string();
}

// The 0/1 switches swapped and right_upside_down.
std::string readSwitches(CamerasFile& cameras, const SettingsFile& file) {
  const std::pair<const char*, bool*> switches[] = {
      {"swapped", &cameras.swapped}, {"right_upside_down", &cameras.rightUpsideDown}};
  for (const auto& [key, target] : switches) {
    const IntegerSetting setting = file.integer(key);
    if (setting.state == IntegerSetting::State::kMissing) {
      continue;
    }
    // Stricter than a usual truth value: 2 or -1 is refused rather than taken as yes.
    if (setting.state != IntegerSetting::State::kInteger || setting.value < 0 ||
        setting.value > 1) {
      return std::string(key) + " vale " + quoted(setting.written) + " y debe ser 0 (no) o 1 (si)";
    }
    *target = setting.value == 1;
  }
  // "swapped: 0" passes with a pair; just the value 1 is refused there.
  if (cameras.swapped && cameras.layout != CamerasFile::Layout::kSideBySide) {
    return "swapped solo vale con layout side_by_side; con dos dispositivos cambie device_0 y "
           "device_1";
  }
  return std::string();
}

// Reads the key's number into target when the key is present.
std::string readNumber(const SettingsFile& file, const char* key, double& target) {
  if (const auto written = file.text(key)) {
    const auto value = parseNumber(*written);
    if (!value) {
      return std::string(key) + " vale " + quoted(*written) + " y debe ser un numero";
    }
    target = *value;
  }
  return std::string();
}

// fps, first_image_seconds and the optional manual settings.
std::string readNumbers(CamerasFile& cameras, const SettingsFile& file) {
  for (const auto& [key, target] :
       {std::pair<const char*, double*>{"fps", &cameras.mode.fps},
        std::pair<const char*, double*>{"first_image_seconds", &cameras.firstImageSeconds}}) {
    if (std::string fault = readNumber(file, key, *target); !fault.empty()) {
      return fault;
    }
  }
  for (const auto& [key, target] : manualSettings(cameras.mode)) {
    double value = 0;
    if (std::string fault = readNumber(file, key, value); !fault.empty()) {
      return fault;
    }
    // A missing key leaves value at 0, which looks like a written 0. Without this test every
    // absent setting would become a manual 0, and setMode would switch its automatic control off.
    if (file.text(key)) {
      *target = value;
    }
  }
  return std::string();
}

// Reads every key into the values, or returns the fault of the first key that cannot be read.
std::string readKeys(CamerasFile& cameras, const SettingsFile& file) {
  if (std::string fault = unknownKey(file); !fault.empty()) {
    return fault;
  }
  using Reader = std::string (*)(CamerasFile&, const SettingsFile&);
  // readLayout must stay first, since the other three consult cameras.layout.
  for (const Reader read : {readLayout, readDevices, readSize, readSwitches}) {
    if (std::string fault = read(cameras, file); !fault.empty()) {
      return fault;
    }
  }
  // Any text is taken here; camerasFault compares it with kFourccs.
  if (const auto fourcc = file.text("fourcc")) {
    cameras.mode.fourcc = *fourcc;
  }
  return readNumbers(cameras, file);
}

std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

std::string knownFourccs() {
  std::string list;
  for (const char* fourcc : kFourccs) {
    list += (list.empty() ? "" : ", ") + std::string(fourcc);
  }
  return list;
}

std::string camerasFault(const CamerasFile& cameras) {
  const bool sideBySide = cameras.layout == CamerasFile::Layout::kSideBySide;
  const char* deviceKeys[] = {sideBySide ? "device" : "device_0", "device_1"};
  for (int i = 0; i < (sideBySide ? 1 : 2); ++i) {
    const std::string& device = cameras.devices[i];
    // Checked before the path test, because "/dev/" followed by a quote or a line break would pass
    // that one and then break the quoted text of camerasFileText.
    if (const std::string fault = deviceCharactersFault(deviceKeys[i], device); !fault.empty()) {
      return fault;
    }
    // rfind from position 0 matches at the start alone, so "x/dev/video0" is refused.
    if (!isIndex(device) && device.rfind("/dev/", 0) != 0) {
      return std::string(deviceKeys[i]) + " vale " + quoted(device) +
             " y debe ser un indice (0, 1, ...) o una ruta de /dev (/dev/video0, "
             "/dev/v4l/by-id/..., /dev/v4l/by-path/...)";
    }
  }
  if (!sideBySide && cameras.devices[0] == cameras.devices[1]) {
    return "device_0 y device_1 valen los dos " + quoted(cameras.devices[0]) +
           " y deben ser dos dispositivos distintos (un dispositivo con las dos imagenes es "
           "layout side_by_side)";
  }
  const std::pair<const char*, int> sizes[] = {{"width", cameras.mode.width},
                                               {"height", cameras.mode.height}};
  for (const auto& [key, value] : sizes) {
    if (value <= 0 || value > 16384) {
      return std::string(key) + " vale " + std::to_string(value) +
             " y debe ser un entero de 1 a 16384";
    }
  }
  // cameraImageWidth halves the width as an integer: 1281 would give 640 and lose a column.
  if (sideBySide && cameras.mode.width % 2 != 0) {
    return "width vale " + std::to_string(cameras.mode.width) +
           " y con layout side_by_side debe ser par: cada mitad es una camara (1280, 2560, ...)";
  }
  if (!cameras.mode.fourcc.empty()) {
    bool known = false;
    for (const char* fourcc : kFourccs) {
      known = known || cameras.mode.fourcc == fourcc;
    }
    if (!known) {
      return "fourcc vale " + quoted(cameras.mode.fourcc) + " y debe ser uno de " + knownFourccs() +
             " (sin la clave: el formato por defecto del dispositivo)";
    }
  }
  // 0 is allowed because setMode then leaves the device's rate alone.
  if (cameras.mode.fps < 0 || cameras.mode.fps > 1000) {
    return "fps vale " + number(cameras.mode.fps) +
           " y debe ser un numero de 0 a 1000 (0: la velocidad por defecto del dispositivo)";
  }
  // The first * reaches the optional and the second its number, so a setting that is not given is
  // skipped.
  for (const auto& [key, value] : manualSettings(cameras.mode)) {
    if (*value && **value < 0) {
      return std::string(key) + " vale " + number(**value) +
             " y debe ser 0 o mas (sin la clave: automatico)";
    }
  }
  if (cameras.firstImageSeconds <= 0 || cameras.firstImageSeconds > 600) {
    return "first_image_seconds vale " + number(cameras.firstImageSeconds) +
           " y debe ser un numero mayor que 0 y de 600 como mucho";
  }
  return std::string();
}

// Whatever cameras held before is lost, even on a refusal, after which it may be partly filled and
// must not be used as a configuration. A missing file is no fault: the defaults stand and present
// stays as CamerasFile sets it.
Checked loadCamerasFile(CamerasFile& cameras, const std::string& path) {
  cameras = CamerasFile();
  cameras.path = path;
  SettingsFile file;
  const SettingsFile::Opened opened = file.open(path);
  if (opened == SettingsFile::Opened::kMissing) {
    return {};
  }
  cameras.present = true;
  std::string fault;
  if (opened == SettingsFile::Opened::kNotStorage) {
    fault = "no es un fichero YAML que se pueda leer (empieza por %YAML:1.0 y ---)";
  } else if (opened == SettingsFile::Opened::kUnusable) {
    fault = file.problem() + "; debe ser un fichero YAML (empieza por %YAML:1.0 y ---)";
  } else {
    fault = readKeys(cameras, file);
  }
  // Values are judged only when reading found no fault, so a half-read struct never yields a
  // second, misleading message.
  if (fault.empty()) {
    fault = camerasFault(cameras);
  }
  if (!fault.empty()) {
    return Refusal::file("ERROR en el fichero de camaras " + path + ": " + fault);
  }
  return {};
}

// Writes without checking, so the values should have passed camerasFault first; the device quotes
// rely on its ban on quotes and backslashes. Only the layout's own device keys are written, as
// readDevices refuses the others.
std::string camerasFileText(const CamerasFile& cameras) {
  const bool sideBySide = cameras.layout == CamerasFile::Layout::kSideBySide;
  std::ostringstream text;
  text << "%YAML:1.0\n---\n";
  text << "layout: " << (sideBySide ? "side_by_side" : "pair") << "\n";
  if (sideBySide) {
    text << "device: \"" << cameras.devices[0] << "\"\n";
    text << "swapped: " << (cameras.swapped ? 1 : 0) << "\n";
  } else {
    text << "device_0: \"" << cameras.devices[0] << "\"\n";
    text << "device_1: \"" << cameras.devices[1] << "\"\n";
  }
  // An empty fourcc means the device's default format, and the reader expects that as an absent
  // key, not as an empty value.
  if (!cameras.mode.fourcc.empty()) {
    text << "fourcc: " << cameras.mode.fourcc << "\n";
  }
  text << "width: " << cameras.mode.width << "\n";
  text << "height: " << cameras.mode.height << "\n";
  if (cameras.mode.fps > 0) {
    text << "fps: " << number(cameras.mode.fps) << "\n";
  }
  // Absent settings stay out of the file, so that reading it back leaves them automatic; a manual
  // 0 is written.
  for (const auto& [key, value] : manualSettings(cameras.mode)) {
    if (*value) {
      text << key << ": " << number(**value) << "\n";
    }
  }
  text << "right_upside_down: " << (cameras.rightUpsideDown ? 1 : 0) << "\n";
  text << "first_image_seconds: " << number(cameras.firstImageSeconds) << "\n";
  return text.str();
}

// The width of one camera's image, not of the frame: side by side, 1280 gives 640.
int cameraImageWidth(const CamerasFile& cameras) {
  return cameras.layout == CamerasFile::Layout::kSideBySide ? cameras.mode.width / 2
                                                            : cameras.mode.width;
}

}  // namespace stereo
