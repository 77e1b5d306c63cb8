#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "stereo/base/concurrency.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/capture/camera_source.hpp"
#include "stereo/capture/cameras_file.hpp"
#include "stereo/capture/frame_drain.hpp"
#include "stereo/capture/grab_watch.hpp"
#include "stereo/capture/jpeg_rows.hpp"

namespace stereo {

// Printed when a camera delivers an empty image.
inline const std::string kCameraError = "Error en camaras";

// One turn's images. A new, empty frame is used in every turn.
struct StereoFrame {
  cv::Mat frameIzda;      // left image as delivered: 8-bit BGR
  cv::Mat frameDcha;      // right image as delivered, turned by 180 degrees; not rectified
  cv::Mat frameIzdaRect;  // rectified left image: 8-bit BGR, the size of the left maps
  cv::Mat frameDchaRect;  // rectified right image: 8-bit BGR, the size of the right maps
  // When the right camera's grab returned (capture), and the left camera's; for two live cameras
  // whose frames carry timestamps, when each frame was taken (StereoRig::grabPair).
  std::chrono::steady_clock::time_point grabbed;
  std::chrono::steady_clock::time_point grabbedLeft;
  // With rows on demand (StereoRig::setRowsOnDemand), a camera whose frame is a colour JPEG
  // stream gives it here undecoded, as delivered (the right one turned when decoded), and its
  // frameIzda or frameDcha stays empty: a turn decodes the rows it reads (JpegImage::rows).
  std::shared_ptr<JpegImage> jpegIzda;
  std::shared_ptr<JpegImage> jpegDcha;
};

// What acquire gave: true only when the pair is ready; otherwise the refusal that says why, for
// the command-line layer to print and to end with (stereo/cli/refusal_report.hpp).
class Acquisition {
 public:
  enum class Outcome {
    kPair,            // both images are ready
    kNoImage,         // a camera delivered no more images after earlier pairs (the end of a
                      // recording): Refusal::Kind::kEnd, kCameraError
    kNoCamera,        // a camera never delivered an image: Refusal::Kind::kCamera, kCameraError
                      // and a line naming the camera and its source
    kUnusableImages,  // a camera delivers images the calibration or the matcher cannot use:
                      // Refusal::Kind::kImages, a line naming the camera
  };
  Acquisition() = default;  // the pair is ready
  explicit Acquisition(Refusal refusal);
  explicit operator bool() const { return !refusal_; }
  Outcome outcome() const;
  // Only when the pair is not ready.
  const Refusal& refusal() const { return *refusal_; }

 private:
  std::optional<Refusal> refusal_;
};

// The two cameras, as ../Data/Camaras.yml describes them (see cameras_file.hpp): two devices, or
// one device whose frame holds both images side by side. The right camera is mounted upside
// down unless the file says otherwise, so its images are turned.
class StereoRig {
 public:
  // Reads the cameras file and opens the left camera, then the right one (a side-by-side device
  // once). Without the file: devices leftDevice and rightDevice, asked for 640x480 (height
  // first), as always. With it: the devices it names for device 0 and 1, asked for its mode, and
  // one line per device in readBackLines with what was asked and what it delivers (nothing is
  // printed). A camera that did not open is not checked here: it shows up in the first capture.
  // Recordings loop when STEREO_CAMERA_LOOP=1 (see capture); STEREO_CAMERA_SBS puts a
  // side-by-side recording in place of the rig. Refuses, with the line that names the file and
  // the key, when the cameras file cannot be used: the program ends as for any refused file.
  Checked open(int leftDevice, int rightDevice, const std::string& camerasPath = kCamerasFile);

  // What open read (the defaults without a file).
  const CamerasFile& cameras() const { return cameras_; }
  // One side-by-side device (or its recording) plays both cameras.
  bool sideBySide() const { return sideBySide_; }
  // Both cameras are recordings (STEREO_CAMERA_N or STEREO_CAMERA_SBS).
  bool replaying() const;
  // The time between the two cameras' grabs of the frame (right minus left, ms) when both are
  // live sources, devices or pipelines, grabbed apart (between the instants their frames were
  // taken when their timestamps give them: see grabPair); nothing for a recording read from files,
  // whose grab times say nothing of when its images were taken, and for a side-by-side device.
  std::optional<double> grabSkewMs(const StereoFrame& frame) const;
  // What the devices reported after being asked for the file's mode: left, then right (one entry
  // for a side-by-side device); empty without a file or for recordings.
  const std::vector<ModeReadBack>& readBacks() const { return readBacks_; }
  // One line per entry of readBacks, for the program to print after open: "Camara izquierda
  // (SOURCE): pedido ...; obtenido ...[; no acepto ...]".
  const std::vector<std::string>& readBackLines() const { return readBackLines_; }

  // Grabs both cameras before retrieving either image (a side-by-side device once, split in its
  // halves) and gives both images as delivered: the right one is not turned. The moment of each
  // camera's frame is stored where asked (as grabPair gives it). Returns false when either camera
  // has no image (nothing printed; see noImageRefusal). Every pair from a device or a pipeline has
  // first_image_seconds (10 without a file) to come: after that the program is ended, with status
  // 1, since a grab that never returns cannot be abandoned (see GrabWatch). Before the first pair
  // the lines printed are those of noImageRefusal naming the camera that is stuck; after it,
  // kCameraError and "ERROR: la camara derecha (SOURCE) dejo de dar imagenes: ninguna en N s
  // tras P pares; compruebe ...".
  bool takePair(cv::Mat& left, cv::Mat& right,
                std::chrono::steady_clock::time_point* leftGrabbed = nullptr,
                std::chrono::steady_clock::time_point* rightGrabbed = nullptr);

  // After a capture that failed: kCameraError, as Refusal::Kind::kEnd when the cameras stopped
  // after delivering pairs, or as Refusal::Kind::kCamera when no pair was ever delivered, with a
  // second line naming the camera without an image and its source, with what to check (when the
  // other camera streams: MJPG, a smaller size or a lower rate).
  Refusal noImageRefusal() const { return noImageRefusal(-1); }
  // At least one pair was delivered.
  bool delivered() const { return delivered_; }

  // takePair, then turns the right image when it is mounted upside down: frameIzda and
  // frameDcha. Refuses with noImageRefusal (nothing printed) when either camera has no image: a
  // device without a frame, a recording at its end (without the loop), or a frame of a recording
  // that cannot be read. Looping recordings restart together when both end on the same turn; a
  // recording that ends while the other still has frames is a camera without an image, since
  // restarting it alone would pair different frames for good. A recording facing a real device
  // restarts alone.
  Checked capture(StereoFrame& frame);

  // capture, then checks the images and rectifies both. Each image must be 8-bit colour (3
  // channels) and, when the calibration records its image size, of that size; otherwise one line
  // names the camera, what it delivers and what is needed (and the calibration file for a size,
  // with the cameras file when there is one) and the outcome is kUnusableImages. So is an image
  // of another size than its camera delivered in the first pair (a camera that switched its
  // mode), calibration size or not. Nothing is printed: the acquisition carries the refusal.
  Acquisition acquire(const StereoCalibration& calibration, StereoFrame& frame);

  // acquire without rectifying: frameIzda and frameDcha (the right one turned) are checked as
  // acquire checks them, and the refusal's lines are also put in line. For a program that rectifies
  // only parts of the images, or acquires on a thread of its own and prints in order on another.
  Acquisition acquireUnrectified(const StereoCalibration& calibration, StereoFrame& frame,
                                 std::string& line);

  // The grab half of takePair: grabs the left camera, then the right one (a side-by-side device
  // once), restarting looping recordings as capture does; false when either camera has no frame
  // (nothing is printed). The moment each camera's grab returned is stored where asked. Two live
  // cameras (devices, or pipelines with a live source) whose frames carry timestamps are paired
  // by them: the one whose frame is older than the other's by more than one and a half of its
  // frame periods is grabbed again, dropping the stale frames its buffer held (see
  // frame_drain.hpp), and the moment stored is when each frame was taken, as its timestamp says.
  bool grabPair(std::chrono::steady_clock::time_point* leftGrabbed = nullptr,
                std::chrono::steady_clock::time_point* rightGrabbed = nullptr);
  // From now on, grabs the two cameras on two threads at once, then retrieves their images the
  // same way (a side-by-side device is still one grab). A recording decodes its frame in the
  // grab and a device its compressed frame in the retrieve, so this halves the acquisition's time
  // where a core is free for it. Off by default.
  void setConcurrentCameras(bool concurrent) { concurrent_ = concurrent; }
  // After open: from now on (or no longer), capture and acquireUnrectified give a camera's frame
  // that is a colour JPEG file of an image sequence undecoded (StereoFrame::jpegIzda, jpegDcha),
  // checked by its header as a decoded image is, for a turn that rectifies only windows to decode
  // only the rows they read; acquire decodes them whole into frameIzda and frameDcha (sharing
  // the pixels). Devices, pipelines, videos, other files and a side-by-side recording are
  // decoded as before. Off by default; takePair's images are then empty for such frames.
  void setRowsOnDemand(bool onDemand);

  // For a program that handles SIGINT or SIGTERM by setting *stop: while a grab is under way the
  // process ends once *stop is set (within 50 ms), and both then and at a grab's deadline finish
  // runs first, on the watch's thread, and picks the status (see GrabWatch::Finish). The calling
  // thread is stuck in the grab meanwhile, so finish may use what that thread does not hold.
  void endDuringGrab(const volatile std::sig_atomic_t* stop, GrabWatch::Finish finish);
  // For a program whose windows are how the user ends it (Esc, closing a window): from now on a
  // grab of cameras that may stall runs on a worker of the rig's while the calling thread (the
  // one that owns the windows) waits for it; once the grab has been under way for
  // kKeysAfterSeconds, the calling thread calls userEnds again and again until the grab returns
  // (userEnds should wait for a key, some 20 ms), and when userEnds returns true the process
  // ends at once, with status 0 and the line of endIfGrabStalls. A key userEnds takes just
  // as the grab returns is lost.
  void endOnKeys(std::function<bool()> userEnds) { userEnds_ = std::move(userEnds); }
  static constexpr double kKeysAfterSeconds = 0.2;
  // For the user's end (Esc) while a grab may be under way on another thread (a program that
  // acquires on a thread of its own): waits for the grab to return until it has been under way
  // for kKeysAfterSeconds, and when it has not returned by then ends the process at once with
  // status 0, printing "Fin pedido mientras se esperaba una imagen de la camara derecha (SOURCE):
  // ninguna en 3.2 s" for the camera whose grab is under way. Returns when no grab is under way.
  void endIfGrabStalls();

  // The lines the watch prints when a grab passes its deadline, given as format makes them: for
  // a program whose standard output is a stream for programs (comment lines, JSON objects).
  void setDeadlineFormat(GrabWatch::Format format) { watch_.setFormat(std::move(format)); }

  // Releases the right camera, then the left one.
  void release();

  // The left and the right camera, to look at; only the rig opens, grabs and releases them. A
  // side-by-side device is capIzda; capDcha then stays closed.
  const CameraSource& capIzda() const { return capIzda_; }
  const CameraSource& capDcha() const { return capDcha_; }

 private:
  bool retrievePair(cv::Mat& left, cv::Mat& right);
  // One camera's frame into image, or kept in held when it is a JPEG stream and rows on demand
  // are on; false without a frame.
  bool retrieveFrame(CameraSource& camera, cv::Mat& image, std::shared_ptr<JpegImage>& held,
                     bool turned);
  // The line naming the camera(s) without a first image; stuck: the camera whose grab never
  // returned (0 left, 1 right), or -1 after grabs that returned.
  std::string noImageLine(int stuck) const;
  // What the watch prints when the camera stuck (as stuckCamera) misses its deadline.
  std::string stallLines(int stuck) const;
  // grabPair on keyWorker_ while this thread calls userEnds_ (see endOnKeys).
  bool grabPairWatchingKeys(std::chrono::steady_clock::time_point* leftGrabbed,
                            std::chrono::steady_clock::time_point* rightGrabbed);
  // noImageRefusal's refusal, naming the stuck camera as noImageLine does.
  Refusal noImageRefusal(int stuck) const;

  // Grabs the lagging live camera again until the two frames are of one instant (at most
  // kMostDrainedFrames grabs), then puts each frame's instant in its time when its clock knows
  // it; a grab that fails ends the draining with its outcome in left or right.
  void drainStaleFrames(CameraSource::Grab& left, CameraSource::Grab& right,
                        std::chrono::steady_clock::time_point& leftTime,
                        std::chrono::steady_clock::time_point& rightTime);

  // Restarts the looping recordings that ended and grabs them again, updating their grabs; false,
  // restarting nothing, when a recording ended while the other one goes on.
  bool restartEnded(CameraSource::Grab& left, CameraSource::Grab& right);
  // capture without the printing: takePair into frame (grabbed: the right camera's grab), the
  // right image turned when it is mounted upside down; false when either camera has no image.
  bool takeTurnedPair(StereoFrame& frame);

  // Declared left first: the right camera is destroyed first.
  CameraSource capIzda_;
  CameraSource capDcha_;
  bool loop_ = false;
  CamerasFile cameras_;
  bool sideBySide_ = false;
  int leftHalf_ = 0;  // side by side: the half that holds the left image (0 left, 1 right)
  bool delivered_ = false;
  long pairs_ = 0;                   // pairs delivered since open
  cv::Size firstSizes_[2];           // left, right: the sizes of the first pair acquire accepted
  bool opened_[2] = {false, false};  // left, right: the device or recording opened
  bool failed_[2] = {false, false};  // left, right: no image in the last capture
  std::vector<ModeReadBack> readBacks_;
  std::vector<std::string> readBackLines_;
  bool live_[2] = {false, false};  // left, right: a device or a pipeline with a live source
  FrameClock clocks_[2];           // left, right: their frames' timestamps on the steady clock
  bool concurrent_ = false;
  bool rowsOnDemand_ = false;
  std::shared_ptr<JpegImage> heldJpeg_[2];  // left, right: the last frames kept undecoded
  // The worker that grabs and retrieves the right camera while this thread does the left one,
  // kept across turns (a thread started per turn would cost more than the grab it waits for).
  Workers grabbers_;
  // The cameras whose grab is under way: kLeftPending, kRightPending or both.
  static constexpr int kLeftPending = 1;
  static constexpr int kRightPending = 2;
  std::atomic<int> pending_{0};
  // The camera to name as stuck: the left one while its grab is under way, then the right one;
  // -1 when no grab is under way.
  int stuckCamera() const;
  std::function<bool()> userEnds_;                            // see endOnKeys
  std::atomic<std::chrono::steady_clock::rep> grabBegan_{0};  // when the pair's grab began
  // The worker that grabs while the calling thread watches the keys (endOnKeys).
  Workers keyWorker_;
  GrabWatch watch_;  // last: destroyed first, before the cameras it watches
};

}  // namespace stereo
