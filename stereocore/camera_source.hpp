#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// One camera of the rig: the capture device with a given index, or a recording that stands in
// for it.
//
// When the environment variable STEREO_CAMERA_<index> is set (STEREO_CAMERA_0, STEREO_CAMERA_1,
// ...), its value is opened by name instead of the device: an image-sequence pattern such as
// "rec/left_%04d.png" (read by OpenCV's image reader, so that every frame arrives exactly as it
// was written), or a video file or stream that FFmpeg opens. Its frames are taken as the device
// would deliver them. A name that does not open behaves as a missing camera. Whatever the image
// decoders print about a damaged frame is kept off standard error: the rig reports the camera.
class CameraSource {
 public:
  // Opens the device or its stand-in recording; false when nothing could be opened.
  bool open(int index);
  bool isOpened() const { return capture_.isOpened(); }
  // True when a recording stands in for the device.
  bool isRecording() const { return !recording_.empty(); }
  // The device and its recording for messages: "dispositivo 0" or
  // "dispositivo 0, grabacion rec/left_%04d.png".
  std::string describe() const;

  // Device properties; a recording has none to set, so this does nothing and returns false.
  bool set(int propertyId, double value);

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
  // Opens the recording again at its first frame; false when it does not open (or is a device).
  bool restart();
  void release();

 private:
  cv::VideoCapture capture_;
  int index_ = -1;
  std::string recording_;  // empty when the real device is used
  bool sequence_ = false;  // the recording is an image sequence
};

// The environment variable that names the stand-in recording of a device index.
std::string cameraVariableName(int index);

// True when STEREO_CAMERA_LOOP=1: recordings restart at their first frame when they end.
bool recordingsLoop();
