#pragma once

#include <chrono>
#include <string>

#include <opencv2/core.hpp>

#include "camera_source.hpp"

// Where every program reads the calibration, relative to its working directory.
inline const std::string kCalibrationFile = "../Data/Calibracion.yml";

// Printed when a rectification map is missing or the file cannot be read.
inline const std::string kCalibrationError = "ERROR al cargar fichero de calibracion";
// Printed when a camera delivers an empty image.
inline const std::string kCameraError = "Error en camaras";

// The stereo calibration computed beforehand by an outside step.
//
// Each camera has a pair of rectification maps that cv::remap accepts with both members present:
// map 1 CV_16SC2 (fixed-point source positions) with map 2 CV_16UC1 or CV_16SC1 (interpolation
// table), or two CV_32FC1 maps of x and y. The rectified images take the size of the maps (640x480
// expected); all four maps have one size, less than 32767 px wide and high.
struct StereoCalibration {
  cv::Mat Q;       // 4x4 disparity-to-depth matrix; lengths in the unit of the calibration (mm)
  cv::Mat map_l1;  // left camera, map 1
  cv::Mat map_l2;  // left camera, map 2
  cv::Mat map_r1;  // right camera, map 1
  cv::Mat map_r2;  // right camera, map 2
  // The size of the images the maps were made for (keys image_width and image_height, written
  // by stereocalib and scenegen); empty when the file does not record it, and then the cameras'
  // image size is not checked.
  cv::Size imageSize;
  std::string path;  // the file it was read from, for messages
};

// Reads the keys "Q", "map_l1", "map_l2", "map_r1", "map_r2" and, when present, "image_width" and
// "image_height" (whole numbers as written, see settings_file.hpp). A missing key leaves its field
// empty and a missing file reads like a file without keys. Returns false, after printing
// kCalibrationError, when any of the four maps is empty or the file is not a readable storage
// file. Returns false after one line naming the file and the keys at fault when a camera's two
// maps are not a pair of types that cv::remap takes, when the maps are not all of one size or are
// 32767 px or more wide or high (remap's limit), or when only one of the size keys is present or
// one is not a positive whole number. Q is not checked here (see checkDepthMatrix).
bool loadCalibration(StereoCalibration& calibration, const std::string& path = kCalibrationFile);

// The calibration the rig needs, from a stereo rig rectified with cv::stereoRectify: the raw
// intrinsics and distortion of each camera, its rectifying rotation and projection (R1/P1, R2/P2)
// and Q. The maps are made at imageSize in the fixed-point form (CV_16SC2 + CV_16UC1).
StereoCalibration rectifiedCalibration(const cv::Mat& K1, const cv::Mat& D1, const cv::Mat& R1,
                                       const cv::Mat& P1, const cv::Mat& K2, const cv::Mat& D2,
                                       const cv::Mat& R2, const cv::Mat& P2, const cv::Mat& Q,
                                       cv::Size imageSize);

// Writes Q and the four maps under the keys loadCalibration reads; a producer adds its own
// reference keys after them.
void writeCalibration(cv::FileStorage& storage, const StereoCalibration& calibration);

// The baselines a calibration may have, in its own unit (mm, or squares of the board when it was
// made with a square of 1): from a micrometre-scale rig to a kilometre one, wide enough for any
// real rig in any unit, and narrow enough that a Q(3,2) of 1e30 or 1e-30 is refused instead of
// giving depths of 0 or 1e31.
constexpr double kLeastBaseline = 1e-3;
constexpr double kGreatestBaseline = 1e6;

// The depth programs reproject with Q: true when it is a 4x4 single-channel floating-point
// matrix of finite numbers with a positive focal length Q(2,3) and a positive Q(3,2) (the inverse
// of the baseline, which turns disparities into depths) whose baseline 1/Q(3,2) lies between
// kLeastBaseline and kGreatestBaseline; otherwise prints one line naming the file and Q and
// returns false. A negative Q(3,2) is a rig whose cameras look swapped: every depth would come
// out negative.
bool checkDepthMatrix(const StereoCalibration& calibration,
                      const std::string& path = kCalibrationFile);

// One turn's images. A new, empty frame is used in every turn.
struct StereoFrame {
  cv::Mat frameIzda;      // left image as delivered: 8-bit BGR
  cv::Mat frameDcha;      // right image as delivered, turned by 180 degrees; not rectified
  cv::Mat frameIzdaRect;  // rectified left image: 8-bit BGR, the size of the left maps
  cv::Mat frameDchaRect;  // rectified right image: 8-bit BGR, the size of the right maps
  std::chrono::steady_clock::time_point grabbed;  // when the pair's grab returned (capture)
};

// What acquire gave: true only when the pair is ready.
class Acquisition {
 public:
  enum class Outcome {
    kPair,            // both images are ready
    kNoImage,         // a camera delivered no image; kCameraError was printed
    kUnusableImages,  // a camera delivers images the calibration or the matcher cannot use; a
                      // line naming the camera was printed
  };
  explicit Acquisition(Outcome outcome) : outcome_(outcome) {}
  explicit operator bool() const { return outcome_ == Outcome::kPair; }
  Outcome outcome() const { return outcome_; }
  // The status a program ends with when the pair is not ready: 0 for a camera without an image,
  // 255 for images that cannot be used (a configuration to change, as for a refused file).
  int exitStatus() const { return outcome_ == Outcome::kUnusableImages ? 255 : 0; }

 private:
  Outcome outcome_;
};

// The two cameras. The right camera is mounted upside down, so its images are turned.
class StereoRig {
 public:
  // Opens the left camera, then the right one, and asks both for 640x480 (height first). Nothing
  // is checked: a camera that did not open shows up as an empty image in acquire. Recordings loop
  // when STEREO_CAMERA_LOOP=1 (see capture).
  void open(int leftDevice, int rightDevice);

  // Grabs both cameras before retrieving either image and turns the right image: frameIzda and
  // frameDcha. Returns false, after printing kCameraError, when either camera has no image: a
  // device without a frame, a recording at its end (without the loop), or a frame of a recording
  // that cannot be read. Looping recordings restart together when both end on the same turn; a
  // recording that ends while the other still has frames is a camera without an image, since
  // restarting it alone would pair different frames for good. A recording facing a real device
  // restarts alone.
  bool capture(StereoFrame& frame);

  // capture, then checks the images and rectifies both. Each image must be 8-bit colour (3
  // channels) and, when the calibration records its image size, of that size; otherwise one line
  // names the camera, what it delivers and what is needed (and the calibration file for a size)
  // and the outcome is kUnusableImages.
  Acquisition acquire(const StereoCalibration& calibration, StereoFrame& frame);

  // acquire without rectifying and without printing: frameIzda and frameDcha (the right one
  // turned) are checked as acquire checks them, and the line acquire would print is put in
  // line instead. For a program that rectifies only parts of the images, or acquires on a
  // thread of its own and prints in order on another.
  Acquisition acquireUnrectified(const StereoCalibration& calibration, StereoFrame& frame,
                                 std::string& line);

  // The grab half of capture: grabs the left camera, then the right one, restarting looping
  // recordings as capture does; false when either camera has no frame (nothing is printed). The
  // moment each camera's grab returned is stored where asked.
  bool grabPair(std::chrono::steady_clock::time_point* leftGrabbed = nullptr,
                std::chrono::steady_clock::time_point* rightGrabbed = nullptr);

  // Releases the right camera, then the left one.
  void release();

  // Declared left first: the right camera is destroyed first.
  CameraSource capIzda;
  CameraSource capDcha;

 private:
  // Restarts the looping recordings that ended and grabs them again, updating their grabs; false,
  // restarting nothing, when a recording ended while the other one goes on.
  bool restartEnded(CameraSource::Grab& left, CameraSource::Grab& right);
  // capture without the printing: false when either camera has no image.
  bool retrievePair(StereoFrame& frame);

  bool loop_ = false;
};
