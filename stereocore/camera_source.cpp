#include "camera_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Sends the process's standard error nowhere while it lives. Decoding a damaged frame makes the
// image libraries print their own complaint there ("libpng error: Read Error"), which the rig's
// "Error en camaras" already says. The programs write nothing of their own to standard error and
// run no threads of their own while a frame is read, so nothing else is lost.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced() : saved_(dup(STDERR_FILENO)) {
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0) {
      dup2(nowhere, STDERR_FILENO);
    }
    if (nowhere >= 0) {
      close(nowhere);
    }
  }
  ~StandardErrorSilenced() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_;
};

// Opens a recording by name: an image-sequence pattern through the image reader, anything else
// through FFmpeg. Each reader is asked alone: OpenCV's other back-ends, tried in turn by
// CAP_ANY, print their own complaints about a name that is not theirs.
bool openRecording(cv::VideoCapture& capture, const std::string& name, bool& sequence) {
  std::error_code error;
  sequence = name.find('%') != std::string::npos && !std::filesystem::exists(name, error);
  const StandardErrorSilenced quiet;
  return capture.open(name, sequence ? cv::CAP_IMAGES : cv::CAP_FFMPEG);
}

}  // namespace

std::string cameraVariableName(int index) {
  return "STEREO_CAMERA_" + std::to_string(index);
}

bool recordingsLoop() {
  const char* loop = std::getenv("STEREO_CAMERA_LOOP");
  // Only the exact text "1" turns looping on; "true" or an unset variable leaves it off.
  return loop != nullptr && std::strcmp(loop, "1") == 0;
}

bool CameraSource::open(int index) {
  release();
  index_ = index;
  const char* recording = std::getenv(cameraVariableName(index).c_str());
  if (recording == nullptr) {
    recording_.clear();
    sequence_ = false;
    return capture_.open(index, cv::CAP_ANY);
  }
  recording_ = recording;
  if (recording_.empty()) {
    return false;
  }
  return openRecording(capture_, recording_, sequence_);
}

std::string CameraSource::describe() const {
  const std::string device = "dispositivo " + std::to_string(index_);
  return isRecording() ? device + ", grabacion " + recording_ : device;
}

bool CameraSource::set(int propertyId, double value) {
  if (isRecording()) {
    return false;
  }
  return capture_.set(propertyId, value);
}

CameraSource::Grab CameraSource::grab() {
  if (!capture_.isOpened()) {
    return Grab::kNoFrame;
  }
  if (!isRecording()) {
    return capture_.grab() ? Grab::kFrame : Grab::kNoFrame;
  }
  if (sequence_) {
    // Checked before the read, which would otherwise look for the file after the last one.
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    // With three files the position is 3 after the third grab, and 3 >= 3 ends the sequence.
    if (capture_.get(cv::CAP_PROP_POS_FRAMES) >= count) {
      return Grab::kEnd;
    }
  }
  const StandardErrorSilenced quiet;
  if (capture_.grab()) {
    return Grab::kFrame;
  }
  // For a sequence the end was ruled out above, so a failed grab means an unreadable frame.
  return sequence_ ? Grab::kNoFrame : Grab::kEnd;
}

bool CameraSource::restart() {
  if (!isRecording()) {
    return false;
  }
  capture_.release();
  // Reopening instead of seeking treats every kind of recording alike, and works out sequence_
  // afresh.
  return openRecording(capture_, recording_, sequence_);
}

bool CameraSource::retrieve(cv::OutputArray image, int flag) {
  return capture_.retrieve(image, flag);
}

void CameraSource::release() {
  capture_.release();
}
