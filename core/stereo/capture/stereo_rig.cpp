/*
 * Drives two cameras, or one source with both images side by side, as a supply of left and right
 * pairs. open reads the cameras file and sets up the sources; after it, acquire goes through
 * acquireUnrectified, takeTurnedPair and takePair, which grabs both frames, retrieves them, turns
 * the right one and checks both before acquire rectifies them. The cameras whose grab is under way
 * are kept in the atomic pending_, which the grabbing threads clear and the watch reads from its
 * own thread to name a stuck camera. What failed is left in opened_, failed_ and delivered_, from
 * which the refusal is worded afterwards.
 */
#include "stereo/capture/stereo_rig.hpp"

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

#include "stereo/base/concurrency.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/capture/camera_failure.hpp"
#include "stereo/io/file_hint.hpp"
#include "stereo/io/settings_file.hpp"

namespace stereo {

namespace {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The result takes the size of the maps, not of the raw image; pixels the maps place outside the
// raw image come out black.
void rectify(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2, cv::Mat& rectified) {
  cv::remap(raw, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

// CV_ELEM_SIZE1 is the bytes of one channel: a CV_16UC1 image has 1 channel of 2 bytes and gives
// "1 canal de 16 bits".
std::string imageKind(int type) {
  const int channels = CV_MAT_CN(type);
  return std::to_string(channels) + (channels == 1 ? " canal" : " canales") + " de " +
         std::to_string(8 * static_cast<int>(CV_ELEM_SIZE1(type))) + " bits";
}

// What a camera delivered, decoded or kept as a JPEG stream, for the checks.
struct Delivered {
  int type;
  cv::Size size;
};

// With a JPEG kept undecoded the Mat is empty, so the type and size come from the stream's side
// and the same checks serve both forms.
Delivered deliveredImage(const cv::Mat& image, const std::shared_ptr<JpegImage>& jpeg) {
  return jpeg ? Delivered{CV_8UC3, jpeg->size()} : Delivered{image.type(), image.size()};
}

// The line for a camera's image the rig cannot use, or "" when it can.
std::string imageFault(const char* side, const CameraSource& camera, const Delivered& image,
                       const StereoCalibration& calibration, const CamerasFile& cameras) {
  const auto where = [&] {
    return std::string("ERROR en la camara ") + side + " (" + camera.describe() +
           "): da imagenes de ";
  };
  if (image.type != CV_8UC3) {
    return where() + imageKind(image.type) +
           " y hacen falta imagenes en color de 8 bits (3 canales)";
  }
  // A calibration without a recorded size accepts images of whatever size. Otherwise the line
  // gives both ways out: images of the calibration's size, or a calibration made at the delivered
  // one.
  if (!calibration.imageSize.empty() && image.size != calibration.imageSize) {
    const std::string asked = cameras.present
                                  ? " (" + cameras.path + " pide " +
                                        std::to_string(cameraImageWidth(cameras)) + "x" +
                                        std::to_string(cameras.mode.height) + " por camara)"
                                  : std::string();
    return where() + sizeText(image.size) + asked + " pero " + calibration.path + " se hizo para " +
           sizeText(calibration.imageSize) + "; hacen falta imagenes de " +
           sizeText(calibration.imageSize) + " o una calibracion hecha a " + sizeText(image.size);
  }
  return std::string();
}

// The line for a camera whose image is no longer of the size it delivered in the first pair, or
// "" when it is: checked every pair, calibration size or not, since a camera may switch its mode
// in the middle of a run (the matcher would go on with maps of the other size).
std::string sizeSwitchFault(const char* side, const CameraSource& camera, const Delivered& image,
                            cv::Size first, long pair) {
  // first is empty until a pair has been accepted, so the first pair has nothing to differ from.
  if (first.empty() || image.size == first) {
    return std::string();
  }
  return std::string("ERROR en la camara ") + side + " (" + camera.describe() +
         "): da imagenes de " + sizeText(image.size) + " en el par " + std::to_string(pair) +
         " y de " + sizeText(first) +
         " en el primero; hacen falta imagenes de un mismo tamano en toda la sesion";
}

// Two image sequences replayed as a pair must start at the same frame number: OpenCV's reader
// starts one whose frame 0 is missing at frame 1, which would pair every image with the other
// camera's next one for the whole replay.
Checked sequencesInStep(const CameraSource& left, const CameraSource& right) {
  const int leftFirst = left.firstFrame();
  const int rightFirst = right.firstFrame();
  // A negative first frame on either side means there is no number to compare, and the pair
  // passes.
  if (leftFirst < 0 || rightFirst < 0 || leftFirst == rightFirst) {
    return {};
  }
  // With the left sequence starting at 1 and the right one at 0, the left is late, and the file
  // reported as missing is the left camera's own name for frame 0.
  const bool leftLate = leftFirst > rightFirst;
  const CameraSource& late = leftLate ? left : right;
  const CameraSource& early = leftLate ? right : left;
  const auto start = [](const CameraSource& camera) {
    return camera.frameFile(camera.firstFrame());
  };
  return Refusal::file(
      "ERROR: falta " + late.frameFile(early.firstFrame()) + ": la camara " +
      (leftLate ? "izquierda (" : "derecha (") + late.describe() + ") empieza en " + start(late) +
      " y la " + (leftLate ? "derecha (" : "izquierda (") + early.describe() + ") en " +
      start(early) + "; las dos secuencias de una reproduccion deben empezar en el mismo numero");
}

// One line per device: what it was asked for and what it delivers.
std::string readBackLine(const std::string& camera, const CameraSource& source,
                         const ModeReadBack& readBack) {
  std::string line = camera + " (" + source.describe() + "): pedido " + readBack.asked +
                     "; obtenido " + readBack.got;
  if (!readBack.modeTaken()) {
    line += "; no acepto ";
    for (std::size_t i = 0; i < readBack.ignored.size(); ++i) {
      line += (i == 0 ? "" : ", ") + readBack.ignored[i];
    }
  }
  return line;
}

}  // namespace

Acquisition::Acquisition(Refusal refusal) : refusal_(std::move(refusal)) {}

Acquisition::Outcome Acquisition::outcome() const {
  if (!refusal_) {
    return Outcome::kPair;
  }
  // The kind alone decides the outcome: whatever is neither an end nor a camera without images
  // counts as unusable images.
  switch (refusal_->kind) {
    case Refusal::Kind::kEnd:
      return Outcome::kNoImage;
    case Refusal::Kind::kCamera:
      return Outcome::kNoCamera;
    default:
      return Outcome::kUnusableImages;
  }
}

Checked StereoRig::open(int leftDevice, int rightDevice, const std::string& camerasPath) {
  loop_ = recordingsLoop();
  // Clears what an earlier open left behind. With delivered_ still true, a camera that gives
  // nothing would be reported as the end of a recording, and old firstSizes_ would refuse a new
  // image size.
  delivered_ = false;
  pairs_ = 0;
  firstSizes_[0] = firstSizes_[1] = cv::Size();
  readBacks_.clear();
  readBackLines_.clear();
  if (Checked read = loadCamerasFile(cameras_, camerasPath); !read) {
    return read;
  }
  const bool fileSideBySide = cameras_.layout == CamerasFile::Layout::kSideBySide;
  // Being set is enough for the variable to count; its value is not looked at here.
  sideBySide_ = fileSideBySide || std::getenv(kSideBySideVariable) != nullptr;
  live_[0] = live_[1] = false;
  if (sideBySide_) {
    // Device 0 is the left half unless the file says the halves are swapped.
    const bool swapped = fileSideBySide && cameras_.swapped;
    // leftDevice 0 takes half 0, or half 1 when swapped; leftDevice 1 takes half 1, or half 0 when
    // swapped. Being device 0 and being swapped cancel out, hence the comparison of the two.
    leftHalf_ = (leftDevice == 0) != swapped ? 0 : 1;
    capDcha_.release();
    // One source stands for both cameras, so both flags get its result and noImageLine can read
    // them as it does for two devices.
    opened_[0] = opened_[1] = capIzda_.openSideBySide(cameras_.devices[0]);
    if (cameras_.present && !capIzda_.isRecording()) {
      readBacks_.push_back(applyMode(capIzda_, cameras_.mode));
      readBackLines_.push_back(readBackLine("Camaras lado a lado", capIzda_, readBacks_.back()));
    }
    return {};
  }
  // The file names devices 0 and 1 only; another number, or no file, passes an empty name on to
  // the source. The range test also keeps the index inside the array.
  const auto named = [&](int device) {
    return cameras_.present && device >= 0 && device < 2 ? cameras_.devices[device] : std::string();
  };
  opened_[0] = capIzda_.open(leftDevice, named(leftDevice));
  opened_[1] = capDcha_.open(rightDevice, named(rightDevice));
  for (int camera = 0; camera < 2; ++camera) {
    const CameraSource& source = camera == 0 ? capIzda_ : capDcha_;
    const char* pipeline =
        std::getenv(cameraVariableName(camera == 0 ? leftDevice : rightDevice).c_str());
    // A device that may stall is live. A recording is live only if it may stall and the pipeline
    // in its variable has a live source; just two live cameras have their stale frames drained in
    // grabPair.
    live_[camera] = source.mayStall() &&
                    (!source.isRecording() || (pipeline != nullptr && pipelineIsLive(pipeline)));
    // What the clock learned from the timestamps of an earlier source does not hold for this one.
    clocks_[camera].reset();
  }
  if (Checked inStep = sequencesInStep(capIzda_, capDcha_); !inStep) {
    return inStep;
  }
  if (!cameras_.present) {
    capIzda_.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
    capIzda_.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
    capDcha_.set(cv::CAP_PROP_FRAME_HEIGHT, 480.0);
    capDcha_.set(cv::CAP_PROP_FRAME_WIDTH, 640.0);
    return {};
  }
  const std::pair<const char*, CameraSource*> cameras[] = {{"Camara izquierda", &capIzda_},
                                                           {"Camara derecha", &capDcha_}};
  // Recordings come as they were made, and a camera that did not open cannot be asked for a mode,
  // so readBacks_ may hold fewer than two entries.
  for (const auto& [name, camera] : cameras) {
    if (!camera->isRecording() && camera->isOpened()) {
      readBacks_.push_back(applyMode(*camera, cameras_.mode));
      readBackLines_.push_back(readBackLine(name, *camera, readBacks_.back()));
    }
  }
  return {};
}

std::optional<double> StereoRig::grabSkewMs(const StereoFrame& frame) const {
  if (sideBySide_ || !capIzda_.mayStall() || !capDcha_.mayStall()) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(frame.grabbed - frame.grabbedLeft).count();
}

bool StereoRig::replaying() const {
  return sideBySide_ ? capIzda_.isRecording() : capIzda_.isRecording() && capDcha_.isRecording();
}

int StereoRig::stuckCamera() const {
  // A single load, so that both tests see the same state while other threads clear bits. With both
  // bits set (3) the answer is 0, with the right one alone (2) it is 1, and with none it is -1.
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
  // Each of these two lambdas writes its own result and time and clears its own bit with an atomic
  // operation, so they can run on two threads at once.
  const auto grabLeft = [&] {
    left = capIzda_.grab();
    leftTime = Clock::now();
    pending_ &= ~kLeftPending;
  };
  const auto grabRight = [&] {
    right = capDcha_.grab();
    rightTime = Clock::now();
    pending_ &= ~kRightPending;
  };
  if (sideBySide_) {
    pending_ = kLeftPending;
    grabLeft();
    right = left;
    rightTime = leftTime;
  } else {
    // Both bits go up before either grab starts. If the left grab hangs the left camera is named;
    // once it has returned, the right one is.
    pending_ = kLeftPending | kRightPending;
    if (concurrent_) {
      grabbers_.runAtOnce({grabLeft, grabRight});
    } else {
      grabLeft();
      grabRight();
    }
  }
  pending_ = 0;
  // Stale frames are dropped only when both cameras are live and both gave a frame: there must be
  // two instants to compare.
  if (!sideBySide_ && live_[0] && live_[1] && left == Grab::kFrame && right == Grab::kFrame) {
    drainStaleFrames(left, right, leftTime, rightTime);
  }
  if (leftGrabbed != nullptr) {
    *leftGrabbed = leftTime;
  }
  if (rightGrabbed != nullptr) {
    *rightGrabbed = rightTime;
  }
  if (sideBySide_ && left == Grab::kEnd && loop_) {
    left = capIzda_.restart() ? capIzda_.grab() : Grab::kNoFrame;
    right = left;
  } else if (left == Grab::kEnd || right == Grab::kEnd) {
    // Without looping, or when one recording ended before the other, the pair fails; failed_ then
    // marks the cameras without a frame, for noImageLine.
    if (!loop_ || !restartEnded(left, right)) {
      failed_[0] = left != Grab::kFrame;
      failed_[1] = right != Grab::kFrame;
      return false;
    }
  }
  // Read again after a restart, since the second grab may have failed as well.
  failed_[0] = left != Grab::kFrame;
  failed_[1] = right != Grab::kFrame;
  return !failed_[0] && !failed_[1];
}

void StereoRig::drainStaleFrames(CameraSource::Grab& left, CameraSource::Grab& right,
                                 std::chrono::steady_clock::time_point& leftTime,
                                 std::chrono::steady_clock::time_point& rightTime) {
  using Clock = std::chrono::steady_clock;
  using Ms = std::chrono::duration<double, std::milli>;
  // These arrays let one loop serve both cameras while writing to the caller's variables. The
  // lambdas below hold references to them, so the DrainedCamera objects must not outlive this
  // call.
  CameraSource* const sources[2] = {&capIzda_, &capDcha_};
  CameraSource::Grab* const grabs[2] = {&left, &right};
  Clock::time_point* const times[2] = {&leftTime, &rightTime};
  DrainedCamera cameras[2];
  for (int camera = 0; camera < 2; ++camera) {
    const int pending = camera == 0 ? kLeftPending : kRightPending;
    cameras[camera].grab = [this, &sources, &grabs, camera, pending] {
      pending_ = pending;  // the watch names this camera while its grab is under way
      *grabs[camera] = sources[camera]->grab();
      pending_ = 0;
      return *grabs[camera] == CameraSource::Grab::kFrame;
    };
    cameras[camera].stampMs = [&sources, camera] {
      return sources[camera]->get(cv::CAP_PROP_POS_MSEC);
    };
    cameras[camera].clock = &clocks_[camera];
    // Milliseconds since the steady clock's epoch, the same scale as the time function handed to
    // the draining below.
    cameras[camera].returnedMs = Ms(times[camera]->time_since_epoch()).count();
  }
  // The stereo:: is needed: inside the class the bare name finds this method and hides the free
  // function. A negative result means no grab failed.
  const int failed =
      stereo::drainStaleFrames(cameras, [] { return Ms(Clock::now().time_since_epoch()).count(); });
  for (int camera = 0; camera < 2; ++camera) {
    // Both or neither: a skew between an instant and a grab's return would mean nothing.
    const bool known = failed < 0 && clocks_[0].known() && clocks_[1].known();
    const double ms = known ? clocks_[camera].instantMs() : cameras[camera].returnedMs;
    *times[camera] = Clock::time_point(std::chrono::duration_cast<Clock::duration>(Ms(ms)));
  }
}

void StereoRig::setRowsOnDemand(bool onDemand) {
  // A side-by-side frame has to be decoded whole to be split, so the request is ignored for it.
  // This reads sideBySide_, which is why the call belongs after open.
  rowsOnDemand_ = onDemand && !sideBySide_;
  capIzda_.keepJpeg(rowsOnDemand_);
  capDcha_.keepJpeg(rowsOnDemand_);
}

bool StereoRig::retrieveFrame(CameraSource& camera, cv::Mat& image,
                              std::shared_ptr<JpegImage>& held, bool turned) {
  // Exactly one of image and held carries the frame on success: the old JPEG is dropped here, and
  // the image is released when a new JPEG is taken, so no earlier frame can be mistaken for this
  // one.
  held.reset();
  if (rowsOnDemand_ && camera.holdsJpeg()) {
    image.release();
    held = camera.takeJpeg(turned);
    return true;
  }
  return camera.retrieve(image, 0) && !image.empty();
}

bool StereoRig::retrievePair(cv::Mat& left, cv::Mat& right) {
  if (!sideBySide_) {
    const auto retrieveLeft = [&] {
      failed_[0] = !retrieveFrame(capIzda_, left, heldJpeg_[0], false);
    };
    const auto retrieveRight = [&] {
      failed_[1] = !retrieveFrame(capDcha_, right, heldJpeg_[1], cameras_.rightUpsideDown);
    };
    // The two tasks share no variable they write: each has its own camera, image, held JPEG and
    // element of failed_.
    if (concurrent_) {
      grabbers_.runAtOnce({retrieveLeft, retrieveRight});
    } else {
      retrieveLeft();
      retrieveRight();
    }
    return !failed_[0] && !failed_[1];
  }
  cv::Mat whole;
  // Fewer than two columns would leave a half without pixels.
  if (!capIzda_.retrieve(whole, 0) || whole.cols < 2 || whole.rows < 1) {
    failed_[0] = failed_[1] = true;
    return false;
  }
  // Each half is one camera's image; a last odd column belongs to neither.
  const int half = whole.cols / 2;
  // A frame 1281 wide gives half = 640: columns 0 to 639, columns 640 to 1279, and column 1280
  // dropped.
  const cv::Rect halves[2] = {cv::Rect(0, 0, half, whole.rows),
                              cv::Rect(half, 0, half, whole.rows)};
  // Cloned so that each image owns its pixels and does not keep the whole frame alive; 1 -
  // leftHalf_ is the other half.
  left = whole(halves[leftHalf_]).clone();
  right = whole(halves[1 - leftHalf_]).clone();
  return true;
}

bool StereoRig::takePair(cv::Mat& left, cv::Mat& right,
                         std::chrono::steady_clock::time_point* leftGrabbed,
                         std::chrono::steady_clock::time_point* rightGrabbed) {
  // Sources that cannot stall need neither the deadline nor the watching of keys.
  const bool mayStall = capIzda_.mayStall() || (!sideBySide_ && capDcha_.mayStall());
  if (mayStall) {
    // The first pair and every later one: the lines name the camera whose grab is under way.
    watch_.arm(cameras_.firstImageSeconds, [this] { return stallLines(stuckCamera()); });
  }
  // Stored before the grab starts, as endIfGrabStalls measures the wait from it, possibly on
  // another thread. It is kept as a plain tick count so that it can be atomic.
  grabBegan_ = std::chrono::steady_clock::now().time_since_epoch().count();
  const bool grabbed = mayStall && userEnds_ ? grabPairWatchingKeys(leftGrabbed, rightGrabbed)
                                             : grabPair(leftGrabbed, rightGrabbed);
  if (mayStall) {
    // Disarmed before the images are retrieved: the deadline covers the grab, not the decoding.
    watch_.disarm();
  }
  const bool taken = grabbed && retrievePair(left, right);
  // Once true it stays true until the next open; it is what turns a later failure from a camera
  // that never started into an end.
  delivered_ = delivered_ || taken;
  pairs_ += taken ? 1 : 0;
  return taken;
}

bool StereoRig::grabPairWatchingKeys(std::chrono::steady_clock::time_point* leftGrabbed,
                                     std::chrono::steady_clock::time_point* rightGrabbed) {
  // The mutex guards done and grabbed. Both tasks use these locals by reference, so both must have
  // finished before this method returns.
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  bool grabbed = false;
  const auto watchKeys = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    // A grab that returns within kKeysAfterSeconds ends the wait here, and userEnds_ is not called
    // at all.
    if (returned.wait_for(lock, std::chrono::duration<double>(kKeysAfterSeconds),
                          [&] { return done; })) {
      return;
    }
    while (!done) {
      // The lock is let go while userEnds_ waits for a key; otherwise the grab could not set done
      // until that wait was over. It is taken again before done is read.
      lock.unlock();
      if (userEnds_()) {
        endIfGrabStalls();  // returns only when the grab has just returned
      }
      lock.lock();
    }
  };
  const auto grab = [&] {
    const bool taken = grabPair(leftGrabbed, rightGrabbed);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      grabbed = taken;
      done = true;
    }
    returned.notify_all();
  };
  // The calling thread owns the windows, so it is the one that watches the keys.
  keyWorker_.runAtOnce({watchKeys, grab});
  return grabbed;
}

void StereoRig::endIfGrabStalls() {
  using Clock = std::chrono::steady_clock;
  // Read anew on each turn of the loop below: if the grab returns and another begins meanwhile,
  // the limit moves with it. A grab begun at 0 s is waited for until 0.2 s; if a new one begins at
  // 0.1 s, until 0.3 s.
  const auto began = [this] { return Clock::time_point(Clock::duration(grabBegan_.load())); };
  const auto after =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kKeysAfterSeconds));
  while (stuckCamera() >= 0 && Clock::now() < began() + after) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked again because the loop also ends when the grab returns, and then there is nothing to
  // end.
  const int stuck = stuckCamera();
  if (stuck < 0) {
    return;
  }
  const CameraSource& source = stuck == 0 || sideBySide_ ? capIzda_ : capDcha_;
  const std::string name = sideBySide_ ? "de lado a lado" : stuck == 0 ? "izquierda" : "derecha";
  const double waited = std::chrono::duration<double>(Clock::now() - began()).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", waited);
  watch_.endNow(code(ExitStatus::kDone),
                "Fin pedido mientras se esperaba una imagen de la camara " + name + " (" +
                    source.describe() + "): ninguna en " + seconds + " s");
}

std::string StereoRig::stallLines(int stuck) const {
  if (!delivered_) {
    return noImageRefusal(stuck).lines();
  }
  // With no grab marked as under way, the right camera is the one named.
  const int camera = stuck < 0 ? 1 : stuck;
  const CameraSource& source = camera == 0 || sideBySide_ ? capIzda_ : capDcha_;
  StalledCamera stalled;
  stalled.name = sideBySide_ ? "de lado a lado" : camera == 0 ? "izquierda" : "derecha";
  stalled.state.source = source.describe();
  stalled.state.recording = source.isRecording();
  // A recording that may still stall is reported as a pipeline; one read from files is not.
  stalled.state.pipeline = stalled.state.recording && source.mayStall();
  stalled.state.opened = true;
  stalled.seconds = cameras_.firstImageSeconds;
  stalled.pairs = pairs_;
  return kCameraError + "\n" + cameraStallLine(stalled);
}

void StereoRig::endDuringGrab(const volatile std::sig_atomic_t* stop, GrabWatch::Finish finish) {
  watch_.setStop(stop);
  watch_.setFinish(std::move(finish));
}

// delivered_ decides: after at least one pair the refusal is an end with kCameraError alone,
// before that it is a camera fault with a second line that says which one and why.
Refusal StereoRig::noImageRefusal(int stuck) const {
  if (delivered_) {
    return Refusal{Refusal::Kind::kEnd, kCameraError, std::string()};
  }
  return Refusal::camera(kCameraError, noImageLine(stuck));
}

std::string StereoRig::noImageLine(int stuck) const {
  FailedStart start;
  // Side by side, both entries point to the one source, so the loop fills two states with the same
  // description and the same open result.
  const CameraSource* sources[2] = {&capIzda_, sideBySide_ ? &capIzda_ : &capDcha_};
  for (int camera = 0; camera < 2; ++camera) {
    CameraState& state = start.cameras[camera];
    state.source = sources[camera]->describe();
    state.recording = sources[camera]->isRecording();
    state.pipeline = state.recording && sources[camera]->mayStall();
    state.opened = opened_[camera];
    state.openFault = sources[camera]->openFault();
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
      (leftEnded || !capIzda_.isRecording()) && (rightEnded || !capDcha_.isRecording());
  // If the left recording ended and the right one still has frames, the second half of the
  // condition is false and neither is restarted; were the right one a device, the left would
  // restart alone.
  if (!inStep) {
    return false;
  }
  if (leftEnded) {
    // A restart that fails becomes kNoFrame, which grabPair then counts as a failed camera.
    left = capIzda_.restart() ? capIzda_.grab() : Grab::kNoFrame;
  }
  if (rightEnded) {
    right = capDcha_.restart() ? capDcha_.grab() : Grab::kNoFrame;
  }
  return true;
}

bool StereoRig::takeTurnedPair(StereoFrame& frame) {
  const bool taken = takePair(frame.frameIzda, frame.frameDcha, &frame.grabbedLeft, &frame.grabbed);
  // Moved before the result is looked at, so that a pair in which one camera failed leaves no JPEG
  // held in the rig for the next one.
  frame.jpegIzda = std::move(heldJpeg_[0]);
  frame.jpegDcha = std::move(heldJpeg_[1]);
  heldJpeg_[0].reset();
  heldJpeg_[1].reset();
  if (!taken) {
    return false;
  }
  // A JPEG kept undecoded is turned as its rows are decoded.
  if (cameras_.rightUpsideDown && !frame.frameDcha.empty()) {
    // Code -1 flips both axes, a turn by 180 degrees: in a 640x480 image, pixel (0, 0) goes to
    // (639, 479).
    cv::flip(frame.frameDcha, frame.frameDcha, -1);
  }
  return true;
}

Checked StereoRig::capture(StereoFrame& frame) {
  if (!takeTurnedPair(frame)) {
    return noImageRefusal();
  }
  return {};
}

Acquisition StereoRig::acquireUnrectified(const StereoCalibration& calibration, StereoFrame& frame,
                                          std::string& line) {
  line.clear();
  if (!takeTurnedPair(frame)) {
    const Refusal refusal = noImageRefusal();
    line = refusal.lines();
    return Acquisition(refusal);
  }
  const CameraSource& right = sideBySide_ ? capIzda_ : capDcha_;
  const Delivered leftImage = deliveredImage(frame.frameIzda, frame.jpegIzda);
  const Delivered rightImage = deliveredImage(frame.frameDcha, frame.jpegDcha);
  // All four texts are built first and the first one that is not empty wins, so a wrong type or
  // calibration size is reported ahead of a switched size, and left ahead of right. takePair has
  // already counted this pair, so pairs_ - 1 numbers pairs from 0.
  for (const std::string& fault :
       {imageFault("izquierda", capIzda_, leftImage, calibration, cameras_),
        imageFault("derecha", right, rightImage, calibration, cameras_),
        sizeSwitchFault("izquierda", capIzda_, leftImage, firstSizes_[0], pairs_ - 1),
        sizeSwitchFault("derecha", right, rightImage, firstSizes_[1], pairs_ - 1)}) {
    if (!fault.empty()) {
      line = fault;
      return Acquisition(Refusal{Refusal::Kind::kImages, fault, std::string()});
    }
  }
  // Recorded only from a pair that passed the checks, so a refused one does not become the
  // reference. Both sizes are set together, which is why testing the left one is enough.
  if (firstSizes_[0].empty()) {
    firstSizes_[0] = leftImage.size;
    firstSizes_[1] = rightImage.size;
  }
  return Acquisition();
}

Acquisition StereoRig::acquire(const StereoCalibration& calibration, StereoFrame& frame) {
  std::string line;
  const Acquisition acquired = acquireUnrectified(calibration, frame, line);
  if (!acquired) {
    return acquired;
  }
  // The maps need whole images, so a JPEG kept for decoding by rows is decoded in full here.
  if (frame.jpegIzda) {
    frame.frameIzda = frame.jpegIzda->whole();
  }
  if (frame.jpegDcha) {
    frame.frameDcha = frame.jpegDcha->whole();
  }
  // The right image was turned before this point, so map_r1 and map_r2 apply to it upright.
  rectify(frame.frameIzda, calibration.map_l1, calibration.map_l2, frame.frameIzdaRect);
  rectify(frame.frameDcha, calibration.map_r1, calibration.map_r2, frame.frameDchaRect);
  return acquired;
}

// The reverse of the order in which open takes the cameras. The counts and flags stay as they are
// until the next open.
void StereoRig::release() {
  capDcha_.release();
  capIzda_.release();
}

}  // namespace stereo
