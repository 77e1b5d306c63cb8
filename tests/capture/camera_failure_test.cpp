/*
 * Checks the one-line Spanish error that cameraFailureLine builds when a rig start gives no image.
 * A table fills FailedStart with two camera states and the index of a stuck camera, then compares
 * the whole line, so any change of wording there must be repeated here. A last case covers one
 * device that serves both cameras.
 */
#include <gtest/gtest.h>

#include <string>

#include "stereo/capture/camera_failure.hpp"

namespace stereo {

namespace {

CameraState device(const std::string& name, bool opened, bool failed) {
  CameraState state;
  state.source = "dispositivo " + name;
  state.opened = opened;
  state.failed = failed;
  return state;
}

const std::string kBusy =
    "compruebe que ningun otro programa la usa y que admite el modo pedido (stereoprobe --test "
    "30)";
const std::string kNotFound =
    "no se pudo abrir: compruebe que esta conectada, que existe (stereoprobe lista los "
    "dispositivos) y que ningun otro programa la usa";
// Appended without a colon because it continues the sentence about the right camera. Its path must
// match the camerasPath given to each case below.
const std::string kBandwidth =
    " y la izquierda si: dos camaras en un mismo USB pueden no caber a la vez; pida MJPG o un "
    "tamano o una velocidad menores en ../Data/Camaras.yml (fourcc: MJPG, width, height, fps)";

TEST(CameraFailureLine, NamesTheCameraWithoutAnImageAndWhatToCheck) {
  struct Case {
    const char* name;
    CameraState left, right;
    int stuck;
    std::string line;
  };
  // Both failed and stuck in its case: the expected line reports the missing first image within
  // the time limit, so being stuck takes precedence over having failed.
  CameraState silentPipeline = device("1, grabacion videotestsrc ! appsink", true, true);
  silentPipeline.recording = true;
  silentPipeline.pipeline = true;
  // The bandwidth hint is expected just where the right device opened and the left one is fine; if
  // the left one fails, the general advice replaces it.
  const Case cases[] = {
      {"second device opens but does not stream", device("0", true, false), device("1", true, true),
       -1,
       "ERROR: la camara derecha (dispositivo 1) se abrio pero no ha dado ninguna imagen" +
           kBandwidth},
      {"second device stuck in its first grab", device("0", true, false), device("1", true, false),
       1,
       "ERROR: la camara derecha (dispositivo 1) no ha dado su primera imagen en 10 s" +
           kBandwidth},
      {"second device not found", device("0", true, false), device("1", false, true), -1,
       "ERROR: la camara derecha (dispositivo 1) " + kNotFound},
      {"first device does not stream: no bandwidth to blame", device("0", true, true),
       device("1", true, false), -1,
       "ERROR: la camara izquierda (dispositivo 0) se abrio pero no ha dado ninguna imagen: " +
           kBusy},
      {"first device stuck", device("0", true, false), device("1", true, false), 0,
       "ERROR: la camara izquierda (dispositivo 0) no ha dado su primera imagen en 10 s: " + kBusy},
      {"a pipeline in place of the second device", device("0", true, false), silentPipeline, 1,
       "ERROR: la camara derecha (dispositivo 1, grabacion videotestsrc ! appsink) no ha dado su "
       "primera imagen en 10 s: compruebe la tuberia de GStreamer"},
      {"neither found", device("0", false, true), device("1", false, true), -1,
       "ERROR: ninguna camara ha dado imagen: la camara izquierda (dispositivo 0) " + kNotFound +
           "; la camara derecha (dispositivo 1) " + kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailedStart start;
    start.cameras[0] = c.left;
    start.cameras[1] = c.right;
    // Index of the camera blocked in its first grab: 0 is left, 1 is right, -1 is neither.
    start.stuck = c.stuck;
    start.camerasPath = "../Data/Camaras.yml";
    EXPECT_EQ(cameraFailureLine(start), c.line);
  }

  FailedStart sideBySide;
  sideBySide.sideBySide = true;
  sideBySide.cameras[0] = device("/dev/video4", true, true);
  // Both entries describe the same device, yet the line must name it once, and 2.5 replaces the 10
  // s seen above.
  sideBySide.cameras[1] = sideBySide.cameras[0];
  sideBySide.stuck = 0;
  sideBySide.firstImageSeconds = 2.5;
  EXPECT_EQ(cameraFailureLine(sideBySide),
            "ERROR: la camara de lado a lado (dispositivo /dev/video4) no ha dado su primera "
            "imagen en 2.5 s: " +
                kBusy);
}

}  // namespace

}  // namespace stereo
