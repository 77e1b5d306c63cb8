/*
 * Runs programs on a private Xvfb display and drives their windows with xdotool and import.
 * Programs, Xvfb included, start through spawn, which gives each its own process group; Process
 * adds output files and the exit status, and run turns that into one call with a time limit. The
 * window functions build on run, taking a window id that findWindows or waitForWindow got from a
 * title, and the display must stay alive while they are used. Waiting is done by polling against a
 * steady-clock deadline.
 */
#include "window_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern char** environ;

namespace stereo {

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool setsVariable(const std::vector<std::pair<std::string, std::string>>& changes,
                  const std::string& name) {
  for (const auto& change : changes) {
    if (change.first == name) {
      return true;
    }
  }
  return false;
}

// The caller's environment with the changes applied (of two changes of one variable the later
// wins) and the removed variables left out.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& changes,
    const std::vector<std::string>& removed) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    // An inherited entry that is about to be changed is dropped here, so the variable appears once
    // in the result. The removed list acts on inherited entries only: a change of the same name is
    // still added below.
    bool dropped = setsVariable(changes, name);
    for (const std::string& gone : removed) {
      dropped = dropped || gone == name;
    }
    if (!dropped) {
      result.push_back(variable);
    }
  }
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const std::vector<std::pair<std::string, std::string>> later(changes.begin() + k + 1,
                                                                 changes.end());
    if (!setsVariable(later, changes[k].first)) {
      result.push_back(changes[k].first + "=" + changes[k].second);
    }
  }
  return result;
}

// The pointers borrow the strings' buffers, so the vector must outlive them and stay unchanged.
// execve finds the end of each list by the closing null.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) {
    pointers.push_back(s.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Starts a program; standard output and error go to the given files (or nowhere when empty).
int spawn(const std::string& program, std::vector<std::string> args,
          const std::vector<std::pair<std::string, std::string>>& env,
          const std::vector<std::string>& removedEnv, const std::string& workdir,
          const std::string& outPath, const std::string& errPath, int extraFd = -1) {
  args.insert(args.begin(), program);
  // The lists are built before fork so that the child allocates no memory before execve; another
  // thread of the parent could have held the heap's lock at the fork.
  std::vector<std::string> environment = environmentWith(env, removedEnv);
  std::vector<char*> argv = pointersTo(args);
  std::vector<char*> envp = pointersTo(environment);
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("no se puede lanzar " + program);
  }
  if (pid == 0) {
    // The child leads a group whose id is its own pid, which lets stopGroup reach the processes it
    // starts in turn by signalling -pid.
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out =
        open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        open(errPath.empty() ? "/dev/null" : errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Drops what was inherited from the test, and the three originals just duplicated. extraFd
    // survives because the child is told its number, as Xvfb is with -displayfd.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != extraFd) {
        close(fd);
      }
    }
    // A failure in the child reaches the parent only as an exit status, 126 here or 127 when
    // execve fails; spawn still returns a pid. _exit avoids running the test's exit handlers and
    // flushing its copied buffers a second time.
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
      _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A death by signal becomes 128 plus its number, as shells report it: SIGSEGV, 11, gives 139. This
// keeps it apart from a normal exit with 0.
std::optional<int> decodeStatus(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return std::nullopt;
}

void stopGroup(int pid) {
  // kill gives zero and negative ids a wider meaning: 0 would signal the test's own group. The
  // signal to pid itself, after the one to the group, covers a child that has not yet reached
  // setpgid.
  if (pid <= 0) {
    return;
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait is expected to be short; it also reaps the
  // child, which would otherwise stay a zombie.
  int status = 0;
  waitpid(pid, &status, 0);
}

// Runs a helper command (xdotool, import) to its end and returns its standard output.
std::string capture(const VirtualDisplay& display, const std::string& program,
                    const std::vector<std::string>& args, double seconds = 20) {
  Launch launch;
  launch.program = program;
  launch.args = args;
  launch.display = &display;
  const Completed done = run(launch, seconds);
  // An empty status means the time ran out, and is treated like a nonzero exit.
  if (!done.status || *done.status != 0) {
    throw std::runtime_error(program + " no termina bien: " + done.err);
  }
  return done.out;
}

// xdotool takes the name as a regular expression, so special characters are escaped and the ends
// anchored: "Mapa (1)" becomes "^Mapa \(1\)$".
std::string regexQuoted(const std::string& text) {
  std::string quoted = "^";
  for (char c : text) {
    if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "$";
}

// Windows of a program may overlap (there is no window manager), so the one to look at or click
// is brought to the top first, and given a moment to repaint what was covered.
void raise(const VirtualDisplay& display, unsigned long window) {
  capture(display, "/usr/bin/xdotool", {"windowraise", std::to_string(window)});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace

std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  // The clock counts in whole ticks, so the fractional seconds need an explicit cast; 0.5 stays
  // half a second.
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string siblingExecutable(const std::string& name) {
  // The link leads to the running test's own binary, so the result does not depend on the working
  // directory.
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("stereo-" + std::to_string(random() % 1000000000));
    // create_directory returns false when the folder already exists, so one made by another
    // process is never taken over; the next random name is tried instead.
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no se puede crear una carpeta temporal en " +
                           fs::temp_directory_path().string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("no se puede abrir un canal para Xvfb");
  }
  // Xvfb picks a free display number itself and writes it to the descriptor.
  pid_ = spawn("/usr/bin/Xvfb",
               {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten",
                "tcp", "-noreset"},
               {}, {}, "", "", "", fds[1]);
  // With the parent's copy of the writing end closed, read returns 0 as soon as Xvfb dies;
  // otherwise the loop would wait out its 30 seconds.
  close(fds[1]);
  std::string number;
  const auto deadline = deadlineAfter(30);
  // Without O_NONBLOCK a silent Xvfb would hold read forever and the deadline would not be
  // checked.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (Clock::now() < deadline) {
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n == 1) {
      // The newline completes the number: "99" and a newline give the name ":99".
      if (c == '\n') {
        break;
      }
      number += c;
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  close(fds[0]);
  if (number.empty()) {
    // A constructor that throws gets no destructor call, so the server has to be stopped here.
    stopGroup(pid_);
    throw std::runtime_error("Xvfb no arranca (/usr/bin/Xvfb, paquete xvfb)");
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  // SIGTERM comes first so that Xvfb can remove its lock file and socket; only after 5 seconds is
  // it killed. waitpid returns 0 while it still runs and its pid once it is reaped.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = deadlineAfter(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        stopGroup(pid_);
        break;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

Process::Process(const Launch& launch) {
  outPath_ = logs_.path() + "/stdout.txt";
  errPath_ = logs_.path() + "/stderr.txt";
  // Keeps Qt from complaining about a missing runtime folder on every start.
  std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", logs_.path()}};
  // The order matters because the later of two changes wins: the launch may replace
  // XDG_RUNTIME_DIR, while the display added below beats a DISPLAY in launch.env.
  env.insert(env.end(), launch.env.begin(), launch.env.end());
  std::vector<std::string> removed;
  if (launch.display != nullptr) {
    env.emplace_back("DISPLAY", launch.display->name());
  } else if (!setsVariable(launch.env, "DISPLAY")) {
    // Keeps the program off the desktop from which the tests are run, unless the launch names a
    // DISPLAY itself.
    removed.push_back("DISPLAY");
  }
  pid_ = spawn(launch.program, launch.args, env, removed, launch.workdir, outPath_, errPath_);
}

Process::~Process() {
  kill();
}

// Also collects the exit status, which the system hands over only once. After that status_
// answers, and pid_ is not waited for again, as the number may by then belong to another process.
bool Process::running() {
  if (status_) {
    return false;
  }
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = decodeStatus(status);
    ::kill(-pid_, SIGKILL);  // anything the program left behind in its group
    return false;
  }
  return true;
}

// The state is looked at before the clock, so a program that has ended gives its status even with
// a limit of 0. Running out of time returns nothing and leaves the program running.
std::optional<int> Process::waitExit(double seconds) {
  const auto deadline = deadlineAfter(seconds);
  while (running()) {
    if (Clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return status_;
}

void Process::kill() {
  // A program that has already ended keeps its own status; one stopped here gets 137, that is 128
  // + 9.
  if (running()) {
    stopGroup(pid_);
    status_ = 128 + SIGKILL;
  }
}

bool Process::waitForOutput(const std::string& text, double seconds) {
  const auto deadline = deadlineAfter(seconds);
  while (true) {
    if (output().find(text) != std::string::npos) {
      return true;
    }
    if (!running()) {
      // The program may have written the text and ended between the read above and the running
      // check, so its final output is read once more.
      return output().find(text) != std::string::npos;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string Process::output() const {
  return readFile(outPath_);
}
std::string Process::errors() const {
  return readFile(errPath_);
}

Completed run(const Launch& launch, double seconds) {
  Process process(launch);
  Completed done;
  done.status = process.waitExit(seconds);
  // done.status stays empty after a timeout, though process records 137 for itself; that is how
  // callers tell a timeout from an exit. What was printed until then is still returned.
  if (!done.status) {
    process.kill();
  }
  done.out = process.output();
  done.err = process.errors();
  return done;
}

cv::Rect windowRect(const VirtualDisplay& display, unsigned long window) {
  std::istringstream lines(capture(display, "/usr/bin/xdotool",
                                   {"getwindowgeometry", "--shell", std::to_string(window)}));
  cv::Rect rect;
  std::string line;
  while (std::getline(lines, line)) {
    // With --shell each value comes as a line such as "WIDTH=640". Other keys are ignored, and a
    // missing one leaves its 0 in rect.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") {
      rect.x = value;
    } else if (key == "Y") {
      rect.y = value;
    } else if (key == "WIDTH") {
      rect.width = value;
    } else if (key == "HEIGHT") {
      rect.height = value;
    }
  }
  return rect;
}

std::vector<unsigned long> findWindows(const VirtualDisplay& display, const std::string& title) {
  Launch launch;
  launch.program = "/usr/bin/xdotool";
  launch.args = {"search", "--onlyvisible", "--name", regexQuoted(title)};
  launch.display = &display;
  // xdotool exits 1 when nothing matches: that is an answer, not a failure.
  const Completed done = run(launch, 20);
  std::vector<unsigned long> windows;
  std::istringstream lines(done.out);
  unsigned long id = 0;
  while (lines >> id) {
    // The search ignores case ("Mapa Disparidad" would match "Mapa disparidad"): compare exactly.
    Launch name = launch;
    name.args = {"getwindowname", std::to_string(id)};
    const Completed named = run(name, 20);
    // A window that closes between the search and this query fails the test and is left out.
    // xdotool ends the name with a newline, hence the one added to title.
    if (named.status == 0 && named.out == title + "\n") {
      windows.push_back(id);
    }
  }
  return windows;
}

std::optional<unsigned long> waitForWindow(const VirtualDisplay& display, const std::string& title,
                                           double seconds) {
  const auto deadline = deadlineAfter(seconds);
  while (true) {
    // The search comes before the clock, so at least one is made. The helper commands have limits
    // of their own, so the wait can last beyond seconds.
    const auto windows = findWindows(display, title);
    if (!windows.empty()) {
      return windows.front();
    }
    if (Clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void sendKey(const VirtualDisplay& display, unsigned long window, const std::string& key) {
  const std::string id = std::to_string(window);
  raise(display, window);
  // --sync returns once the window has the focus, so the key is not sent before that.
  capture(display, "/usr/bin/xdotool", {"windowfocus", "--sync", id});
  // A key that ends the program closes the window before xdotool has sent the key's release,
  // so xdotool may fail after the key has done its work: the test looks at what followed.
  Launch press;
  press.program = "/usr/bin/xdotool";
  press.args = {"key", "--window", id, key};
  press.display = &display;
  run(press, 20);
}

// x and y count from the window's own corner, not the screen's. The button acts wherever the
// pointer is, so the move must come first; X numbers the left button 1 and the right one 3.
void click(const VirtualDisplay& display, unsigned long window, int x, int y, int button) {
  const std::string id = std::to_string(window);
  raise(display, window);
  // No --sync: it waits for the pointer to move, forever when it is already there. The server
  // handles the move before the click all the same, as it takes requests in order.
  capture(display, "/usr/bin/xdotool",
          {"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  capture(display, "/usr/bin/xdotool", {"click", std::to_string(button)});
}

// The pointer jumps from one end to the other in a single move while the button is held, so the
// window gets no series of points in between.
void drag(const VirtualDisplay& display, unsigned long window, cv::Point from, cv::Point to) {
  const std::string id = std::to_string(window);
  raise(display, window);
  capture(display, "/usr/bin/xdotool",
          {"mousemove", "--window", id, std::to_string(from.x), std::to_string(from.y)});
  capture(display, "/usr/bin/xdotool", {"mousedown", "1"});
  capture(display, "/usr/bin/xdotool",
          {"mousemove", "--window", id, std::to_string(to.x), std::to_string(to.y)});
  capture(display, "/usr/bin/xdotool", {"mouseup", "1"});
}

cv::Mat screenshot(const VirtualDisplay& display, unsigned long window) {
  raise(display, window);
  TempDir folder;
  const std::string path = folder.path() + "/shot.png";
  capture(display, "/usr/bin/import", {"-window", std::to_string(window), path});
  // The pixels are in memory before folder is destroyed on return. IMREAD_COLOR gives three
  // channels, as locateImage expects of its windowShot.
  cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
  if (shot.empty()) {
    throw std::runtime_error("no se puede leer la captura de la ventana: " + path);
  }
  return shot;
}

std::optional<cv::Point> locateImage(const cv::Mat& windowShot, const cv::Mat& image) {
  cv::Mat shown;
  if (image.channels() == 1) {
    cv::cvtColor(image, shown, cv::COLOR_GRAY2BGR);
  } else {
    shown = image;
  }
  // matchTemplate needs an image no larger than the one it is searched in.
  if (shown.cols > windowShot.cols || shown.rows > windowShot.rows) {
    return std::nullopt;
  }
  cv::Mat score;
  cv::matchTemplate(windowShot, shown, score, cv::TM_SQDIFF);
  double best = 0;
  cv::Point where;
  // TM_SQDIFF sums squared differences, so the best placement is the minimum, and where is its
  // top-left corner.
  cv::minMaxLoc(score, &best, nullptr, &where, nullptr);
  // A true placement differs from the image by little more than display rounding.
  const double meanSquaredError = best / (static_cast<double>(shown.total()) * 3.0);
  // The sum is averaged over pixels and channels so that the limit holds for any size. A 320x240
  // image has 230400 values, so a sum of up to 921600 passes: about 2 levels off per value.
  if (meanSquaredError > 4.0) {
    return std::nullopt;
  }
  return where;
}

}  // namespace testsupport

}  // namespace stereo
