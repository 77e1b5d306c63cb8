#pragma once

#include <optional>
#include <string>

#include "stereo/base/refusal.hpp"

namespace stereo {

// The optional description of the rig's cameras, ../Data/Camaras.yml, read beside the other files.
// Without it every program opens devices 0 and 1 and asks them for 640x480, as it always did.
//
// The rig is either two devices (layout pair: device_0 and device_1) or one device that delivers
// both images side by side in one frame (layout side_by_side: device; its left half plays
// device 0 and its right half device 1, the other way round with swapped: 1). The programs keep
// their rule of which device is the left camera (maskdepth swaps them). A device is named by its
// index (0), its path (/dev/video2) or a stable link (/dev/v4l/by-id/..., /dev/v4l/by-path/...).
//
//   %YAML:1.0
//   ---
//   layout: pair            # pair | side_by_side
//   device_0: "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0"
//   device_1: "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:2:1.0-video-index0"
//   fourcc: MJPG            # optional; what the driver gives by default without it
//   width: 640              # the size of each device's frame (a side-by-side frame holds both)
//   height: 480
//   fps: 30                 # optional
//   exposure: 150           # optional: manual exposure, the same on both devices
//   gain: 0                 # optional
//   white_balance: 4600     # optional: manual white balance temperature (K)
//   focus: 0                # optional: manual focus
//   right_upside_down: 1    # the right camera's image is turned by 180 degrees (default 1)
//   first_image_seconds: 10 # how long the first pair, and then each pair, may take (default 10)

inline const std::string kCamerasFile = "../Data/Camaras.yml";

// What every device of the rig is asked for.
struct CameraMode {
  std::string fourcc;  // four characters (MJPG, YUYV, ...); empty: the driver's default
  int width = 640;     // the device's whole frame
  int height = 480;
  double fps = 0;  // 0: the driver's default
  std::optional<double> exposure;
  std::optional<double> gain;
  std::optional<double> whiteBalance;
  std::optional<double> focus;
};

struct CamerasFile {
  enum class Layout { kPair, kSideBySide };
  bool present = false;             // false: no file, the defaults below
  std::string path = kCamerasFile;  // for messages
  Layout layout = Layout::kPair;
  std::string devices[2] = {"0", "1"};  // pair: device 0 and device 1; side by side: devices[0]
  bool swapped = false;                 // side by side: the left half plays device 1
  bool rightUpsideDown = true;
  CameraMode mode;
  double firstImageSeconds = 10;
};

// The pixel formats a cameras file accepts, for messages: "MJPG, YUYV, ...".
std::string knownFourccs();

// Reads the file. A missing file gives the defaults (present false). Refuses (kFile, one line,
// nothing printed) naming the file, the key at fault and what it accepts: an unknown key or layout,
// a device that is not an index or a /dev path, a size that is not a positive whole number, an
// odd width for a side-by-side device, an unknown fourcc, a frame rate or setting that is
// negative or not a number.
Checked loadCamerasFile(CamerasFile& cameras, const std::string& path = kCamerasFile);

// What is wrong with a rig description, as "clave vale X y ..." (empty when it is usable): the
// checks of loadCamerasFile on values already read.
std::string camerasFault(const CamerasFile& cameras);

// The file's text for these values, which loadCamerasFile reads back as they are.
std::string camerasFileText(const CamerasFile& cameras);

// The width and height of one camera's image: the frame, or half of it side by side.
int cameraImageWidth(const CamerasFile& cameras);

}  // namespace stereo
