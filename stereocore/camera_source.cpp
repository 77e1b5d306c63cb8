#include "camera_source.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Opens a recording by name. Image-sequence patterns go through the image reader so that every
// frame arrives exactly as it was written.
bool openRecording(cv::VideoCapture& capture, const std::string& name) {
  if (name.find('%') != std::string::npos && capture.open(name, cv::CAP_IMAGES)) {
    return true;
  }
  return capture.open(name, cv::CAP_ANY);
}

bool loopRequested() {
  const char* loop = std::getenv("STEREO_CAMERA_LOOP");
  return loop != nullptr && std::strcmp(loop, "1") == 0;
}

}  // namespace

std::string cameraVariableName(int index) {
  return "STEREO_CAMERA_" + std::to_string(index);
}

bool CameraSource::open(int index) {
  release();
  const char* recording = std::getenv(cameraVariableName(index).c_str());
  if (recording == nullptr) {
    recording_.clear();
    loop_ = false;
    return capture_.open(index, cv::CAP_ANY);
  }
  recording_ = recording;
  loop_ = loopRequested();
  if (recording_.empty()) {
    return false;
  }
  return openRecording(capture_, recording_);
}

bool CameraSource::set(int propertyId, double value) {
  if (isRecording()) {
    return false;
  }
  return capture_.set(propertyId, value);
}

bool CameraSource::grab() {
  if (loop_ && capture_.isOpened() && atLastFrame()) {
    // Restarting before the read past the end spares the reader's complaint about a missing file.
    restart();
  }
  if (capture_.grab()) {
    return true;
  }
  if (!loop_ || !capture_.isOpened()) {
    return false;
  }
  // End of a recording whose length is not known in advance.
  return restart() && capture_.grab();
}

bool CameraSource::atLastFrame() const {
  const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
  return count > 0 && capture_.get(cv::CAP_PROP_POS_FRAMES) >= count;
}

bool CameraSource::restart() {
  capture_.release();
  return openRecording(capture_, recording_);
}

bool CameraSource::retrieve(cv::OutputArray image, int flag) {
  return capture_.retrieve(image, flag);
}

void CameraSource::release() {
  capture_.release();
}
