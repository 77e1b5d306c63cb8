#pragma once

#include <string>

namespace stereo {

// The line that names a camera that never gave an image, and what to check (see
// StereoRig::noImageRefusal).

// One camera as the rig saw it when the first pair failed.
struct CameraState {
  std::string source;  // CameraSource::describe(): "dispositivo 1", "dispositivo 0, grabacion x"
  bool recording = false;  // a recording stands in for the device
  bool pipeline = false;   // that recording is a GStreamer pipeline
  bool opened = false;
  std::string openFault;  // why it did not open, when known (CameraSource::openFault)
  bool failed = false;    // no image in the failed capture
};

struct FailedStart {
  CameraState cameras[2];  // left, right; side by side: cameras[0] only
  bool sideBySide = false;
  int stuck = -1;  // the camera whose grab never returned (0 left, 1 right), -1 when they returned
  double firstImageSeconds = 10;
  std::string camerasPath;  // where MJPG or a smaller mode is asked for
};

// "ERROR: la camara derecha (dispositivo 1) se abrio pero no ha dado ninguna imagen y la
// izquierda si: ...": the camera (or both) without an image, why, and what to check. When the
// left device streams and the right one opened but gives nothing, it suggests MJPG or a smaller
// size or rate, since two cameras on one USB bus often do not fit at their default mode.
std::string cameraFailureLine(const FailedStart& start);

// A camera that gave pairs and then nothing for the deadline (unplugged, starved of USB
// bandwidth, a pipeline that stopped without ending).
struct StalledCamera {
  const char* name = "derecha";  // "izquierda", "derecha" or "de lado a lado"
  CameraState state;
  double seconds = 10;  // the deadline it missed
  long pairs = 0;       // the pairs delivered before it stalled
};

// "ERROR: la camara derecha (dispositivo 1) dejo de dar imagenes: ninguna en 10 s tras 15 pares;
// compruebe ...": the camera, the deadline, the pairs delivered and what to check.
std::string cameraStallLine(const StalledCamera& stalled);

}  // namespace stereo
