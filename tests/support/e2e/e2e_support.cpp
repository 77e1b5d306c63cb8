/*
 * Drives the real programs from tests and reads back what they show, print and read from disk. A
 * test fills a folder with a rendered scene or with recorded pairs, starts a program from its
 * work/ folder, then polls screenshots, its output or its /proc counters until a condition holds
 * or a deadline passes. Recorded images are kept both as files, which the program replays, and in
 * memory, so a shown image can be traced back to its frame. Small calibration writers give the
 * tests a known geometry, and text helpers turn status bars and error output into values a test
 * can compare.
 */
#include "e2e_support.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Pause between two looks at a program's /proc counters: byte counts and end times below are this
// coarse. Screenshot polling uses its own, longer pause.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

using testsupport::deadlineAfter;

// Qt draws the status bar's text about 9 px high; OCR reads it reliably at four times that.
constexpr double kOcrScale = 4.0;

// Searches from the start after each replacement; this ends because the plain quote put in
// contains none of the typeset ones. Each typeset quote is several bytes in UTF-8, so the length
// replaced is that of the string, not 1.
std::string withStraightQuotes(std::string text) {
  for (const char* typeset : {"\u201c", "\u201d", "\u201e"}) {
    for (std::size_t at = text.find(typeset); at != std::string::npos; at = text.find(typeset)) {
      text.replace(at, std::string(typeset).size(), "\"");
    }
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n\f");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f") - first + 1);
}

}  // namespace

std::string statusBarText(const VirtualDisplay& display, unsigned long window, int top) {
  const cv::Mat shot = screenshot(display, window);
  // Checked before rowRange, which would raise OpenCV's own error for a bad range; top ==
  // shot.rows would leave an empty strip to enlarge.
  if (top < 0 || top >= shot.rows) {
    throw std::runtime_error("no status bar below row " + std::to_string(top));
  }
  cv::Mat bar;
  cv::cvtColor(shot.rowRange(top, shot.rows), bar, cv::COLOR_BGR2GRAY);
  // The empty Size makes OpenCV take the output size from the two scale factors.
  cv::resize(bar, bar, cv::Size(), kOcrScale, kOcrScale, cv::INTER_CUBIC);
  TempDir folder;
  const std::string path = folder.path() + "/bar.png";
  cv::imwrite(path, bar);
  Launch ocr;
  ocr.program = "/usr/bin/tesseract";
  ocr.args = {path, "stdout", "--psm", "7"};  // one line of text
  // Keeps tesseract to one thread, so parallel tests don't compete for the cores through its
  // OpenMP loops.
  ocr.env = {{"OMP_THREAD_LIMIT", "1"}};
  const Completed done = run(ocr, 60);
  // The status is an optional, and an empty one compares unequal to 0, so a run that yielded no
  // exit status throws here too.
  if (done.status != 0) {
    throw std::runtime_error("tesseract (package tesseract-ocr) failed: " + done.out + done.err);
  }
  return withStraightQuotes(trimmed(done.out));
}

// Dashes are stripped at the start of an argument alone; later ones become '_'. For example
// "--size=1.5" gives "size_1.5". The result must stay equal to the folder names the build's
// fixtures use, or renderScene finds no mark and renders again.
std::string sceneKey(const std::vector<std::string>& scenegenArgs) {
  std::string key;
  for (const std::string& arg : scenegenArgs) {
    const std::size_t start = arg.find_first_not_of('-');
    std::string part = start == std::string::npos ? std::string() : arg.substr(start);
    for (char& c : part) {
      // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') {
        c = '_';
      }
    }
    key += (key.empty() ? "" : "_") + part;
  }
  return key;
}

// Copies the output line by line and inserts the hints after each refusal. The working folder must
// exist, since canonical throws otherwise; it also resolves symbolic links, so the path printed is
// the real one.
std::string withFileHints(const std::string& output, const std::string& workdir) {
  namespace fs = std::filesystem;
  const fs::path data = fs::canonical(workdir).parent_path() / "Data";
  const std::map<std::string, std::string> makers = {{"Calibracion.yml", "stereocalib"},
                                                     {"ParametrosStereo.xml", "sgbmtune"},
                                                     {"ColorDetecta.xml", "colorpick"}};
  // The refusals of a file itself; a camera's refusal that names the calibration is not one.
  static const std::regex refusal(
      R"(ERROR(?: en el fichero de calibracion| en| al leer|: no existe) \.\./Data/([A-Za-z]+\.(?:yml|xml))[:;].*)");
  std::istringstream in(output);
  std::string result;
  std::string line;
  while (std::getline(in, line)) {
    result += line + (in.eof() ? "" : "\n");
    // getline reaches the end of the stream while reading a line just when that line has no final
    // newline. The copy then stays unterminated, and a hint after it must first break the line.
    const bool newlineMissing = in.eof();
    std::smatch match;
    std::string file;
    if (line == "ERROR al cargar fichero de calibracion") {
      // The generic refusal names no file, so the regex below can't supply it.
      file = "Calibracion.yml";
    } else if (std::regex_match(line, match, refusal) && makers.count(match[1].str()) > 0) {
      file = match[1].str();
    }
    if (!file.empty()) {
      result += std::string(newlineMissing ? "\n" : "") + "Fichero buscado en " +
                (data / file).string() + "; lo crea " + makers.at(file) + "\n";
    }
    if (line == "ERROR al cargar fichero de calibracion") {
      // symlink_status looks at the link itself rather than its target, and the error_code form
      // keeps a missing file from throwing.
      std::error_code error;
      result += fs::exists(fs::symlink_status(data / file, error))
                    ? "El fichero existe pero no es una calibracion: le faltan los mapas de "
                      "rectificacion map_l1, map_l2, map_r1 y map_r2 o no se pueden leer\n"
                    : "El fichero no existe: ejecute el programa desde la carpeta que esta junto "
                      "a Data/ (los ficheros se leen en ../Data/)\n";
    }
  }
  return result;
}

// Chooses between copying a fixture and running scenegen. The mark lies beside the fixture's
// folder, not in it, so it isn't copied into the test's folder.
void renderScene(const std::string& folder, const std::vector<std::string>& scenegenArgs,
                 double seconds) {
  namespace fs = std::filesystem;
  const std::string scenegen = binPath("scenegen");
  const fs::path rendered = fs::path(scenesDir()) / sceneKey(scenegenArgs);
  const fs::path mark = rendered.string() + ".rendered";
  std::error_code markError;
  std::error_code programError;
  const auto markTime = fs::last_write_time(mark, markError);
  const auto programTime = fs::last_write_time(scenegen, programError);
  // A missing mark or program sets its error code and leads to rendering. A mark older than
  // scenegen does the same, because its scene may come from an earlier build of the generator.
  if (!markError && !programError && markTime >= programTime) {
    std::error_code error;
    fs::copy(rendered, folder, fs::copy_options::recursive, error);
    if (!error) {
      return;
    }
    // A failed copy throws instead of rendering, as the folder may already be partly filled.
    throw std::runtime_error("cannot copy the rendered scene " + rendered.string() + " to " +
                             folder + ": " + error.message());
  }
  Launch generate;
  generate.program = scenegen;
  generate.args = {"--out", folder};
  generate.args.insert(generate.args.end(), scenegenArgs.begin(), scenegenArgs.end());
  const Completed done = run(generate, seconds);
  if (!done.status || *done.status != 0) {
    throw std::runtime_error("scenegen failed: " + done.out);
  }
}

// With identity camera matrices, no distortion and no rotation, each pixel maps to itself, so left
// and right can share one pair of maps.
void writeIdentityCalibration(const std::string& path) {
  cv::Mat map1, map2;
  cv::initUndistortRectifyMap(cv::Mat::eye(3, 3, CV_64F), cv::Mat(), cv::Mat(),
                              cv::Mat::eye(3, 3, CV_64F), cv::Size(640, 480), CV_16SC2, map1, map2);
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  storage << "Q" << cv::Mat::eye(4, 4, CV_64F) << "map_l1" << map1 << "map_l2" << map2 << "map_r1"
          << map1 << "map_r2" << map2;
}

// The folders come first: the calibration is written into Data/, which must exist by then.
RecordedRig::RecordedRig() {
  for (const char* folder : {"Data", "rec", "work"}) {
    fs::create_directories(path(folder));
  }
  writeIdentityCalibration(path("Data/Calibracion.yml"));
}

// The four-digit padding must match the %04d patterns the programs receive: frame 7 on the left is
// rec/left_0007.png.
std::string RecordedRig::framePath(const std::string& side, std::size_t frame) const {
  char name[32];
  std::snprintf(name, sizeof name, "rec/%s_%04zu.png", side.c_str(), frame);
  return path(name);
}

// The frame number is the count before the push, so the first pair is 0000 and files and vectors
// share one index. Flip code -1 turns the image by 180 degrees. The clones are needed because
// copying a cv::Mat shares its pixels, and a caller may reuse its buffer.
void RecordedRig::record(const cv::Mat& left, const cv::Mat& right) {
  cv::Mat rightAsDelivered;
  cv::flip(right, rightAsDelivered, -1);
  cv::imwrite(framePath("left", lefts_.size()), left);
  cv::imwrite(framePath("right", rights_.size()), rightAsDelivered);
  lefts_.push_back(left.clone());
  rights_.push_back(right.clone());
}

// The recordings are given relative to work/, so they resolve because the program starts there.
// The result holds a pointer to display, which must outlive it.
Launch RecordedRig::launch(const std::string& program, const VirtualDisplay& display,
                           const std::string& rightRecording) const {
  Launch l;
  l.program = binPath(program);
  l.workdir = path("work");
  l.env = {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
           {"STEREO_CAMERA_1", rightRecording},
           {"STEREO_CAMERA_LOOP", "1"}};
  l.display = &display;
  return l;
}

int RecordedRig::recordedRightFrame(const cv::Mat& image) const {
  for (std::size_t k = 0; k < rights_.size(); ++k) {
    // Size and type are compared first because cv::norm throws on images that differ in them. A
    // maximum difference of 0 demands equality in all pixels; of identical recordings the first
    // index is returned.
    if (image.size() == rights_[k].size() && image.type() == rights_[k].type() &&
        cv::norm(image, rights_[k], cv::NORM_INF) == 0) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

double RecordedRig::meanPairBytes() const {
  double bytes = 0;
  for (std::size_t k = 0; k < lefts_.size(); ++k) {
    bytes += static_cast<double>(fs::file_size(framePath("left", k)) +
                                 fs::file_size(framePath("right", k)));
  }
  return lefts_.empty() ? 0 : bytes / static_cast<double>(lefts_.size());
}

namespace {

// Bytes the process has read so far, -1 when it is gone.
long long bytesReadBy(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = -1;
  while (io >> key >> value) {
    // rchar counts the bytes returned by read calls, including those served from the page cache.
    // The file's read_bytes counts disk traffic and could stand still while a recording loops.
    if (key == "rchar:") {
      return value;
    }
  }
  return -1;
}

}  // namespace

// Returns false at once when the first counter can't be read, since there is no base to measure
// from.
bool waitForBytesRead(Process& program, double bytes, double seconds) {
  const auto deadline = deadlineAfter(seconds);
  const long long start = bytesReadBy(program.pid());
  while (start >= 0 && program.running() && Clock::now() < deadline) {
    const long long read = bytesReadBy(program.pid());
    if (read >= 0 && static_cast<double>(read - start) >= bytes) {
      return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

double pairBytes(const std::string& folder, int frame) {
  char left[32];
  char right[32];
  std::snprintf(left, sizeof left, "/rec/left_%04d.png", frame);
  std::snprintf(right, sizeof right, "/rec/right_%04d.png", frame);
  return static_cast<double>(std::filesystem::file_size(folder + left) +
                             std::filesystem::file_size(folder + right));
}

// The time limit applies twice: once to the wait for "Calculando...", then afresh to the run
// itself. If that text does not come, the result keeps its defaults, with no status and no rate.
TimedRun waitForTimedRun(Process& program, double seconds) {
  TimedRun run;
  if (!program.waitForOutput("Calculando...", seconds)) {
    return run;
  }
  const auto started = Clock::now();
  const auto deadline = deadlineAfter(seconds);
  const long long readAtStart = bytesReadBy(program.pid());
  long long readAtEnd = readAtStart;
  while (program.running() && Clock::now() < deadline) {
    const long long read = bytesReadBy(program.pid());
    if (read >= 0) {
      // Keeps the last good reading, because the counter can't be read once the process has gone.
      // Bytes read after the last poll are therefore not counted.
      readAtEnd = read;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  run.status = program.waitExit(5);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.bytesRead = readAtEnd - readAtStart;
  static const std::regex report(
      "Calculando\\.\\.\\.\n"
      "\n  El numero de frames medios por segundo obtenidos durante   \n"
      "  un tiempo de ejecucion de 60 segundos es: ([0-9.e+-]+)\n");
  std::smatch match;
  const std::string out = program.output();
  // regex_match must cover the whole output, so one extra line leaves the rate empty.
  if (std::regex_match(out, match, report)) {
    run.rate = std::stod(match[1]);
  }
  return run;
}

// Divides by the number of pixels, not of channels: two colour images that differ by 2 in each of
// three channels give 3 * 4 = 12.
double meanSquaredDifference(const cv::Mat& a, const cv::Mat& b) {
  const double norm = cv::norm(a, b, cv::NORM_L2);
  return norm * norm / static_cast<double>(a.total());
}

std::vector<cv::Point> sliderGrooves(const cv::Mat& shot) {
  std::vector<cv::Point> grooves;
  int bandStart = -1;
  int bandLeft = shot.cols;
  // Goes one row past the image: that row counts no white, which closes a band touching the bottom
  // edge. The inner loop's check on y keeps it from reading pixels there.
  for (int y = 0; y <= shot.rows; ++y) {
    int white = 0;
    int left = shot.cols;
    for (int x = 0; y < shot.rows && x < shot.cols; ++x) {
      if (shot.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 255, 255)) {
        ++white;
        left = std::min(left, x);
      }
    }
    if (white > shot.cols / 3) {
      if (bandStart < 0) {
        bandStart = y;
      }
      bandLeft = std::min(bandLeft, left);
    } else if (bandStart >= 0) {
      // y is the first row after the band, so a band of rows 40 to 45 closes at y = 46 and gives
      // (40 + 45) / 2 = 42 in whole numbers.
      grooves.emplace_back(bandLeft, (bandStart + y - 1) / 2);
      bandStart = -1;
      bandLeft = shot.cols;
    }
  }
  return grooves;
}

std::vector<std::string> foreignErrorLines(const std::string& errors) {
  // The optional blank covers OpenCV's padding of shorter level names, as in "[ WARN:0@".
  const std::regex openCvLog(R"(^\[ ?(ERROR|WARN|INFO|DEBUG):\d+@.*)");
  const std::regex ffmpeg(R"(^\[\w+ @ 0x[0-9a-f]+\] .*)");
  const std::regex qt(R"(^(QStandardPaths: |qt\.).*)");
  std::vector<std::string> foreign;
  std::istringstream lines(errors);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && !std::regex_match(line, openCvLog) && !std::regex_match(line, ffmpeg) &&
        !std::regex_match(line, qt)) {
      foreign.push_back(line);
    }
  }
  return foreign;
}

std::optional<cv::Point> waitForImage(const VirtualDisplay& display, unsigned long window,
                                      const cv::Mat& image, double seconds) {
  const Clock::time_point deadline = deadlineAfter(seconds);
  while (true) {
    const auto where = locateImage(screenshot(display, window), image);
    // The deadline is tested after a look, so the window is examined at least once even with a
    // time of 0.
    if (where || Clock::now() > deadline) {
      return where;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Q times (x, y, d, 1) gives (x, y, focalPx, d / baselineMm), and dividing the third by the fourth
// gives the depth. With 500 px, 60 mm and d = 25 that is 500 * 60 / 25 = 1200 mm. No image centre
// is set, so x and y count from the image's corner.
cv::Mat depthMatrix(double focalPx, double baselineMm) {
  cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
  Q.at<double>(2, 2) = 0;
  Q.at<double>(2, 3) = focalPx;
  Q.at<double>(3, 2) = 1.0 / baselineMm;
  Q.at<double>(3, 3) = 0;
  return Q;
}

// Writes back just Q and the four maps; other entries of the file are dropped.
void replaceDepthMatrix(const std::string& calibrationPath, const cv::Mat& Q) {
  const char* const names[] = {"map_l1", "map_l2", "map_r1", "map_r2"};
  cv::Mat maps[4];
  {
    // The inner scope closes the reader before the same path is opened for writing, which replaces
    // its contents.
    cv::FileStorage in(calibrationPath, cv::FileStorage::READ);
    for (int i = 0; i < 4; ++i) {
      in[names[i]] >> maps[i];
    }
  }
  cv::FileStorage out(calibrationPath, cv::FileStorage::WRITE);
  out << "Q" << Q;
  for (int i = 0; i < 4; ++i) {
    out << names[i] << maps[i];
  }
}

std::optional<double> depthOfGrey(const std::string& statusBar, int grey) {
  static const std::regex form(R"(gris 255 = ([0-9]+) mm, 128 = ([0-9]+) mm)");
  std::smatch match;
  if (!std::regex_search(statusBar, match, form)) {
    return std::nullopt;
  }
  const double at255 = 1.0 / std::stod(match[1]);
  const double at128 = 1.0 / std::stod(match[2]);
  // Interpolates the inverse depths, not the depths. With 255 = 1200 mm and 128 = 2400 mm, grey
  // 192 gives about 1596 mm, where a straight line between the depths would give about 1795.
  return 1.0 / (at128 + (grey - 128) * (at255 - at128) / 127.0);
}

}  // namespace e2e

}  // namespace stereo
