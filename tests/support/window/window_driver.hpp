#pragma once

// Drives the real programs' windows as a user would: each program runs under a virtual display
// of its own (Xvfb), its windows are found by title, keys and clicks go in through xdotool and
// what the windows show comes back as screenshots (ImageMagick import). Every wait has a
// deadline. Used by the tools that demonstrate the programs and by the end-to-end tests.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

namespace testsupport {

// The moment that many seconds from now, on the steady clock every wait of the driver uses.
std::chrono::steady_clock::time_point deadlineAfter(double seconds);

// Absolute path of another executable in the folder of the running one (build/bin/<name>), as
// /proc/self/exe gives it.
std::string siblingExecutable(const std::string& name);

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

// An Xvfb server of its own (1920x1080x24, the screen the programs lay their windows out for) on a
// free display number, stopped on destruction.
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
  std::string workdir;            // working directory ("" = the caller's own)
  std::vector<std::pair<std::string, std::string>>
      env;  // added to (or replacing in) the environment
  // DISPLAY for the program. When null, DISPLAY is removed from the environment (unless env
  // sets it).
  const VirtualDisplay* display = nullptr;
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
// Where a window is on the screen, px (xdotool getwindowgeometry).
cv::Rect windowRect(const VirtualDisplay& display, unsigned long window);
// Waits until a window with exactly this title is visible; nothing at the deadline.
std::optional<unsigned long> waitForWindow(const VirtualDisplay& display, const std::string& title,
                                           double seconds);

// The window is raised above the program's other windows before every key, click, drag and
// screenshot, since without a window manager windows may overlap.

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

// Reads a whole text file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace testsupport

}  // namespace stereo
