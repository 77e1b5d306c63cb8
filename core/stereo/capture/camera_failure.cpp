/*
 * Words the one-line Spanish messages for cameras that fail to start or that stop giving images.
 * It only builds strings from the state records it receives and touches no device. For a failed
 * start it first settles which cameras are at fault, then joins each one's name and source with
 * what happened and what to check.
 */
#include "stereo/capture/camera_failure.hpp"

#include <sstream>

namespace stereo {

namespace {

// Stream formatting drops trailing zeros: 5.0 reads "5", where std::to_string would give
// "5.000000".
std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// What happened to a camera and what to check.
std::string reason(const FailedStart& start, int camera) {
  // The tests run from the most specific cause to the least: a recorded open fault, a plain
  // failure to open, the camera that start.stuck names, and last one that opened without giving an
  // image. The pipeline flag chooses the advice only for a recording.
  const CameraState& state = start.cameras[camera];
  const std::string check =
      !state.recording ? std::string(
                             "que ningun otro programa la usa y que admite el modo "
                             "pedido (stereoprobe --test 30)")
      : state.pipeline ? std::string("la tuberia de GStreamer")
                       : std::string("que la grabacion existe y se puede leer");
  if (!state.opened && !state.openFault.empty()) {
    return "no se pudo abrir: " + state.openFault;
  }
  if (!state.opened) {
    return "no se pudo abrir: compruebe " +
           (state.recording ? check
                            : "que esta conectada, que existe (stereoprobe lista los "
                              "dispositivos) y que ningun otro programa la usa");
  }
  if (camera == start.stuck) {
    return "no ha dado su primera imagen en " + seconds(start.firstImageSeconds) +
           " s: compruebe " + check;
  }
  return "se abrio pero no ha dado ninguna imagen: compruebe " + check;
}

}  // namespace

std::string cameraFailureLine(const FailedStart& start) {
  // Here one device supplies both views, so only cameras[0] is described and no side is named.
  if (start.sideBySide) {
    return "ERROR: la camara de lado a lado (" + start.cameras[0].source + ") " + reason(start, 0);
  }
  const char* names[2] = {"izquierda", "derecha"};
  bool failing[2];
  for (int camera = 0; camera < 2; ++camera) {
    const CameraState& state = start.cameras[camera];
    // When a camera is stuck, it alone is blamed, whatever the other's state; so the message for
    // two failing cameras appears only with a negative stuck.
    failing[camera] = start.stuck >= 0 ? camera == start.stuck : !state.opened || state.failed;
  }
  const auto named = [&](int camera) {
    return std::string("la camara ") + names[camera] + " (" + start.cameras[camera].source + ")";
  };
  if (failing[0] && failing[1]) {
    return "ERROR: ninguna camara ha dado imagen: " + named(0) + " " + reason(start, 0) + "; " +
           named(1) + " " + reason(start, 1);
  }
  // Expects at least one failing camera: if neither is, the right one gets named.
  const int bad = failing[0] ? 0 : 1;
  const CameraState& left = start.cameras[0];
  const CameraState& right = start.cameras[1];
  // The first device streams and the second, opened, does not: most often two cameras that do not
  // fit on one USB bus at the asked format and size.
  const bool bandwidth =
      bad == 1 && left.opened && !left.failed && right.opened && !right.recording;
  // The left camera must be delivering and the right one a live device that opened; a recording
  // shares no USB bandwidth, so it gets the ordinary reason below.
  if (bandwidth) {
    return "ERROR: " + named(1) + " " +
           (start.stuck == 1
                ? "no ha dado su primera imagen en " + seconds(start.firstImageSeconds) + " s"
                : std::string("se abrio pero no ha dado ninguna imagen")) +
           " y la izquierda si: dos camaras en un mismo USB pueden no caber a la vez; pida MJPG "
           "o un tamano o una velocidad menores en " +
           start.camerasPath + " (fourcc: MJPG, width, height, fps)";
  }
  return "ERROR: " + named(bad) + " " + reason(start, bad);
}

// Unlike a failed start, this camera had been working, so the line adds how many pairs came before
// the silence: 1 gives "1 par", 0 or 2 give "pares".
std::string cameraStallLine(const StalledCamera& stalled) {
  const std::string check =
      stalled.state.pipeline
          ? std::string("la tuberia de GStreamer")
          : std::string(
                "que sigue conectada y que su USB le da ancho de banda (pida MJPG o un "
                "tamano o una velocidad menores; stereoprobe --test 30)");
  return std::string("ERROR: la camara ") + stalled.name + " (" + stalled.state.source +
         ") dejo de dar imagenes: ninguna en " + seconds(stalled.seconds) + " s tras " +
         std::to_string(stalled.pairs) + (stalled.pairs == 1 ? " par" : " pares") + "; compruebe " +
         check;
}

}  // namespace stereo
