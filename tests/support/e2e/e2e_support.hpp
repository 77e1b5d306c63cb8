#pragma once

// Support for end-to-end tests: the real programs run under their own virtual display (Xvfb),
// with recordings standing in for the cameras, driven with xdotool and looked at through
// screenshots (the window driver of tests/support/window). Every wait has a deadline.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "scene_truth.hpp"
#include "window_driver.hpp"

namespace stereo {

namespace e2e {

// The window driver, under the names the tests have always used.
using testsupport::click;
using testsupport::Completed;
using testsupport::drag;
using testsupport::findWindows;
using testsupport::Launch;
using testsupport::locateImage;
using testsupport::Process;
using testsupport::readFile;
using testsupport::readSceneTruth;
using testsupport::run;
using testsupport::ScenePoint;
using testsupport::screenshot;
using testsupport::sendKey;
using testsupport::TempDir;
using testsupport::VirtualDisplay;
using testsupport::waitForWindow;
using testsupport::windowRect;

// Absolute path of an executable of the build (build/bin/<name>).
std::string binPath(const std::string& name);

// The folder where the test run's scene fixtures are rendered (build/scenes).
std::string scenesDir();

// Absolute path of a file of the clone's sample Data/ folder (Data/ParametrosStereo.xml).
std::string sampleDataFile(const std::string& name);

// The folder name of the scene scenegen renders with these arguments: each argument without its
// leading dashes, other characters than letters, digits and '.' as '_', joined by '_'
// ("--frames 2 --depth 1200" is "frames_2_depth_1200"). The test run's scene fixtures
// (cmake/StereoTests.cmake) name their folders the same way.
std::string sceneKey(const std::vector<std::string>& scenegenArgs);

// Makes folder, which must exist and be empty, the scene scenegen renders with these arguments.
// A scene the test run has rendered once already (a scene fixture, build/scenes/KEY with the
// mark KEY.rendered newer than scenegen) is copied; any other is rendered here. Throws when
// scenegen fails.
void renderScene(const std::string& folder, const std::vector<std::string>& scenegenArgs,
                 double seconds = 300);

// A program's expected output with the line it prints after refusing one of the files it reads
// from ../Data: after each refusal of ../Data/Calibracion.yml (or "ERROR al cargar fichero de
// calibracion"), ../Data/ParametrosStereo.xml or ../Data/ColorDetecta.xml, the line
// "Fichero buscado en ABSOLUTE; lo crea TOOL" for the program run from workdir; after "ERROR al
// cargar fichero de calibracion" also the line that says the file does not exist (and to run from
// the folder beside Data/) or is not a calibration, as the file is now.
std::string withFileHints(const std::string& output, const std::string& workdir);

// The text of a window's status bar (Qt's, under the image): a screenshot's rows from top (the
// first row below the shown image) to the bottom, enlarged four times and read by OCR
// (tesseract, Debian package tesseract-ocr). Leading and trailing blanks are dropped and typeset
// quotes come back as '"'. Throws when tesseract cannot run.
std::string statusBarText(const VirtualDisplay& display, unsigned long window, int top);

// A calibration file whose rectification is the identity at 640x480 (both maps CV_16SC2 +
// CV_16UC1) and whose Q is the 4x4 identity.
void writeIdentityCalibration(const std::string& path);

// A folder for a program on a rig whose rectification is the identity: Data/ with that
// calibration, rec/ with the recorded pairs, work/ where the program runs and writes snapshots.
class RecordedRig {
 public:
  RecordedRig();
  // Records an upright pair; the right frame is stored upside down, as that camera delivers it.
  void record(const cv::Mat& left, const cv::Mat& right);
  // A path inside the folder ("Data/ParametrosStereo.xml", "work/Entrada.png").
  std::string path(const std::string& relative) const { return folder_.path() + "/" + relative; }
  // The program run from work/ on the looping recording, left camera device 0.
  Launch launch(const std::string& program, const VirtualDisplay& display,
                const std::string& rightRecording = "../rec/right_%04d.png") const;
  const std::vector<cv::Mat>& lefts() const { return lefts_; }
  const std::vector<cv::Mat>& rights() const { return rights_; }  // upright
  // Which recorded right frame, upright, the image is; -1 when none.
  int recordedRightFrame(const cv::Mat& image) const;
  // The mean size of a recorded pair's two files, bytes.
  double meanPairBytes() const;

 private:
  std::string framePath(const std::string& side, std::size_t frame) const;

  TempDir folder_;
  std::vector<cv::Mat> lefts_;
  std::vector<cv::Mat> rights_;
};

// The timed run of a benchmark program (ratebench, tunebench), from "Calculando..." to its end.
struct TimedRun {
  std::optional<int> status;  // nothing when it was still running at the deadline
  double seconds = 0;         // from "Calculando..." on
  long long bytesRead = 0;  // what the program read meanwhile (/proc/PID/io), recordings above all
  std::optional<double> rate;  // frames per second, when the output is "Calculando..." and the
                               // report exactly
};
TimedRun waitForTimedRun(Process& program, double seconds);

// Waits until the program has read `bytes` more than when called: with recordings standing in
// for the cameras each turn reads a pair, so this lets a number of turns go by without a fixed
// sleep (which may cover none on a loaded machine). False when the program ended or the deadline
// passed first.
bool waitForBytesRead(Process& program, double bytes, double seconds);

// The size of the files of a recorded pair, rec/left_%04d.png and rec/right_%04d.png in the
// folder, bytes.
double pairBytes(const std::string& folder, int frame = 0);

// The mean of the squared differences of two images of one size and type: how far a shown map
// is from an expected one.
double meanSquaredDifference(const cv::Mat& a, const cv::Mat& b);

// The grooves of the sliders in a screenshot of a trackbar window, top to bottom: for each, the
// left end of its pure white part (the groove right of the handle) at mid height. Found as bands
// of rows that are white over a third of the width, so a handle must not sit near the right end.
std::vector<cv::Point> sliderGrooves(const cv::Mat& shot);

// The lines of a program's standard error that none of OpenCV's log, FFmpeg (behind OpenCV's
// image sequences) and Qt wrote: what the program itself put there.
std::vector<std::string> foreignErrorLines(const std::string& errors);

// Where an image shown at full scale lies in a window, looked for in screenshots until it is
// found; nothing at the deadline.
std::optional<cv::Point> waitForImage(const VirtualDisplay& display, unsigned long window,
                                      const cv::Mat& image, double seconds);

// The Q of a rectified rig with this focal length (px) and baseline (mm): a disparity of d px
// stands for a depth of focalPx * baselineMm / d mm.
cv::Mat depthMatrix(double focalPx, double baselineMm);

// Rewrites a calibration file with Q in place of its own, its four maps kept.
void replaceDepthMatrix(const std::string& calibrationPath, const cv::Mat& Q);

// The depth a grey level of a shown disparity map stands for by the grey scale in a status bar
// ("...; gris 255 = 1182 mm, 128 = 2445 mm, ..."): the disparity is linear in the grey level and
// the depth its inverse, so the depths of 255 and 128 give that of any level. Nothing when the
// text has no such scale.
std::optional<double> depthOfGrey(const std::string& statusBar, int grey);

}  // namespace e2e

}  // namespace stereo
