/*
 * Lists the video nodes under a device folder, asks each for its formats, sizes and rates, and
 * words the result for the user in Spanish. findVideoNodes fills in only paths; describeNodes then
 * opens each node and passes describeDevice a callable bound to its descriptor, so the enumeration
 * code never touches a descriptor itself. The enumeration nests: each format asks for its sizes,
 * and each size for its rates. deviceLines and modeRefusal work only on the stored VideoDevice, so
 * they say something useful only once the nodes have been described.
 */
#include "stereoprobe/video_devices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace stereo {

namespace fs = std::filesystem;

namespace {

// The first character sits in the lowest byte. Zero bytes become spaces and trailing spaces are
// cut, so a code padded as "Y16 " gives "Y16" and compares equal to a mode written without the
// padding.
std::string fourccOf(unsigned int code) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((code >> shift) & 0xff);
    text += c == ' ' || c == 0 ? ' ' : c;
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// The driver's fields have a fixed size; strnlen stops at the terminator or at the field's end,
// whichever comes first.
std::string textOf(const unsigned char* bytes, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  return std::string(begin, strnlen(begin, size));
}

// V4L2 gives the time per frame in seconds, so the rate is its inverse: 1/30 becomes 30. A zero
// numerator gives 0 instead of a division by zero.
double fpsOf(const v4l2_fract& interval) {
  return interval.numerator == 0 ? 0.0
                                 : static_cast<double>(interval.denominator) / interval.numerator;
}

std::vector<double> ratesAt(const DeviceIoctl& ioctl, unsigned int format, int width, int height) {
  std::vector<double> rates;
  // The loop normally ends when the ioctl fails past the last entry; the limit ends it for a
  // driver that keeps answering.
  for (unsigned int index = 0; index < 64; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = format;
    interval.width = static_cast<unsigned int>(width);
    interval.height = static_cast<unsigned int>(height);
    if (ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) {
      break;
    }
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      rates.push_back(fpsOf(interval.discrete));
      continue;
    }
    // A range: its ends (the shortest interval is the highest rate).
    rates.push_back(fpsOf(interval.stepwise.min));
    rates.push_back(fpsOf(interval.stepwise.max));
    break;
  }
  // Sorting through reverse iterators puts the highest rate first and brings equal ones together,
  // which unique needs to drop repeats, such as a range whose two ends match.
  std::sort(rates.rbegin(), rates.rend());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

std::vector<FrameSize> sizesOf(const DeviceIoctl& ioctl, unsigned int format) {
  std::vector<FrameSize> sizes;
  for (unsigned int index = 0; index < 256; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = format;
    if (ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
      break;
    }
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back(
          {static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height), {}});
      continue;
    }
    sizes.push_back({static_cast<int>(size.stepwise.min_width),
                     static_cast<int>(size.stepwise.min_height),
                     {}});
    sizes.push_back({static_cast<int>(size.stepwise.max_width),
                     static_cast<int>(size.stepwise.max_height),
                     {}});
    break;
  }
  // Rates depend on the size, so each one is queried separately. For a range of sizes this covers
  // only its smallest and largest.
  for (FrameSize& size : sizes) {
    size.fps = ratesAt(ioctl, format, size.width, size.height);
  }
  return sizes;
}

// Stream formatting keeps six significant digits without trailing zeros: 30 prints as "30" and
// 30000/1001 as "29.97".
std::string figure(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

bool describeDevice(const DeviceIoctl& ioctl, VideoDevice& device) {
  v4l2_capability capability{};
  if (ioctl(VIDIOC_QUERYCAP, &capability) != 0) {
    return false;
  }
  device.card = textOf(capability.card, sizeof capability.card);
  device.bus = textOf(capability.bus_info, sizeof capability.bus_info);
  // capabilities covers the whole physical device, device_caps just this node. Using the first
  // when the second is available would make a camera's metadata node look like one that captures
  // video.
  const unsigned int caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                ? capability.device_caps
                                : capability.capabilities;
  // Cleared before the capture check, so a node without capture ends with no formats and a
  // repeated call does not pile them up.
  device.formats.clear();
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0) {
    return true;
  }
  for (unsigned int index = 0; index < 64; ++index) {
    v4l2_fmtdesc format{};
    format.index = index;
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (ioctl(VIDIOC_ENUM_FMT, &format) != 0) {
      break;
    }
    device.formats.push_back({fourccOf(format.pixelformat),
                              textOf(format.description, sizeof format.description),
                              sizesOf(ioctl, format.pixelformat)});
  }
  return true;
}

std::vector<VideoDevice> findVideoNodes(const std::string& devRoot) {
  std::vector<std::pair<int, VideoDevice>> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(devRoot, error)) {
    const std::string name = entry.path().filename().string();
    // Accepts "video" followed by digits alone: "video10" passes, "video" and "video1a" do not.
    // The stoi below relies on at least one digit being there.
    if (name.rfind("video", 0) != 0 || name.size() == 5 ||
        name.find_first_not_of("0123456789", 5) != std::string::npos) {
      continue;
    }
    VideoDevice device;
    device.path = entry.path().string();
    found.emplace_back(std::stoi(name.substr(5)), device);
  }
  // Ordered by number, because as text video10 would come before video2.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VideoDevice> devices;
  for (auto& [number, device] : found) {
    devices.push_back(std::move(device));
  }
  for (const char* kind : {"by-id", "by-path"}) {
    std::vector<fs::path> links;
    // With the error code, a missing folder yields an empty iteration instead of an exception, so
    // a machine without these links still gets its nodes.
    for (const auto& entry : fs::directory_iterator(fs::path(devRoot) / "v4l" / kind, error)) {
      links.push_back(entry.path());
    }
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
      // The links and the node paths differ as text, so both are resolved before they are
      // compared. One node can collect several links, those of by-id first.
      const fs::path target = fs::weakly_canonical(link, error);
      for (VideoDevice& device : devices) {
        if (!error && fs::weakly_canonical(device.path, error) == target) {
          device.stablePaths.push_back(link.string());
        }
      }
    }
  }
  return devices;
}

void describeNodes(std::vector<VideoDevice>& devices) {
  for (VideoDevice& device : devices) {
    const int descriptor = ::open(device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
      device.card = std::string("no se puede abrir: ") + std::strerror(errno);
      continue;
    }
    // An interrupted call is repeated, since the enumerations take any failure as their end and a
    // signal would cut the list short. The callable is valid only until the descriptor is closed
    // below.
    const DeviceIoctl real = [descriptor](unsigned long request, void* argument) {
      int result;
      do {
        result = ::ioctl(descriptor, request, argument);
      } while (result != 0 && errno == EINTR);
      return result;
    };
    if (!describeDevice(real, device)) {
      device.card = "no responde como dispositivo de video (V4L2)";
    }
    ::close(descriptor);
  }
}

// A size line reads "640x480 a 30, 15 fps"; a size without known rates shows its dimensions alone.
std::vector<std::string> deviceLines(const VideoDevice& device) {
  std::vector<std::string> lines;
  lines.push_back(device.path + ": " + device.card +
                  (device.bus.empty() ? "" : " (" + device.bus + ")"));
  for (const std::string& stable : device.stablePaths) {
    lines.push_back("  " + stable);
  }
  if (device.formats.empty()) {
    lines.push_back("  no captura video (otro nodo del mismo aparato, o sin respuesta)");
  }
  for (const PixelFormat& format : device.formats) {
    lines.push_back("  " + format.fourcc + " (" + format.description + "):");
    for (const FrameSize& size : format.sizes) {
      std::string line = "    " + std::to_string(size.width) + "x" + std::to_string(size.height);
      for (std::size_t i = 0; i < size.fps.size(); ++i) {
        line += (i == 0 ? " a " : ", ") + figure(size.fps[i]);
      }
      lines.push_back(line + (size.fps.empty() ? "" : " fps"));
    }
  }
  return lines;
}

// An empty result means the mode is offered. The first pass returns as soon as something matches
// and meanwhile collects formats that have the size but not the rate; only if there are none does
// the second pass list the available sizes. Asking MJPG 640x480 at 60 of a camera that gives 30
// and 15 ends in "MJPG 640x480 solo a 30, 15 fps".
std::string modeRefusal(const VideoDevice& device, const CameraMode& mode) {
  std::string offered;
  for (const PixelFormat& format : device.formats) {
    if (!mode.fourcc.empty() && format.fourcc != mode.fourcc) {
      continue;
    }
    for (const FrameSize& size : format.sizes) {
      if (size.width != mode.width || size.height != mode.height) {
        continue;
      }
      // A size that lists no rates is accepted, as nothing contradicts the request. The tolerance
      // lets 30 match 29.97.
      const bool rateOffered = mode.fps <= 0 || size.fps.empty() ||
                               std::any_of(size.fps.begin(), size.fps.end(), [&](double fps) {
                                 return std::fabs(fps - mode.fps) <= 0.5;
                               });
      if (rateOffered) {
        return std::string();
      }
      std::string rates;
      for (double fps : size.fps) {
        rates += (rates.empty() ? "" : ", ") + figure(fps);
      }
      offered += (offered.empty() ? "" : "; ") + format.fourcc + " " + std::to_string(size.width) +
                 "x" + std::to_string(size.height) + " solo a " + rates + " fps";
    }
  }
  const std::string asked = (mode.fourcc.empty() ? std::string() : mode.fourcc + " ") +
                            std::to_string(mode.width) + "x" + std::to_string(mode.height) +
                            (mode.fps > 0 ? " a " + figure(mode.fps) + " fps" : std::string());
  if (!offered.empty()) {
    return device.path + " no ofrece " + asked + ": " + offered;
  }
  std::string sizes;
  for (const PixelFormat& format : device.formats) {
    if (!mode.fourcc.empty() && format.fourcc != mode.fourcc) {
      continue;
    }
    for (const FrameSize& size : format.sizes) {
      sizes += (sizes.empty() ? "" : ", ") + format.fourcc + " " + std::to_string(size.width) +
               "x" + std::to_string(size.height);
    }
  }
  // The list is empty when no format has the asked code or the matching ones gave no sizes.
  return device.path + " no ofrece " + asked + "; ofrece " +
         (sizes.empty() ? "otros formatos (stereoprobe los lista)" : sizes);
}

}  // namespace stereo
