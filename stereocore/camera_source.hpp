#pragma once

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// One camera of the rig: the capture device with a given index, or a recording that stands in
// for it.
//
// When the environment variable STEREO_CAMERA_<index> is set (STEREO_CAMERA_0, STEREO_CAMERA_1,
// ...), its value is opened by name instead of the device: anything cv::VideoCapture opens, a
// video file or an image-sequence pattern such as "rec/left_%04d.png". Its frames are taken as
// the device would deliver them. At the end of a recording the next grab fails and the retrieved
// image is empty, exactly like an unplugged camera, unless STEREO_CAMERA_LOOP=1, which restarts
// the recording at its first frame. A name that does not open behaves as a missing camera.
class CameraSource {
 public:
  // Opens the device or its stand-in recording; false when nothing could be opened.
  bool open(int index);
  bool isOpened() const { return capture_.isOpened(); }
  // True when a recording stands in for the device.
  bool isRecording() const { return !recording_.empty(); }

  // Device properties; a recording has none to set, so this does nothing and returns false.
  bool set(int propertyId, double value);
  bool grab();
  bool retrieve(cv::OutputArray image, int flag = 0);
  void release();

 private:
  bool atLastFrame() const;
  bool restart();  // opens the recording again at its first frame

  cv::VideoCapture capture_;
  std::string recording_;  // empty when the real device is used
  bool loop_ = false;
};

// The environment variable that names the stand-in recording of a device index.
std::string cameraVariableName(int index);
