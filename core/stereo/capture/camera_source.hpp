#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "stereo/capture/cameras_file.hpp"
#include "stereo/capture/jpeg_rows.hpp"

namespace stereo {

// The properties of a capture device (cv::CAP_PROP_...): what applyMode needs of a camera, so
// that a stand-in can take its place.
class DeviceControls {
 public:
  virtual ~DeviceControls() = default;
  // Asks for a value; false when the device refused it outright (it may also accept the call and
  // keep its own value, which only a read-back shows).
  virtual bool set(int propertyId, double value) = 0;
  // The value the device reports now; 0 when it has none.
  virtual double get(int propertyId) const = 0;
};

// What a device was asked for and what it reports after the asking.
struct ModeReadBack {
  std::string asked;  // "MJPG 640x480 a 30 fps, exposicion 150"
  std::string got;    // the same figures as read back
  std::vector<std::string>
      ignored;  // the settings it did not take: "formato MJPG", "tamano 640x480"
  bool modeTaken() const { return ignored.empty(); }
};

// Asks the device for the mode (pixel format first, then size, frame rate, and the manual
// exposure, gain, white balance and focus that are given, each with its automatic control
// switched off first), then reads back format, size, rate and the manual settings. A setting
// counts as ignored when the value read back is not the one asked (a rate within 0.5 fps, a
// manual setting within 1 % or 1 unit).
ModeReadBack applyMode(DeviceControls& device, const CameraMode& mode);

// A fourcc code as four characters ("MJPG"); "?" for 0 or unprintable codes.
std::string fourccText(double code);

// One camera of the rig: the capture device with a given index, or a recording that stands in
// for it.
//
// When the environment variable STEREO_CAMERA_<index> is set (STEREO_CAMERA_0, STEREO_CAMERA_1,
// ...), its value is opened by name instead of the device: an image-sequence pattern such as
// "rec/left_%04d.png" (read by OpenCV's image reader, so that every frame arrives exactly as it
// was written), a GStreamer pipeline ending in appsink (any value with a "!"), or a video file or
// stream that FFmpeg opens. Its frames are taken as the device would deliver them. A name that
// does not open behaves as a missing camera. Whatever the image decoders print about a damaged
// frame is kept off standard error: the rig reports the camera.
class CameraSource : public DeviceControls {
 public:
  // Opens the device or its stand-in recording; false when nothing could be opened. device names
  // the device as a cameras file does (an index or a /dev path); empty: the index.
  bool open(int index, const std::string& device = std::string());
  // Opens the side-by-side device named as in a cameras file, or the recording that
  // STEREO_CAMERA_SBS names in its place.
  bool openSideBySide(const std::string& device);
  bool isOpened() const { return capture_.isOpened(); }
  // True when a recording stands in for the device.
  bool isRecording() const { return replaced_; }
  // A device or a pipeline, whose grab may wait without end for a frame that never comes; a file
  // answers at once.
  bool mayStall() const { return !isRecording() || pipeline_; }
  // An image sequence's first frame number: 0, or 1 when its frame 0 is missing (where OpenCV's
  // image reader starts too); -1 for anything else.
  int firstFrame() const { return firstFrame_; }
  // The file of frame number index of an image sequence ("" for anything else).
  std::string frameFile(int index) const;
  // Why the last open opened nothing, when it knows: a GStreamer pipeline whose element is
  // missing (see pipelineFault); otherwise "".
  const std::string& openFault() const { return openFault_; }
  // The device and its recording for messages: "dispositivo 0", "dispositivo /dev/video2" or
  // "dispositivo 0, grabacion rec/left_%04d.png".
  std::string describe() const;

  // Device properties; a recording has none to set, so this does nothing and returns false.
  bool set(int propertyId, double value) override;
  double get(int propertyId) const override;

  enum class Grab {
    kFrame,    // a frame was grabbed
    kEnd,      // a recording has delivered its last frame; nothing was grabbed
    kNoFrame,  // nothing to grab: a device without a frame, a frame of an image sequence that
               // cannot be read (damaged or missing file), or nothing opened
  };
  // The next frame. An image sequence knows its length (the files counted when it opened), so a
  // frame it cannot read before its end is kNoFrame; a video cannot tell its end from a frame
  // that does not decode, so both are kEnd.
  Grab grab();
  bool retrieve(cv::OutputArray image, int flag = 0);

  // From now on (or no longer), an image sequence of JPEG files (".jpg" or ".jpeg") is read as
  // its files' bytes: grab reads the next file and checks its header, and the frame is decoded
  // by retrieve (whole, with OpenCV's image reader's pixels) or handed over undecoded by
  // takeJpeg. The frames, their count, their end and a file that cannot be read are those of
  // OpenCV's reader. A pipeline that delivers JPEG streams (an MJPG camera's compressed
  // buffers: appsink after jpegenc, or image/jpeg caps that give the size) is kept the same way
  // after its grab. Anything else is read as before. Without it, retrieve decodes such a
  // pipeline's stream whole, in colour (cv::imdecode), instead of giving its bytes as a one-row
  // image.
  void keepJpeg(bool keep) { keepJpeg_ = keep; }
  // The frame grabbed last is a colour JPEG stream kept undecoded (not yet retrieved or taken).
  bool holdsJpeg() const { return !jpeg_.empty() && jpegHeader_.components == 3; }
  // Hands over the frame held (see holdsJpeg), to be decoded by rows; turned as JpegImage.
  std::shared_ptr<JpegImage> takeJpeg(bool turned);
  // Opens the recording again at its first frame; false when it does not open (or is a device).
  bool restart();
  void release();

 private:
  bool openSource(const char* variable, const std::string& device);
  bool readsJpeg() const { return keepJpeg_ && jpegSequence_; }
  Grab grabJpeg();
  void keepJpegBuffer();  // after a pipeline's grab: its sample, kept as a JPEG when it is one
  bool retrieveSample(cv::OutputArray image, int flag);

  cv::VideoCapture capture_;
  std::string device_;     // for messages: "0", "/dev/video2"
  bool replaced_ = false;  // a variable names a recording in place of the device
  std::string recording_;  // what it names (an empty name opens nothing)
  bool sequence_ = false;  // the recording is an image sequence
  bool pipeline_ = false;  // the recording is a GStreamer pipeline
  std::string openFault_;
  int firstFrame_ = -1;
  bool keepJpeg_ = false;
  bool jpegSequence_ = false;        // an image sequence of JPEG files
  int position_ = 0;                 // kept JPEG files: the next frame, from firstFrame_
  int count_ = 0;                    // kept JPEG files: the frames OpenCV's reader counted
  std::vector<unsigned char> jpeg_;  // the kept frame's bytes
  JpegHeader jpegHeader_;
  cv::Mat sample_;  // a kept pipeline's sample that is not a JPEG stream
};

// The environment variable that names the stand-in recording of a device index.
std::string cameraVariableName(int index);

// The environment variable that names the stand-in recording of a side-by-side device.
inline const char* const kSideBySideVariable = "STEREO_CAMERA_SBS";

// True when STEREO_CAMERA_LOOP=1: recordings restart at their first frame when they end.
bool recordingsLoop();

}  // namespace stereo
