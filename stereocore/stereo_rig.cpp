/*
 * Loads and checks a stereo calibration, then delivers image pairs from two cameras or from one
 * side-by-side source. open comes first: it chooses the layout and resets delivered_, which later
 * decides whether a missing image is a failed start or the end of a stream that worked. capture
 * and acquire both go through takePair, which grabs both images before decoding either and runs
 * under a time limit until the first pair has come. The right image is then turned if needed, and
 * acquire also checks both images against the calibration and rectifies them. opened_, failed_ and
 * pending_ record each camera's state for the error line.
 */
#include "stereo_rig.hpp"

#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "camera_failure.hpp"
#include "concurrency.hpp"
#include "file_hint.hpp"
#include "settings_file.hpp"

namespace {

// A missing key leaves the matrix empty without an exception, so callers have to test for
// emptiness; a key of another kind can throw, which readMaps catches.
cv::Mat readMatrix(const cv::FileStorage& storage, const char* key) {
  cv::Mat matrix;
  storage[key] >> matrix;
  return matrix;
}

// True means only that no key was of the wrong kind: any matrix may still be empty.
// loadCalibration tests the four maps and checkDepthMatrix tests Q. After false, calibration may
// be partly filled.
bool readMaps(StereoCalibration& calibration, const SettingsFile& file) {
  try {
    const cv::FileStorage& storage = file.storage();
    calibration.Q = readMatrix(storage, "Q");
    calibration.map_l1 = readMatrix(storage, "map_l1");
    calibration.map_l2 = readMatrix(storage, "map_l2");
    calibration.map_r1 = readMatrix(storage, "map_r1");
    calibration.map_r2 = readMatrix(storage, "map_r2");
  } catch (const cv::Exception&) {
    // A key that is not a matrix.
    return false;
  }
  return true;
}

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A number as the stream writes it: 6 significant digits, exponent when needed.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void reportCalibrationFault(const std::string& path, const std::string& fault) {
  std::cout << "ERROR en el fichero de calibracion " << path << ": " << fault << std::endl;
  printFileHint(path, kCalibrationMaker);
}

// The pairs of map types cv::remap takes (OpenCV 4.6, tried one by one): the fixed-point form
// with its interpolation table as unsigned or signed 16-bit, in either order, or two float maps.
bool remapTakes(int type1, int type2) {
  const bool fixedPoint = type1 == CV_16SC2 && (type2 == CV_16UC1 || type2 == CV_16SC1);
  const bool fixedPointSwapped = type2 == CV_16SC2 && (type1 == CV_16UC1 || type1 == CV_16SC1);
  const bool floating = type1 == CV_32FC1 && type2 == CV_32FC1;
  return fixedPoint || fixedPointSwapped || floating;
}

// The fault of the maps read, or "" when remap takes both cameras' pairs and all four maps have
// one size (different sizes would rectify the two images to different sizes) that remap can
// write.
std::string mapsFault(const StereoCalibration& c) {
  // The order matters: the loop below takes entries 2 x camera and 2 x camera + 1 as one camera's
  // pair, so camera 1 gets entries 2 and 3, map_r1 and map_r2.
  const std::pair<const char*, const cv::Mat*> maps[] = {
      {"map_l1", &c.map_l1}, {"map_l2", &c.map_l2}, {"map_r1", &c.map_r1}, {"map_r2", &c.map_r2}};
  for (int camera = 0; camera < 2; ++camera) {
    const auto& [name1, map1] = maps[2 * camera];
    const auto& [name2, map2] = maps[2 * camera + 1];
    if (!remapTakes(map1->type(), map2->type())) {
      return std::string(name1) + " (" + cv::typeToString(map1->type()) + ") y " + name2 + " (" +
             cv::typeToString(map2->type()) +
             ") no son un par de mapas que remap acepte: CV_16SC2 con CV_16UC1 o CV_16SC1, o "
             "dos CV_32FC1";
    }
  }
  for (const auto& [name, map] : maps) {
    if (map->size() != c.map_l1.size()) {
      return std::string(name) + " mide " + sizeText(map->size()) + " y map_l1 " +
             sizeText(c.map_l1.size()) + "; los cuatro mapas deben medir lo mismo";
    }
  }
  // remap writes its image with 16-bit coordinates.
  if (c.map_l1.cols >= SHRT_MAX || c.map_l1.rows >= SHRT_MAX) {
    return "los mapas miden " + sizeText(c.map_l1.size()) + " y remap solo admite menos de " +
           std::to_string(SHRT_MAX) + " px de ancho y de alto";
  }
  return std::string();
}

// Reads image_width and image_height into calibration.imageSize; the fault, or "" when both are
// positive whole numbers or both are missing.
std::string readImageSize(StereoCalibration& calibration, const SettingsFile& file) {
  const IntegerSetting width = file.integer("image_width");
  const IntegerSetting height = file.integer("image_height");
  const std::pair<const char*, const IntegerSetting*> keys[] = {{"image_width", &width},
                                                                {"image_height", &height}};
  // Each key is judged on its own first, so a malformed, zero or negative value is reported before
  // the test for a missing partner.
  for (const auto& [key, setting] : keys) {
    const std::string problem = integerProblem(key, *setting);
    if (!problem.empty()) {
      return problem;
    }
    if (setting->state == IntegerSetting::State::kInteger && setting->value <= 0) {
      return std::string(key) + " vale " + setting->written + " y debe ser un entero positivo";
    }
  }
  const bool hasWidth = width.state == IntegerSetting::State::kInteger;
  const bool hasHeight = height.state == IntegerSetting::State::kInteger;
  if (hasWidth != hasHeight) {
    return std::string("tiene ") + (hasWidth ? "image_width" : "image_height") + " pero falta " +
           (hasWidth ? "image_height" : "image_width") +
           "; el tamano de imagen va con las dos claves o con ninguna";
  }
  // An empty size stands for a calibration that does not say what it was made for; imageFault then
  // skips its size comparison.
  calibration.imageSize = hasWidth ? cv::Size(width.value, height.value) : cv::Size();
  return std::string();
}

// Output pixels whose source position falls outside the raw image come out black.
void rectify(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& rectified) {
  cv::remap(raw, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

std::string imageKind(const cv::Mat& image) {
  // elemSize1 is the bytes of one channel, so a CV_16UC1 image reads "1 canal de 16 bits".
  const int channels = image.channels();
  return std::to_string(channels) + (channels == 1 ? " canal" : " canales") + " de " +
         std::to_string(8 * static_cast<int>(image.elemSize1())) + " bits";
}

// The line for a camera's image the rig cannot use, or "" when it can.
std::string imageFault(const char* side, const CameraSource& camera, const cv::Mat& image,
                       const StereoCalibration& calibration, const CamerasFile& cameras) {
  const auto where = [&] {
    return std::string("ERROR en la camara ") + side + " (" + camera.describe() +
           "): da imagenes de ";
  };
  if (image.type() != CV_8UC3) {
    return where() + imageKind(image) + " y hacen falta imagenes en color de 8 bits (3 canales)";
  }
  // Only a calibration that states its image size can be compared. When a cameras file is present,
  // the message adds the size that file asks for, so the reader can see which of the two files to
  // change.
  if (!calibration.imageSize.empty() && image.size() != calibration.imageSize) {
    const std::string asked = cameras.present
                                  ? " (" + cameras.path + " pide " +
                                        std::to_string(cameraImageWidth(cameras)) + "x" +
                                        std::to_string(cameras.mode.height) + " por camara)"
                                  : std::string();
    return where() + sizeText(image.size()) + asked + " pero " + calibration.path +
           " se hizo para " + sizeText(calibration.imageSize) + "; hacen falta imagenes de " +
           sizeText(calibration.imageSize) + " o una calibracion hecha a " + sizeText(image.size());
  }
  return std::string();
}

// Ends the program when the first pair does not come in time. A grab from a device or a
// pipeline that never delivers blocks without end and cannot be abandoned by the thread that
// called it, so this second thread (the only one the rig starts) waits beside it and, at the
// deadline, prints what the rig would print for a camera without an image and ends the process
// with status 1. Destroyed in time, it ends quietly.
class FirstImageWatch {
 public:
  // The predicate covers spurious wake-ups and a destructor that sets done_ before this thread
  // begins to wait. At the deadline the thread still holds the mutex while it prints and exits, so
  // a destructor arriving at that moment blocks on the lock and the program cannot carry on after
  // the error has been printed.
  FirstImageWatch(double seconds, std::function<void()> onTimeout)
      : thread_([this, seconds, onTimeout = std::move(onTimeout)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!woken_.wait_for(lock, std::chrono::duration<double>(seconds),
                               [this] { return done_; })) {
            onTimeout();
            // _Exit runs no destructors or exit handlers, which could otherwise tear down objects
            // that the blocked grab is still using. It is not guaranteed to flush either, so both
            // output buffers are emptied by hand first.
            std::cout.flush();
            std::fflush(stdout);
            std::_Exit(1);
          }
        }) {}
  // done_ is set under the mutex so that the change cannot slip in between the waiting thread's
  // test and its sleep. The lock is given up before join, since the thread needs it to wake and
  // finish, and join comes before the members it uses are destroyed.
  ~FirstImageWatch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  FirstImageWatch(const FirstImageWatch&) = delete;
  FirstImageWatch& operator=(const FirstImageWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the members it uses exist
};

// One line per device: what it was asked for and what it delivers.
void printReadBack(const std::string& camera, const CameraSource& source,
                   const ModeReadBack& readBack) {
  std::string line = camera + " (" + source.describe() + "): pedido " + readBack.asked +
                     "; obtenido " + readBack.got;
  // Options the device did not take are appended as a comma-separated list, with no comma before
  // the first.
  if (!readBack.modeTaken()) {
    line += "; no acepto ";
    for (std::size_t i = 0; i < readBack.ignored.size(); ++i) {
      line += (i == 0 ? "" : ", ") + readBack.ignored[i];
    }
  }
  std::cout << line << std::endl;
}

}  // namespace

// Checks the maps and the image size but not Q, which is left to checkDepthMatrix. A missing file
// passes open, yields empty maps and so ends in the same message as an unreadable one. On false,
// calibration may hold part of what was read.
bool loadCalibration(StereoCalibration& calibration, const std::string& path) {
  // Kept for imageFault, which names this file when the images have another size.
  calibration.path = path;
  SettingsFile file;
  // A file that does not exist reads like a file without keys.
  const bool readable = file.open(path) != SettingsFile::Opened::kNotStorage;
  if (!readable || !readMaps(calibration, file) || calibration.map_r1.empty() ||
      calibration.map_r2.empty() || calibration.map_l1.empty() || calibration.map_l2.empty()) {
    std::cout << kCalibrationError << std::endl;
    printFileHint(path, kCalibrationMaker);
    return false;
  }
  std::string fault = mapsFault(calibration);
  if (fault.empty()) {
    fault = readImageSize(calibration, file);
  }
  if (!fault.empty()) {
    reportCalibrationFault(path, fault);
    return false;
  }
  return true;
}

// Computes the maps in the fixed-point form, CV_16SC2 with CV_16UC1, one of the pairs remapTakes
// accepts. Q is assigned without a clone, so the result shares its data with the caller's matrix.
// imageSize only sizes the maps: it is not stored in the result.
StereoCalibration rectifiedCalibration(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& R1,
                                       const cv::Mat& P1, const cv::Mat& K2, const cv::Mat& D2,
                                       const cv::Mat& R2, const cv::Mat& P2, const cv::Mat& Q,
                                       cv::Size imageSize) {
  StereoCalibration calibration;
  calibration.Q = Q;
  cv::initUndistortRectifyMap(K1, D1, R1, P1, imageSize, CV_16SC2, calibration.map_l1,
                              calibration.map_l2);
  cv::initUndistortRectifyMap(K2, D2, R2, P2, imageSize, CV_16SC2, calibration.map_r1,
                              calibration.map_r2);
  return calibration;
}

// Writes the keys that readMaps reads. image_width and image_height are not among them, and a file
// lacking both still loads, with no size to compare images against.
void writeCalibration(cv::FileStorage& storage, const StereoCalibration& calibration) {
  storage << "Q" << calibration.Q;
  storage << "map_l1" << calibration.map_l1 << "map_l2" << calibration.map_l2;
  storage << "map_r1" << calibration.map_r1 << "map_r2" << calibration.map_r2;
}

// Tests run from shape to value, and each relies on the ones before: elements are read only from a
// 4x4 matrix, signs are compared only once NaN is ruled out, and the baseline is divided out only
// once Q(3,2) is known to be positive.
bool checkDepthMatrix(const StereoCalibration& calibration, const std::string& path) {
  const cv::Mat& Q = calibration.Q;
  const bool floating = Q.depth() == CV_32F || Q.depth() == CV_64F;
  if (Q.rows != 4 || Q.cols != 4 || Q.channels() != 1 || !floating) {
    reportCalibrationFault(path, "falta Q o no es una matriz 4x4 de coma flotante");
    return false;
  }
  cv::Mat values;
  // A copy in double lets at<double> read the elements whether Q was stored as CV_32F or CV_64F.
  Q.convertTo(values, CV_64F);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      const double value = values.at<double>(row, col);
      if (!std::isfinite(value)) {
        reportCalibrationFault(path, "Q(" + std::to_string(row) + "," + std::to_string(col) +
                                         ") vale " + (std::isnan(value) ? "NaN" : "infinito") +
                                         " y todos los valores de Q deben ser numeros finitos");
        return false;
      }
    }
  }
  if (values.at<double>(3, 2) == 0.0) {
    reportCalibrationFault(path,
                           "Q(3,2) vale 0 y debe ser distinto de 0: es la inversa de la linea "
                           "base, que convierte las disparidades en profundidades");
    return false;
  }
  const double focal = values.at<double>(2, 3);
  if (focal <= 0.0) {
    reportCalibrationFault(path, "Q(2,3) vale " + numberText(focal) +
                                     " y debe ser positivo: es la distancia focal en pixeles, y "
                                     "con ella las profundidades saldrian nulas o negativas");
    return false;
  }
  const double inverseBaseline = values.at<double>(3, 2);
  if (inverseBaseline < 0.0) {
    reportCalibrationFault(
        path, "Q(3,2) vale " + numberText(inverseBaseline) +
                  ", una linea base negativa: las camaras parecen cambiadas (la izquierda en el "
                  "lugar de la derecha) y las profundidades saldrian negativas; se acepta Q(3,2) "
                  "positivo, con la camara 0 a la izquierda");
    return false;
  }
  // Q(3,2) is the inverse of the baseline: 0.0125 means 80 in the calibration's unit. A tiny
  // positive value gives a huge baseline, which the upper limit catches.
  const double baseline = 1.0 / inverseBaseline;
  if (!(baseline >= kLeastBaseline && baseline <= kGreatestBaseline)) {
    reportCalibrationFault(
        path, "la linea base 1/Q(3,2) vale " + numberText(baseline) +
                  " y ninguna camara real la tiene; se acepta entre " + numberText(kLeastBaseline) +
                  " y " + numberText(kGreatestBaseline) + " en la unidad de la calibracion");
    return false;
  }
  return true;
}

// Returns false only when the cameras file cannot be loaded. A camera that does not open is just
// recorded in opened_; it shows as a missing image at the first pair, where noImageLine uses the
// record to explain it.
bool StereoRig::open(int leftDevice, int rightDevice, const std::string& camerasPath) {
  loop_ = recordingsLoop();
  delivered_ = false;
  readBacks_.clear();
  if (!loadCamerasFile(cameras_, camerasPath)) {
    return false;
  }
  const bool fileSideBySide = cameras_.layout == CamerasFile::Layout::kSideBySide;
  // The variable turns on side-by-side input even when the cameras file describes another layout,
  // or when there is no such file.
  sideBySide_ = fileSideBySide || std::getenv(kSideBySideVariable) != nullptr;
  if (sideBySide_) {
    // Device 0 is the left half unless the file says the halves are swapped.
    const bool swapped = fileSideBySide && cameras_.swapped;
    // The left image is half 0 when exactly one of "leftDevice is 0" and "swapped" holds: device 0
    // unswapped gives half 0, device 0 swapped gives half 1, and device 1 swapped gives half 0
    // again.
    leftHalf_ = (leftDevice == 0) != swapped ? 0 : 1;
    // One source now feeds both sides, so whatever an earlier open left in capDcha is let go.
    capDcha.release();
    opened_[0] = opened_[1] = capIzda.openSideBySide(cameras_.devices[0]);
    if (cameras_.present && !capIzda.isRecording()) {
      readBacks_.push_back(applyMode(capIzda, cameras_.mode));
      printReadBack("Camaras lado a lado", capIzda, readBacks_.back());
    }
    return true;
  }
  // The range test keeps the index to entries 0 and 1; a device with another number gets no name
  // from the file.
  const auto named = [&](int device) {
    return cameras_.present && device >= 0 && device < 2 ? cameras_.devices[device] : std::string();
  };
  opened_[0] = capIzda.open(leftDevice, named(leftDevice));
  opened_[1] = capDcha.open(rightDevice, named(rightDevice));
  // Without a cameras file both sources are asked for 640x480, and what they actually deliver is
  // not read back.
  if (!cameras_.present) {
    capIzda.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
    capIzda.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
    capDcha.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
    capDcha.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
    return true;
  }
  const std::pair<const char*, CameraSource*> cameras[] = {{"Camara izquierda", &capIzda},
                                                           {"Camara derecha", &capDcha}};
  for (const auto& [name, camera] : cameras) {
    // Recordings have no mode to set, and a device that did not open has nothing to read back, so
    // readBacks_ can hold fewer entries than there are cameras.
    if (!camera->isRecording() && camera->isOpened()) {
      readBacks_.push_back(applyMode(*camera, cameras_.mode));
      printReadBack(name, *camera, readBacks_.back());
    }
  }
  return true;
}

// A recording paired with a live device does not count as replaying. In side-by-side mode only
// capIzda is in use.
bool StereoRig::replaying() const {
  return sideBySide_ ? capIzda.isRecording() : capIzda.isRecording() && capDcha.isRecording();
}

// Gives 0 for left, 1 for right and -1 when no grab is pending. Left is tested first: when the
// grabs run in turn and the left one blocks, the right bit is still set although its grab has not
// begun, so the left camera is the one to name. The watch thread calls this during a grab, hence
// the atomic load.
int StereoRig::stuckCamera() const {
  const int pending = pending_.load();
  return (pending & kLeftPending) != 0 ? 0 : (pending & kRightPending) != 0 ? 1 : -1;
}

bool StereoRig::grabPair(std::chrono::steady_clock::time_point* leftGrabbed,
                         std::chrono::steady_clock::time_point* rightGrabbed) {
  using Grab = CameraSource::Grab;
  using Clock = std::chrono::steady_clock;
  // Both grabs first, so that the two exposures are as close in time as the devices allow.
  Grab left = Grab::kNoFrame;
  Grab right = Grab::kNoFrame;
  Clock::time_point leftTime, rightTime;
  // The time is taken as soon as the grab returns, and the camera's bit is cleared only then, so a
  // bit still set at the deadline marks a grab that has not come back. Each lambda writes its own
  // variables, and pending_ is the only one they share.
  const auto grabLeft = [&] {
    left = capIzda.grab();
    leftTime = Clock::now();
    pending_ &= ~kLeftPending;
  };
  const auto grabRight = [&] {
    right = capDcha.grab();
    rightTime = Clock::now();
    pending_ &= ~kRightPending;
  };
  if (sideBySide_) {
    pending_ = kLeftPending;
    grabLeft();
    // One grab serves both halves, so they share its result and its time.
    right = left;
    rightTime = leftTime;
  } else {
    pending_ = kLeftPending | kRightPending;
    if (concurrent_) {
      runAtOnce({grabLeft, grabRight});
    } else {
      grabLeft();
      grabRight();
    }
  }
  pending_ = 0;
  if (leftGrabbed != nullptr) {
    *leftGrabbed = leftTime;
  }
  if (rightGrabbed != nullptr) {
    *rightGrabbed = rightTime;
  }
  // Restarts at most once per call: a recording that ends again straight away gives no frame and
  // counts as failed below, instead of looping for ever.
  if (sideBySide_ && left == Grab::kEnd && loop_) {
    left = capIzda.restart() ? capIzda.grab() : Grab::kNoFrame;
    right = left;
  } else if (left == Grab::kEnd || right == Grab::kEnd) {
    // Reached when a recording ended and cannot be restarted, because looping is off or
    // restartEnded refused. kEnd counts as a failure here like any other result without a frame.
    if (!loop_ || !restartEnded(left, right)) {
      failed_[0] = left != Grab::kFrame;
      failed_[1] = right != Grab::kFrame;
      return false;
    }
  }
  failed_[0] = left != Grab::kFrame;
  failed_[1] = right != Grab::kFrame;
  return !failed_[0] && !failed_[1];
}

bool StereoRig::retrievePair(cv::Mat& left, cv::Mat& right) {
  if (!sideBySide_) {
    // Each lambda writes only its own image and its own failed_ entry, so the two can run at once.
    // An image that decodes to nothing counts as a failure even when retrieve reports success.
    const auto retrieveLeft = [&] { failed_[0] = !capIzda.retrieve(left, 0) || left.empty(); };
    const auto retrieveRight = [&] { failed_[1] = !capDcha.retrieve(right, 0) || right.empty(); };
    if (concurrent_) {
      runAtOnce({retrieveLeft, retrieveRight});
    } else {
      retrieveLeft();
      retrieveRight();
    }
    return !failed_[0] && !failed_[1];
  }
  cv::Mat whole;
  // A frame less than two columns wide cannot be split into two halves.
  if (!capIzda.retrieve(whole, 0) || whole.cols < 2 || whole.rows < 1) {
    failed_[0] = failed_[1] = true;
    return false;
  }
  // Each half is one camera's image; a last odd column belongs to neither.
  const int half = whole.cols / 2;
  // For a frame 1281 px wide half is 640, so the halves take columns 0 to 639 and 640 to 1279, and
  // column 1280 is dropped.
  const cv::Rect halves[2] = {cv::Rect(0, 0, half, whole.rows),
                              cv::Rect(half, 0, half, whole.rows)};
  // Copied so that each image owns its pixels; plain sub-matrices would go on sharing the whole
  // frame's buffer.
  left = whole(halves[leftHalf_]).clone();
  right = whole(halves[1 - leftHalf_]).clone();
  return true;
}

bool StereoRig::takePair(cv::Mat& left, cv::Mat& right,
                         std::chrono::steady_clock::time_point* leftGrabbed,
                         std::chrono::steady_clock::time_point* rightGrabbed) {
  // Declared outside the if so that it lives until the function returns: the time limit then
  // covers decoding as well as grabbing. It is set up only while no pair has been delivered and
  // only for sources that may stall, so later pairs start no thread.
  std::optional<FirstImageWatch> watch;
  const bool mayStall = capIzda.mayStall() || (!sideBySide_ && capDcha.mayStall());
  if (!delivered_ && mayStall) {
    watch.emplace(cameras_.firstImageSeconds, [this] {
      std::cout << kCameraError << std::endl;
      std::cout << noImageLine(stuckCamera()) << std::endl;
    });
  }
  // Decoding runs only after both grabs gave a frame, so after a failed grab failed_ still tells
  // which camera it was.
  const bool taken = grabPair(leftGrabbed, rightGrabbed) && retrievePair(left, right);
  delivered_ = delivered_ || taken;
  return taken;
}

// Returns the status to end with: 0 when images had been coming and stopped, 1 when none ever
// came, in which case a second line names the camera.
int StereoRig::reportNoImage() {
  std::cout << kCameraError << std::endl;
  if (delivered_) {
    return 0;
  }
  std::cout << noImageLine(-1) << std::endl;
  return 1;
}

// stuck is the camera whose grab was still blocked, 0 or 1, or -1 when the grabs returned without
// an image.
std::string StereoRig::noImageLine(int stuck) const {
  FailedStart start;
  // Side by side, both entries describe the one source in use, since capDcha is closed.
  const CameraSource* sources[2] = {&capIzda, sideBySide_ ? &capIzda : &capDcha};
  for (int camera = 0; camera < 2; ++camera) {
    CameraState& state = start.cameras[camera];
    state.source = sources[camera]->describe();
    state.recording = sources[camera]->isRecording();
    state.pipeline = state.recording && sources[camera]->mayStall();
    state.opened = opened_[camera];
    state.failed = failed_[camera];
  }
  start.sideBySide = sideBySide_;
  start.stuck = stuck;
  start.firstImageSeconds = cameras_.firstImageSeconds;
  start.camerasPath = cameras_.path;
  return cameraFailureLine(start);
}

bool StereoRig::restartEnded(CameraSource::Grab& left, CameraSource::Grab& right) {
  using Grab = CameraSource::Grab;
  const bool leftEnded = left == Grab::kEnd;
  const bool rightEnded = right == Grab::kEnd;
  // Restarting one recording while the other goes on would pair frame 0 with frame N for good;
  // a real device has no frame numbers to keep in step with.
  const bool inStep =
      (leftEnded || !capIzda.isRecording()) && (rightEnded || !capDcha.isRecording());
  if (!inStep) {
    return false;
  }
  if (leftEnded) {
    left = capIzda.restart() ? capIzda.grab() : Grab::kNoFrame;
  }
  if (rightEnded) {
    right = capDcha.restart() ? capDcha.grab() : Grab::kNoFrame;
  }
  return true;
}

bool StereoRig::takeTurnedPair(StereoFrame& frame) {
  // The pair carries a single time, that of the right camera's grab.
  if (!takePair(frame.frameIzda, frame.frameDcha, nullptr, &frame.grabbed)) {
    return false;
  }
  if (cameras_.rightUpsideDown) {
    // Flip code -1 mirrors both axes, which is a turn of 180 degrees. It comes before the size
    // check and the rectification, so the right maps are applied to the turned image.
    cv::flip(frame.frameDcha, frame.frameDcha, -1);
  }
  return true;
}

bool StereoRig::capture(StereoFrame& frame) {
  if (!takeTurnedPair(frame)) {
    reportNoImage();
    return false;
  }
  return true;
}

// Prints nothing: the message goes back in line, which stays empty when the pair is usable. The
// camera error gets its second line only if no pair was ever delivered, and the same test
// separates kNoCamera from kNoImage.
Acquisition StereoRig::acquireUnrectified(const StereoCalibration& calibration, StereoFrame& frame,
                                          std::string& line) {
  line.clear();
  if (!takeTurnedPair(frame)) {
    line = kCameraError;
    if (!delivered_) {
      line += "\n" + noImageLine(-1);
    }
    return Acquisition(delivered_ ? Acquisition::Outcome::kNoImage
                                  : Acquisition::Outcome::kNoCamera);
  }
  const CameraSource& right = sideBySide_ ? capIzda : capDcha;
  // The left camera's fault comes first, so when both images are unusable only the left one is
  // reported.
  for (const std::string& fault :
       {imageFault("izquierda", capIzda, frame.frameIzda, calibration, cameras_),
        imageFault("derecha", right, frame.frameDcha, calibration, cameras_)}) {
    if (!fault.empty()) {
      line = fault;
      return Acquisition(Acquisition::Outcome::kUnusableImages);
    }
  }
  return Acquisition(Acquisition::Outcome::kPair);
}

Acquisition StereoRig::acquire(const StereoCalibration& calibration, StereoFrame& frame) {
  std::string line;
  const Acquisition acquired = acquireUnrectified(calibration, frame, line);
  if (!acquired) {
    std::cout << line << std::endl;
    return acquired;
  }
  // Reached only with a usable pair, so remap gets 8-bit colour images of the calibrated size,
  // where that size is known. The unrectified images stay in frame beside the rectified ones.
  rectify(frame.frameIzda, calibration.map_l1, calibration.map_l2, frame.frameIzdaRect);
  rectify(frame.frameDcha, calibration.map_r1, calibration.map_r2, frame.frameDchaRect);
  return acquired;
}

// Leaves delivered_ and the mode read-backs as they are; the next open resets them.
void StereoRig::release() {
  capDcha.release();
  capIzda.release();
}
