#include "stereocalib/calibration_file.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "stereo/io/safe_write.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent path, which is no directory to the filesystem calls; "."
// makes "rig.yml" resolve to the current folder.
fs::path folderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

void writeModelKeys(cv::FileStorage& storage, const StereoCalibrationResult& result) {
  storage << "K1" << result.K1 << "D1" << result.D1 << "K2" << result.K2 << "D2" << result.D2;
  storage << "R" << result.R << "T" << result.T;
  if (!result.E.empty() && !result.F.empty()) {
    storage << "E" << result.E << "F" << result.F;
  }
  storage << "R1" << result.R1 << "R2" << result.R2 << "P1" << result.P1 << "P2" << result.P2;
  storage << "image_width" << result.imageSize.width << "image_height" << result.imageSize.height;
}

void writeReferenceKeys(cv::FileStorage& storage, const StereoCalibrationResult& result,
                        const BoardGeometry& board, int posesUsed) {
  writeModelKeys(storage, result);
  storage << "board_cols" << board.corners.width << "board_rows" << board.corners.height;
  storage << "square_mm" << board.squareSize << "poses_used" << posesUsed;
  storage << "rms_left_px" << result.rmsLeft << "rms_right_px" << result.rmsRight;
  storage << "rms_stereo_px" << result.rmsStereo << "row_error_px" << result.rowError;
  storage << "distortion_model" << (result.fisheye ? "equidistant" : "plumb_bob");
}

// Gives nullopt when the file cannot be opened, but an empty string for an empty file, so the
// caller can tell an older picture of zero bytes from one it could not read.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) {
    return std::nullopt;
  }
  return in.is_open() ? std::optional<std::string>(bytes.str()) : std::nullopt;
}

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT while a set of files is placed: a handler of the whole
// process notes them, and the first one noted is raised again, under the earlier handling, when
// the set is done. The safe-write path nests its own holding inside this one.
volatile std::sig_atomic_t notedSignal = 0;

// Runs in signal context, so it touches nothing but the volatile sig_atomic_t flag. Later signals
// are dropped once one is noted: SIGINT followed by SIGTERM raises SIGINT alone.
extern "C" void noteSignal(int signal) {
  if (notedSignal == 0) {
    notedSignal = signal;
  }
}

class SignalsDeferred {
 public:
  SignalsDeferred() {
    struct sigaction handling {};
    handling.sa_handler = noteSignal;
    // System calls interrupted by a held signal are resumed where the system allows it, instead of
    // failing with EINTR in the middle of a write. The full mask below keeps other signals from
    // interrupting the handler.
    handling.sa_flags = SA_RESTART;
    sigfillset(&handling.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &handling, &earlier_[i]);
    }
  }
  // The earlier handlers must be back before the raise, or the signal would just be noted again.
  // The flag is cleared first as well, because an earlier handler may return and a later instance
  // must start with nothing noted.
  ~SignalsDeferred() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &earlier_[i], nullptr);
    }
    if (notedSignal != 0) {
      const int signal = notedSignal;
      notedSignal = 0;
      ::raise(signal);
    }
  }
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction earlier_[std::size(kSignals)];
};

}  // namespace

bool checkOutputPath(const std::string& path) {
  const fs::path folder = folderOf(path);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::cout << "ERROR: no se puede escribir " << path << ": la carpeta " << folder.string()
              << " no existe; se acepta un fichero en una carpeta existente (--out)" << std::endl;
    return false;
  }
  // Creating an entry in a folder takes both write and search permission on it, hence the two
  // flags.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    std::cout << "ERROR: no se puede escribir " << path << ": la carpeta " << folder.string()
              << " no admite escritura" << std::endl;
    return false;
  }
  if (fs::is_directory(path, error)) {
    std::cout << "ERROR: no se puede escribir " << path
              << ": es una carpeta; se acepta un nombre de fichero (--out)" << std::endl;
    return false;
  }
  return true;
}

namespace {

// The calibration and its picture composed in memory: "" when done, otherwise OpenCV's fault.
std::string composeSet(const std::string& path, const StereoCalibrationResult& result,
                       const StereoCalibration& rig, const BoardGeometry& board, int posesUsed,
                       const cv::Mat& picture, std::string& calibration,
                       std::vector<uchar>& encoded) {
  try {
    cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    writeCalibration(storage, rig);
    writeReferenceKeys(storage, result, board, posesUsed);
    calibration = storage.releaseAndGetString();
    if (!cv::imencode(".png", picture, encoded)) {
      return "imencode";
    }
  } catch (const cv::Exception& failure) {
    return failure.err;
  }
  return "";
}

// What a file held before the set is placed, to put it back: nothing when there was no file.
// False after one line when it exists but cannot be read.
bool keepOlder(const std::string& path, const std::string& what, const std::string& unchanged,
               std::optional<std::string>& older) {
  std::error_code error;
  if (!fs::exists(path, error)) {
    return true;
  }
  older = readWhole(path);
  if (!older) {
    std::cout << "ERROR al leer " << what << " anterior " << path
              << ", que habria que reponer si falla la escritura; " << unchanged << std::endl;
  }
  return older.has_value();
}

// Where the new picture waits, beside its place, until the calibration is in place:
// "Data/Calibracion_rectificado.png" gives "Data/.Calibracion_rectificado.png.nueva".
std::string stagedPicturePath(const std::string& picturePath) {
  const fs::path picture(picturePath);
  return (picture.parent_path() / ("." + picture.filename().string() + ".nueva")).string();
}

// Puts a file back as it was before the set: its older bytes, or no file.
bool putBack(const std::string& path, const std::optional<std::string>& older) {
  std::error_code error;
  if (older) {
    return writeFileSafely(path, *older).empty();
  }
  return !fs::exists(path, error) || (fs::remove(path, error) && !error);
}

}  // namespace

// One function for the whole replacement, longer than most: each step that fails undoes the
// steps before it, in their order, and says what is left on disk; split up, every piece would
// need all of the set's state and the undo chain would be spread over them.
bool writeCalibrationSet(const std::string& path, const std::string& picturePath,
                         const StereoCalibrationResult& result, const StereoCalibration& rig,
                         const BoardGeometry& board, int posesUsed, const cv::Mat& picture,
                         const std::function<void()>& afterEachChange) {
  const auto changed = [&] {
    if (afterEachChange) {
      afterEachChange();
    }
  };
  std::error_code error;
  const std::string unchanged = fs::exists(path, error) ? "la calibracion anterior sigue intacta"
                                                        : "no se ha escrito la calibracion";
  std::string calibration;
  std::vector<uchar> encoded;
  const std::string composeFailure =
      composeSet(path, result, rig, board, posesUsed, picture, calibration, encoded);
  if (!composeFailure.empty()) {
    std::cout << "ERROR al componer " << path << " y " << picturePath << ": OpenCV fallo ("
              << composeFailure << "); " << unchanged << std::endl;
    return false;
  }
  std::optional<std::string> olderPicture;
  std::optional<std::string> olderCalibration;
  if (!keepOlder(picturePath, "la imagen de comprobacion", unchanged, olderPicture) ||
      !keepOlder(path, "la calibracion", unchanged, olderCalibration)) {
    return false;
  }

  // The new picture is written first under a name of its own beside the older one, so that
  // what cannot be written is found before anything is replaced; then the older picture goes,
  // the calibration is placed, and the new picture is renamed into place last: whenever the
  // process is killed, the picture beside the calibration is its own or none.
  const SignalsDeferred deferred;
  const std::string staged = stagedPicturePath(picturePath);
  std::string failure = writeFileSafely(staged, std::string(encoded.begin(), encoded.end()));
  if (!failure.empty()) {
    std::cout << "ERROR al escribir " << picturePath << ": " << failure << "; " << unchanged
              << std::endl;
    return false;
  }
  changed();
  if (olderPicture && !(fs::remove(picturePath, error) && !error)) {
    fs::remove(staged, error);
    std::cout << "ERROR al escribir " << picturePath
              << ": no se puede quitar la imagen de comprobacion anterior; " << unchanged
              << std::endl;
    return false;
  }
  changed();
  failure = writeFileSafely(path, calibration);
  if (!failure.empty()) {
    fs::remove(staged, error);
    const bool pictureBack = putBack(picturePath, olderPicture);
    std::cout << "ERROR al escribir " << path << ": " << failure << "; " << unchanged
              << (pictureBack ? "" : ", pero sin su imagen de comprobacion") << std::endl;
    return false;
  }
  changed();
  fs::rename(staged, picturePath, error);
  changed();
  if (!error) {
    return true;
  }
  fs::remove(staged, error);
  const bool calibrationBack = putBack(path, olderCalibration);
  const bool pictureBack = calibrationBack && putBack(picturePath, olderPicture);
  std::cout << "ERROR al escribir " << picturePath << ": " << error.message() << "; "
            << (calibrationBack
                    ? unchanged
                    : "queda la calibracion nueva " + path + " sin imagen de comprobacion")
            << (calibrationBack && !pictureBack ? ", pero sin su imagen de comprobacion" : "")
            << std::endl;
  return false;
}

bool writeImportedCalibration(const std::string& path, const StereoCalibrationResult& result,
                              const StereoCalibration& rig, const std::string& source) {
  std::string calibration;
  try {
    cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    writeCalibration(storage, rig);
    writeModelKeys(storage, result);
    storage << "distortion_model" << (result.fisheye ? "equidistant" : "plumb_bob");
    storage << "imported_from" << source;
    calibration = storage.releaseAndGetString();
  } catch (const cv::Exception& failure) {
    std::cout << "ERROR al componer " << path << ": OpenCV fallo (" << failure.err
              << "); no se ha escrito la calibracion" << std::endl;
    return false;
  }
  const std::string picture = checkPicturePath(path);
  std::error_code error;
  if (fs::exists(picture, error)) {
    if (!fs::remove(picture, error) || error) {
      std::cout << "ERROR: no se puede borrar la imagen de comprobacion anterior " << picture
                << ", que no corresponderia a la calibracion importada; no se escribe " << path
                << std::endl;
      return false;
    }
    std::cout << "Imagen de comprobacion anterior " << picture
              << " borrada: no corresponde a la calibracion importada" << std::endl;
  }
  const std::string failure = writeFileSafely(path, calibration);
  if (!failure.empty()) {
    std::cout << "ERROR al escribir " << path << ": " << failure << std::endl;
    return false;
  }
  return true;
}

}  // namespace stereo
