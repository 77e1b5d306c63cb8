/*
 * Checks how video devices are described, matched against an asked mode and found on disk, without
 * a camera. Recorded driver answers sit in a tree of device, formats, sizes and intervals, and
 * answer() serves them through the same requests a V4L2 driver takes. described() hands that
 * function to describeDevice as its ioctl, and the tests compare the resulting VideoDevice, its
 * printed lines and its refusals with fixed text. The search for nodes uses a scratch folder laid
 * out like /dev instead.
 */
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "stereoprobe/video_devices.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

// The answers of a device as recorded from its driver: per format its sizes, per size its
// intervals. Every enumeration ends with EINVAL past its last entry, as V4L2 does.
struct RecordedSize {
  // Selects which of the next two members counts; the recordings below leave the other one zero.
  unsigned int type;  // V4L2_FRMSIZE_TYPE_DISCRETE or _STEPWISE
  v4l2_frmsize_discrete discrete;
  // In the kernel's order: minimum, maximum and step of the width, then of the height. {320, 2560,
  // 16, 240, 720, 8} runs from 320x240 to 2560x720.
  v4l2_frmsize_stepwise stepwise;
  // Seconds per frame as fractions, so {1, 30} is 30 fps.
  std::vector<v4l2_fract> intervals;
};
struct RecordedFormat {
  const char* fourcc;
  const char* description;
  std::vector<RecordedSize> sizes;
};
struct RecordedDevice {
  const char* card;
  const char* bus;
  unsigned int deviceCaps;
  std::vector<RecordedFormat> formats;
};

// Needs four characters, as it reads them without looking at the length.
unsigned int code(const char* fourcc) {
  return v4l2_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
}

// Plays the part of ioctl: fills the argument and returns 0, or sets errno and returns -1. The
// argument must point to the struct that belongs to the request, since the casts cannot check it.
int answer(const RecordedDevice& device, unsigned long request, void* argument) {
  const auto refuse = [] {
    errno = EINVAL;
    return -1;
  };
  const auto formatOf = [&](unsigned int pixelFormat) -> const RecordedFormat* {
    for (const RecordedFormat& format : device.formats) {
      if (code(format.fourcc) == pixelFormat) {
        return &format;
      }
    }
    return nullptr;
  };
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(argument);
      // Copies at most one byte less than the field holds, so a name that long keeps its
      // terminator only if the caller zeroed the struct.
      std::strncpy(reinterpret_cast<char*>(cap->card), device.card, sizeof cap->card - 1);
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), device.bus, sizeof cap->bus_info - 1);
      // capabilities covers the whole device, metadata node included, while device_caps covers
      // this node alone. V4L2_CAP_DEVICE_CAPS marks the second field as valid.
      cap->capabilities = device.deviceCaps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_META_CAPTURE;
      cap->device_caps = device.deviceCaps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* fmt = static_cast<v4l2_fmtdesc*>(argument);
      if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || fmt->index >= device.formats.size()) {
        return refuse();
      }
      const RecordedFormat& format = device.formats[fmt->index];
      fmt->pixelformat = code(format.fourcc);
      std::strncpy(reinterpret_cast<char*>(fmt->description), format.description,
                   sizeof fmt->description - 1);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(argument);
      const RecordedFormat* format = formatOf(size->pixel_format);
      if (format == nullptr || size->index >= format->sizes.size()) {
        return refuse();
      }
      const RecordedSize& recorded = format->sizes[size->index];
      size->type = recorded.type;
      size->discrete = recorded.discrete;
      // discrete and stepwise share a union in v4l2_frmsizeenum, so copying an empty stepwise
      // range for a discrete size would wipe the width and height just written.
      if (recorded.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        size->stepwise = recorded.stepwise;
      }
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(argument);
      const RecordedFormat* format = formatOf(interval->pixel_format);
      if (format == nullptr) {
        return refuse();
      }
      // The first size that fits and still has an interval at this index answers. YUYV 1280x480
      // gets 10 and 5 fps from its discrete entry at indexes 0 and 1; the stepwise range also
      // spans 1280 but has a single interval, so index 2 finds nothing and ends the enumeration. A
      // range is matched by width alone.
      for (const RecordedSize& size : format->sizes) {
        const bool same =
            size.type == V4L2_FRMSIZE_TYPE_DISCRETE
                ? size.discrete.width == interval->width && size.discrete.height == interval->height
                : interval->width >= size.stepwise.min_width &&
                      interval->width <= size.stepwise.max_width;
        if (same && interval->index < size.intervals.size()) {
          interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          interval->discrete = size.intervals[interval->index];
          return 0;
        }
      }
      return refuse();
    }
    default:
      // The kernel's errno for a request the driver does not know, as opposed to the EINVAL that
      // ends a list.
      errno = ENOTTY;
      return -1;
  }
}

// A side-by-side USB stereo camera as its driver answered.
const RecordedDevice kStereoCamera = {
    "3D USB Camera: 3D USB Camera",
    "usb-0000:00:14.0-2",
    V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
    {{"MJPG",
      "Motion-JPEG",
      {{V4L2_FRMSIZE_TYPE_DISCRETE, {2560, 720}, {}, {{1, 30}, {1, 15}}},
       {V4L2_FRMSIZE_TYPE_DISCRETE, {1280, 480}, {}, {{1, 60}, {1, 30}}}}},
     {"YUYV",
      "YUYV 4:2:2",
      {{V4L2_FRMSIZE_TYPE_DISCRETE, {1280, 480}, {}, {{1, 10}, {1, 5}}},
       {V4L2_FRMSIZE_TYPE_STEPWISE, {}, {320, 2560, 16, 240, 720, 8}, {{1, 5}}}}}}};

// The second node a UVC camera makes: metadata only, no video capture.
const RecordedDevice kMetadataNode = {"3D USB Camera: 3D USB Camera",
                                      "usb-0000:00:14.0-2",
                                      V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
                                      {}};

// The path is set here because no ioctl answer carries it, and the expected lines and refusals
// begin with it.
VideoDevice described(const RecordedDevice& recorded) {
  VideoDevice device;
  device.path = "/dev/video0";
  const DeviceIoctl ioctl = [&](unsigned long request, void* argument) {
    return answer(recorded, request, argument);
  };
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(describeDevice(ioctl, device));
  return device;
}

TEST(VideoDevices, DescribesFormatsSizesAndRatesFromTheDriversAnswers) {
  const VideoDevice camera = described(kStereoCamera);
  EXPECT_EQ(camera.card, "3D USB Camera: 3D USB Camera");
  EXPECT_EQ(camera.bus, "usb-0000:00:14.0-2");
  // The stepwise range is expected as its two ends, 320x240 and 2560x720, each with the range's
  // one rate.
  const std::vector<std::string> expected = {
      "/dev/video0: 3D USB Camera: 3D USB Camera (usb-0000:00:14.0-2)",
      "  MJPG (Motion-JPEG):",
      "    2560x720 a 30, 15 fps",
      "    1280x480 a 60, 30 fps",
      "  YUYV (YUYV 4:2:2):",
      "    1280x480 a 10, 5 fps",
      "    320x240 a 5 fps",
      "    2560x720 a 5 fps",
  };
  EXPECT_EQ(deviceLines(camera), expected);

  // A node without video capture is still described with success; it just has no formats.
  const VideoDevice metadata = described(kMetadataNode);
  EXPECT_TRUE(metadata.formats.empty());

  // A device that does not answer at all.
  VideoDevice silent;
  EXPECT_FALSE(describeDevice(
      [](unsigned long, void*) {
        errno = ENOTTY;
        return -1;
      },
      silent));
}

TEST(VideoDevices, TellsWhetherADeviceOffersTheAskedMode) {
  const VideoDevice camera = described(kStereoCamera);
  struct Case {
    const char* fourcc;
    int width;
    int height;
    double fps;
    std::string refusal;
  };
  // An empty refusal means the mode is offered. An fps of 0 or an empty fourcc leaves that choice
  // open: 1280x480 at 60 fps without a format is met by MJPG, as YUYV reaches only 10 there. The
  // refusals name the rates when the size exists, the sizes when only the format does, and neither
  // when the format is unknown.
  const Case cases[] = {
      {"MJPG", 1280, 480, 30, ""},
      {"MJPG", 2560, 720, 0, ""},
      {"", 1280, 480, 60, ""},
      {"YUYV", 1280, 480, 30,
       "/dev/video0 no ofrece YUYV 1280x480 a 30 fps: YUYV 1280x480 solo a 10, 5 fps"},
      {"MJPG", 640, 480, 30,
       "/dev/video0 no ofrece MJPG 640x480 a 30 fps; ofrece MJPG 2560x720, MJPG 1280x480"},
      {"H264", 1280, 480, 30,
       "/dev/video0 no ofrece H264 1280x480 a 30 fps; ofrece otros formatos (stereoprobe los "
       "lista)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.width));
    CameraMode mode;
    mode.fourcc = c.fourcc;
    mode.width = c.width;
    mode.height = c.height;
    mode.fps = c.fps;
    EXPECT_EQ(modeRefusal(camera, mode), c.refusal);
  }
}

TEST(VideoDevices, FindsTheNodesInNumberOrderWithTheirStablePaths) {
  ScratchDir dev;
  // As text video10 would come before video2, so the expected order proves a comparison by number.
  // videodev and vcs1 must be passed over.
  for (const char* node : {"video10", "video2", "video0", "videodev", "vcs1"}) {
    dev.write(node, "");
  }
  fs::create_directories(dev.file("v4l/by-id"));
  fs::create_directories(dev.file("v4l/by-path"));
  // A relative target is resolved from the link's own folder, so two steps up lead back to the
  // scratch root.
  fs::create_symlink("../../video2", dev.file("v4l/by-id/usb-Cam_B-video-index0"));
  fs::create_symlink("../../video0", dev.file("v4l/by-id/usb-Cam_A-video-index0"));
  fs::create_symlink("../../video0",
                     dev.file("v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"));
  const std::vector<VideoDevice> nodes = findVideoNodes(dev.path());
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].path, dev.file("video0"));
  EXPECT_EQ(nodes[1].path, dev.file("video2"));
  EXPECT_EQ(nodes[2].path, dev.file("video10"));
  EXPECT_EQ(nodes[0].stablePaths,
            (std::vector<std::string>{
                dev.file("v4l/by-id/usb-Cam_A-video-index0"),
                dev.file("v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0")}));
  EXPECT_EQ(nodes[1].stablePaths,
            std::vector<std::string>{dev.file("v4l/by-id/usb-Cam_B-video-index0")});
  EXPECT_TRUE(nodes[2].stablePaths.empty());

  ScratchDir empty;
  EXPECT_TRUE(findVideoNodes(empty.path()).empty());
}

}  // namespace

}  // namespace stereo
