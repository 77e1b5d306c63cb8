#pragma once

// Support for end-to-end tests: the real programs run under their own virtual display (Xvfb),
// with recordings standing in for the cameras, driven with xdotool and looked at through
// screenshots. Every wait has a deadline.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace e2e {

// Absolute path of an executable of the build (build/bin/<name>).
std::string binPath(const std::string& name);

// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An Xvfb server of its own (1600x1200x24) on a free display number, stopped on destruction.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":N"

 private:
  int pid_ = -1;
  std::string name_;
};

// What to start and how.
struct Launch {
  std::string program;            // path of the executable
  std::vector<std::string> args;  // arguments after the program name
  std::string workdir;            // working directory ("" = the test's own)
  std::vector<std::pair<std::string, std::string>>
      env;                                  // added to (or replacing in) the environment
  const VirtualDisplay* display = nullptr;  // DISPLAY for the program; unset when null
};

// A program running in the background; its standard output and error go to files that can be
// read at any time. Killed on destruction if still running.
class Process {
 public:
  explicit Process(const Launch& launch);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Polls the standard output until it contains text; false when the deadline passes first.
  bool waitForOutput(const std::string& text, double seconds);
  // The exit status (0..255; 128+N after signal N), or nothing when it is still running at the
  // deadline.
  std::optional<int> waitExit(double seconds);
  bool running();
  void kill();
  int pid() const { return pid_; }
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::string outPath_;
  std::string errPath_;
  TempDir logs_;
};

struct Completed {
  std::optional<int> status;  // nothing when it had to be killed at the deadline
  std::string out;
  std::string err;
};

// Runs a program to its end, killing it at the deadline.
Completed run(const Launch& launch, double seconds);

// X window ids of the visible windows whose title is exactly the given one.
std::vector<unsigned long> findWindows(const VirtualDisplay& display, const std::string& title);
// Waits until a window with exactly this title is visible; nothing at the deadline.
std::optional<unsigned long> waitForWindow(const VirtualDisplay& display, const std::string& title,
                                           double seconds);

// The window is raised above the program's other windows before every key, click, drag and
// screenshot, since without a window manager they all open at the same place.

// Focuses the window and sends a key by its X name ("Escape", "space", "Return", "a").
void sendKey(const VirtualDisplay& display, unsigned long window, const std::string& key);
// Moves the pointer to (x, y) relative to the window's top-left corner and clicks a button
// (1 left, 2 middle, 3 right).
void click(const VirtualDisplay& display, unsigned long window, int x, int y, int button = 1);
// Drags with the left button from one point to another, both relative to the window.
void drag(const VirtualDisplay& display, unsigned long window, cv::Point from, cv::Point to);

// The window's contents as an 8-bit BGR image (ImageMagick import).
cv::Mat screenshot(const VirtualDisplay& display, unsigned long window);

// Where an image shown at full scale lies in a screenshot of its window: the top-left corner of
// the best match of the whole image (the window adds a toolbar and a status bar around it).
// Nothing when no place matches well.
std::optional<cv::Point> locateImage(const cv::Mat& windowShot, const cv::Mat& image);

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

// A named point of a scene written by scenegen, as its truth.csv gives it.
struct ScenePoint {
  std::string name;
  cv::Point pixel;     // rectified left image: column, row
  double depthMm = 0;  // depth in the rectified left camera, mm
};
// The points of one frame of truth.csv (frame,point,x,y,depth_mm,disparity_px), in file order.
std::vector<ScenePoint> readSceneTruth(const std::string& path, int frame);

// Reads a whole text file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace e2e
