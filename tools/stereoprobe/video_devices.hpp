#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stereo/capture/cameras_file.hpp"

namespace stereo {

// The video capture devices of the machine as V4L2 describes them: name, stable paths, and the
// formats, sizes and frame rates each offers.

// One ioctl on an open device: 0 on success, -1 with errno set otherwise (EINVAL at the end of an
// enumeration). The real one calls ioctl(2); a recording of a device's answers stands in for it in
// the tests.
using DeviceIoctl = std::function<int(unsigned long request, void* argument)>;

struct FrameSize {
  int width = 0;
  int height = 0;
  std::vector<double> fps;  // the rates offered at this size, highest first
};

struct PixelFormat {
  std::string fourcc;       // "MJPG"
  std::string description;  // the driver's words: "Motion-JPEG"
  std::vector<FrameSize> sizes;
};

struct VideoDevice {
  std::string path;                      // /dev/video0
  std::vector<std::string> stablePaths;  // /dev/v4l/by-id/..., /dev/v4l/by-path/...
  std::string card;                      // the driver's name for the camera
  std::string bus;                       // where it hangs: "usb-0000:00:14.0-1"
  std::vector<PixelFormat> formats;      // empty for a node that does not capture video
};

// Asks the device for its name and its formats, sizes and rates (VIDIOC_QUERYCAP,
// VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS). A stepwise or continuous
// range of sizes or intervals gives its two ends. False when the device does not answer
// VIDIOC_QUERYCAP; a node without video capture gets no formats.
bool describeDevice(const DeviceIoctl& ioctl, VideoDevice& device);

// The /dev/videoN nodes under devRoot (normally /dev), in number order, each with the links under
// devRoot/v4l/by-id and devRoot/v4l/by-path that lead to it. Only paths: nothing is opened.
std::vector<VideoDevice> findVideoNodes(const std::string& devRoot);

// Opens each node and describes it through the real ioctl; a node that does not open or answer
// keeps no formats and its card says why.
void describeNodes(std::vector<VideoDevice>& devices);

// The lines that list a device for the user.
std::vector<std::string> deviceLines(const VideoDevice& device);

// Whether the device offers the mode (format, size and, when asked, a rate within 0.5 fps); when
// it does not, what it offers instead, as one line's end.
std::string modeRefusal(const VideoDevice& device, const CameraMode& mode);

}  // namespace stereo
