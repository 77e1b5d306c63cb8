#pragma once

// The loop that clickdepth and maskdepth share: a turn of the program's own on every pair, a left
// click in the probe window measured in the next turn, Esc to end.

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/calib/calibration.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/program_start.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/ui/window_system.hpp"

namespace stereo {

// The usage's block of the files runProbeProgram reads (MeasuringProgram::filesHelp).
inline const char* const kProbeFilesHelp =
    "Ficheros que lee al empezar (rutas relativas a la carpeta de trabajo):\n"
    "  ../Data/Calibracion.yml       calibracion del par: mapas de rectificacion y Q\n"
    "  ../Data/ParametrosStereo.xml  parametros del emparejador semiglobal\n"
    "  ../Data/ColorDetecta.xml      limites de color del objeto (si falta, todos 0)\n"
    "No escribe ningun fichero.\n";

// What a probe program's turns read for the whole run: the three files of ../Data and the
// structuring element of cleanMask.
struct ProbeSetup {
  StereoCalibration calibration;
  ColorFilter filter;
  StereoParams params;
  cv::Mat element;
};

// What a probe program's turn hands back to the loop.
struct ProbeTurn {
  cv::Mat ima3D;  // the points the probe measures (32FC3, X Y Z in Q's unit)
  // Every window of the program with the size of its image, the probe window first: placed once,
  // after the first turn has opened them all (placeWindows).
  std::vector<PlacedWindow> windows;
  // What the grey levels of the turn's disparity map stand for (greyScaleText), "" when unknown.
  std::string greyScale;
};

// What differs between the probe programs.
struct ProbeProgram {
  MeasuringProgram start;                  // name, usage and camera devices
  std::vector<std::string> startWindows;   // created before the first turn, in this order
  std::string probeWindow;                 // one of startWindows; CallBackFunc is registered on it
                                           // right after it is created
  int half = 2;                            // half the side of the probe square, px (reportDepth)
  std::vector<std::string> statusWindows;  // whose status bars show the last reading
  std::vector<std::string> greyWindows;    // of these, the ones showing the map in grey: their
                                           // bars add the turn's grey scale
  // The program's turn on a rectified pair, showing its images through show.
  std::function<ProbeTurn(const StereoFrame& frame, const ProbeSetup& setup, const ShowImage& show)>
      turn;
};

// The loop after the start-up: creates the start windows, then turn after turn acquires a pair,
// runs the program's turn, places the windows after the first turn, reports the depth of a
// pending click (reportDepth on out), shows the last reading in the status bars (with the turn's
// grey scale in those of the grey windows, showLoopStatus) and waits 30 ms for a key. Returns the
// status to end with: the acquisition's (Acquisition::exitStatus) when a pair is not ready,
// without releasing the cameras; 0 on Esc, after pairs.release().
int runProbeLoop(const ProbeProgram& program, const ProbeSetup& setup, const PairSource& pairs,
                 const WindowSystem& windows, std::ostream& out = std::cout);

// The whole program: runMeasuringProgram around the three files (loadMeasuringFiles), the rig on
// the program's devices, the element, then runProbeLoop on OpenCV's windows. A refused file or
// cameras file ends it with kMeasuringFileRefused (255) after its message.
int runProbeProgram(const ProbeProgram& program, int argc, char** argv);

}  // namespace stereo
