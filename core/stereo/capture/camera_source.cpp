#include "stereo/capture/camera_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "stereo/base/standard_error.hpp"
#include "stereo/capture/pipeline_check.hpp"

namespace stereo {

namespace {

// Opens a recording by name: an image-sequence pattern through the image reader, a pipeline
// (elements joined by "!") through GStreamer, anything else through FFmpeg. Each reader is asked
// alone: OpenCV's other back-ends, tried in turn by CAP_ANY, print their own complaints about a
// name that is not theirs.
bool openRecording(cv::VideoCapture& capture, const std::string& name, bool& sequence) {
  std::error_code error;
  const bool pipeline = name.find('!') != std::string::npos;
  sequence =
      !pipeline && name.find('%') != std::string::npos && !std::filesystem::exists(name, error);
  const StandardErrorSilenced quiet;
  if (pipeline) {
    return capture.open(name, cv::CAP_GSTREAMER);
  }
  return capture.open(name, sequence ? cv::CAP_IMAGES : cv::CAP_FFMPEG);
}

bool isIndexName(const std::string& device) {
  return !device.empty() && device.size() < 6 &&
         device.find_first_not_of("0123456789") == std::string::npos;
}

// A device by index through any back-end (as the programs always opened them), or by path
// through V4L2.
bool openDevice(cv::VideoCapture& capture, const std::string& device) {
  if (isIndexName(device)) {
    return capture.open(std::stoi(device), cv::CAP_ANY);
  }
  const StandardErrorSilenced quiet;
  return capture.open(device, cv::CAP_V4L2);
}

std::string figure(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// True when the pattern holds one number conversion (%d, %4d, %04d) and no other '%'.
bool numberPattern(const std::string& pattern) {
  const std::size_t percent = pattern.find('%');
  if (percent == std::string::npos) {
    return false;
  }
  const std::size_t d = pattern.find_first_not_of("0123456789", percent + 1);
  return d != std::string::npos && d - percent <= 4 && pattern[d] == 'd' &&
         pattern.find('%', d) == std::string::npos;
}

// An image-sequence pattern of JPEG files, by its extension in any case.
bool jpegPattern(const std::string& pattern) {
  std::string extension = std::filesystem::path(pattern).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".jpg" || extension == ".jpeg";
}

// The whole file's bytes; empty when it cannot be read.
std::vector<unsigned char> fileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return bytes;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (size <= 0) {
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(size));
  file.seekg(0, std::ios::beg);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    bytes.clear();
  }
  return bytes;
}

bool near(double got, double asked, double tolerance) {
  return std::fabs(got - asked) <= tolerance;
}

}  // namespace

std::string cameraVariableName(int index) {
  return "STEREO_CAMERA_" + std::to_string(index);
}

bool recordingsLoop() {
  const char* loop = std::getenv("STEREO_CAMERA_LOOP");
  return loop != nullptr && std::strcmp(loop, "1") == 0;
}

std::string fourccText(double code) {
  const auto value = static_cast<unsigned int>(code);
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((value >> shift) & 0xff);
    if (c < 32 || c > 126) {
      return "?";
    }
    text += c;
  }
  return text;
}

namespace {

// A manual control of a mode: the value asked for and the properties that set it.
struct Manual {
  const char* name;
  const std::optional<double>& value;
  int automatic;  // the property that switches the automatic control, or -1
  double manual;  // its value for manual control
  int property;
};

std::array<Manual, 4> manualControls(const CameraMode& mode) {
  // V4L2 takes 1 as "manual exposure" for CAP_PROP_AUTO_EXPOSURE.
  return {{{"exposicion", mode.exposure, cv::CAP_PROP_AUTO_EXPOSURE, 1, cv::CAP_PROP_EXPOSURE},
           {"ganancia", mode.gain, -1, 0, cv::CAP_PROP_GAIN},
           {"balance de blancos", mode.whiteBalance, cv::CAP_PROP_AUTO_WB, 0,
            cv::CAP_PROP_WB_TEMPERATURE},
           {"enfoque", mode.focus, cv::CAP_PROP_AUTOFOCUS, 0, cv::CAP_PROP_FOCUS}}};
}

void setMode(DeviceControls& device, const CameraMode& mode) {
  if (!mode.fourcc.empty()) {
    const std::string& f = mode.fourcc;
    device.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]));
  }
  // Height first, as the programs always asked.
  device.set(cv::CAP_PROP_FRAME_HEIGHT, mode.height);
  device.set(cv::CAP_PROP_FRAME_WIDTH, mode.width);
  if (mode.fps > 0) {
    device.set(cv::CAP_PROP_FPS, mode.fps);
  }
  for (const Manual& manual : manualControls(mode)) {
    if (manual.value) {
      if (manual.automatic >= 0) {
        device.set(manual.automatic, manual.manual);
      }
      device.set(manual.property, *manual.value);
    }
  }
}

// What the device reports for the format, size and rate, against what was asked.
ModeReadBack readFormat(DeviceControls& device, const CameraMode& mode) {
  ModeReadBack result;
  const std::string gotFourcc = fourccText(device.get(cv::CAP_PROP_FOURCC));
  const int gotWidth = static_cast<int>(device.get(cv::CAP_PROP_FRAME_WIDTH));
  const int gotHeight = static_cast<int>(device.get(cv::CAP_PROP_FRAME_HEIGHT));
  const double gotFps = device.get(cv::CAP_PROP_FPS);
  const std::string askedSize = std::to_string(mode.width) + "x" + std::to_string(mode.height);
  const std::string gotSize = std::to_string(gotWidth) + "x" + std::to_string(gotHeight);
  result.asked = (mode.fourcc.empty() ? std::string("formato por defecto") : mode.fourcc) + " " +
                 askedSize + (mode.fps > 0 ? " a " + figure(mode.fps) + " fps" : std::string());
  result.got = gotFourcc + " " + gotSize + " a " + figure(gotFps) + " fps";
  if (!mode.fourcc.empty() && gotFourcc != mode.fourcc) {
    result.ignored.push_back("formato " + mode.fourcc);
  }
  if (gotWidth != mode.width || gotHeight != mode.height) {
    result.ignored.push_back("tamano " + askedSize);
  }
  if (mode.fps > 0 && !near(gotFps, mode.fps, 0.5)) {
    result.ignored.push_back(figure(mode.fps) + " fps");
  }
  return result;
}

}  // namespace

ModeReadBack applyMode(DeviceControls& device, const CameraMode& mode) {
  setMode(device, mode);
  ModeReadBack result = readFormat(device, mode);
  for (const Manual& manual : manualControls(mode)) {
    if (!manual.value) {
      continue;
    }
    const double got = device.get(manual.property);
    result.asked += std::string(", ") + manual.name + " " + figure(*manual.value);
    result.got += std::string(", ") + manual.name + " " + figure(got);
    if (!near(got, *manual.value, std::max(1.0, 0.01 * std::fabs(*manual.value)))) {
      result.ignored.push_back(std::string(manual.name) + " " + figure(*manual.value));
    }
  }
  return result;
}

bool CameraSource::open(int index, const std::string& device) {
  return openSource(cameraVariableName(index).c_str(),
                    device.empty() ? std::to_string(index) : device);
}

bool CameraSource::openSideBySide(const std::string& device) {
  return openSource(kSideBySideVariable, device);
}

bool CameraSource::openSource(const char* variable, const std::string& device) {
  release();
  openFault_.clear();
  firstFrame_ = -1;
  jpegSequence_ = false;
  device_ = device;
  const char* recording = std::getenv(variable);
  replaced_ = recording != nullptr;
  if (recording == nullptr) {
    recording_.clear();
    sequence_ = false;
    pipeline_ = false;
    return openDevice(capture_, device);
  }
  recording_ = recording;
  pipeline_ = recording_.find('!') != std::string::npos;
  if (recording_.empty()) {
    return false;
  }
  if (pipeline_) {
    // OpenCV would wait for ever on an element GStreamer does not have.
    openFault_ = pipelineFault(recording_);
    if (!openFault_.empty()) {
      return false;
    }
  }
  const bool opened = openRecording(capture_, recording_, sequence_);
  if (opened && sequence_ && numberPattern(recording_)) {
    std::error_code error;
    firstFrame_ = std::filesystem::exists(frameFile(0), error)   ? 0
                  : std::filesystem::exists(frameFile(1), error) ? 1
                                                                 : -1;
    jpegSequence_ = firstFrame_ >= 0 && jpegPattern(recording_);
    count_ = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_COUNT));
    position_ = 0;
  }
  return opened;
}

std::string CameraSource::frameFile(int index) const {
  if (!sequence_ || !numberPattern(recording_)) {
    return std::string();
  }
  std::vector<char> name(recording_.size() + 32);
  std::snprintf(name.data(), name.size(), recording_.c_str(), index);
  return name.data();
}

std::string CameraSource::describe() const {
  const std::string device = "dispositivo " + device_;
  return isRecording() ? device + ", grabacion " + recording_ : device;
}

double CameraSource::get(int propertyId) const {
  return capture_.get(propertyId);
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
  if (readsJpeg()) {
    return grabJpeg();
  }
  if (sequence_) {
    // Checked before the read, which would otherwise look for the file after the last one.
    const double count = capture_.get(cv::CAP_PROP_FRAME_COUNT);
    if (capture_.get(cv::CAP_PROP_POS_FRAMES) >= count) {
      return Grab::kEnd;
    }
  }
  const StandardErrorSilenced quiet;
  if (capture_.grab()) {
    if (pipeline_ && keepJpeg_) {
      keepJpegBuffer();
    }
    return Grab::kFrame;
  }
  return sequence_ ? Grab::kNoFrame : Grab::kEnd;
}

namespace {

// A pipeline's sample that is a JPEG stream (appsink after jpegenc or jpegparse, whose buffers
// OpenCV gives as one row of bytes), with its header; nothing for an image.
std::optional<JpegHeader> jpegBuffer(const cv::Mat& sample) {
  if (sample.rows != 1 || sample.type() != CV_8UC1 || sample.cols < 4 ||
      sample.at<unsigned char>(0) != 0xFF || sample.at<unsigned char>(1) != 0xD8) {
    return std::nullopt;
  }
  const std::vector<unsigned char> bytes(sample.ptr(), sample.ptr() + sample.cols);
  Result<JpegHeader> header = jpegHeader(bytes);
  return header ? std::optional<JpegHeader>(header.value()) : std::nullopt;
}

}  // namespace

void CameraSource::keepJpegBuffer() {
  sample_.release();
  jpeg_.clear();
  if (!capture_.retrieve(sample_)) {
    return;
  }
  if (const std::optional<JpegHeader> header = jpegBuffer(sample_)) {
    jpeg_.assign(sample_.ptr(), sample_.ptr() + sample_.cols);
    jpegHeader_ = *header;
    sample_.release();
  }
}

// As OpenCV's image reader: the files in turn from the first one, as many as it counted; a file
// that cannot be read is no frame, and the next grab tries it again.
CameraSource::Grab CameraSource::grabJpeg() {
  jpeg_.clear();
  if (position_ >= count_) {
    return Grab::kEnd;
  }
  std::vector<unsigned char> bytes = fileBytes(frameFile(firstFrame_ + position_));
  Result<JpegHeader> header = jpegHeader(bytes);
  if (!header) {
    return Grab::kNoFrame;
  }
  ++position_;
  jpeg_ = std::move(bytes);
  jpegHeader_ = header.value();
  return Grab::kFrame;
}

bool CameraSource::restart() {
  if (!isRecording()) {
    return false;
  }
  capture_.release();
  jpeg_.clear();
  position_ = 0;
  return openRecording(capture_, recording_, sequence_);
}

bool CameraSource::retrieve(cv::OutputArray image, int flag) {
  if (pipeline_) {
    return retrieveSample(image, flag);
  }
  if (!readsJpeg()) {
    return capture_.retrieve(image, flag);
  }
  if (jpeg_.empty()) {
    image.release();
    return false;
  }
  const StandardErrorSilenced quiet;
  // OpenCV's image reader reads each file as it is stored (IMREAD_UNCHANGED).
  image.assign(cv::imdecode(jpeg_, cv::IMREAD_UNCHANGED));
  jpeg_.clear();
  return !image.empty();
}

// A pipeline's sample: a JPEG stream decoded whole (as cv::imdecode in colour), anything else as
// OpenCV gives it.
bool CameraSource::retrieveSample(cv::OutputArray image, int flag) {
  cv::Mat sample;
  if (!jpeg_.empty()) {
    image.assign(cv::imdecode(jpeg_, cv::IMREAD_COLOR));
    jpeg_.clear();
    return !image.empty();
  }
  if (keepJpeg_) {
    sample = sample_;
    sample_.release();
  } else if (!capture_.retrieve(sample, flag)) {
    image.release();
    return false;
  }
  if (jpegBuffer(sample)) {
    const StandardErrorSilenced quiet;
    image.assign(cv::imdecode(sample, cv::IMREAD_COLOR));
  } else {
    image.assign(sample);
  }
  return !image.empty();
}

std::shared_ptr<JpegImage> CameraSource::takeJpeg(bool turned) {
  auto image = std::make_shared<JpegImage>(std::move(jpeg_), jpegHeader_.size, turned);
  jpeg_.clear();
  return image;
}

void CameraSource::release() {
  capture_.release();
  jpeg_.clear();
  sample_.release();
}

}  // namespace stereo
