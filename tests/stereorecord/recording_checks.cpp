/*
 * Covers both ends of a stereorecord run for the tests: it prepares source images and the launch,
 * then reads back frames.csv, the printed summary and the stored images. Images are written and
 * read through the same printf-style patterns, numbered from 0. probeReplay instead runs the
 * stereo library inside the test process, taking a replayed pair through disparity to depth lines.
 * Broken setups and malformed files throw std::runtime_error, while a missing summary or an
 * expired wait is reported in the return value.
 */
#include "recording_checks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/depth_probe.hpp"

namespace stereo {

namespace rectest {
namespace {

namespace fs = std::filesystem;

// The pattern itself is the format string, so it must hold exactly one integer conversion:
// left_%04d.png with index 7 gives left_0007.png. A path longer than 4095 characters is cut off.
std::string numbered(const std::string& pattern, int index) {
  char path[4096];
  std::snprintf(path, sizeof(path), pattern.c_str(), index);
  return path;
}

}  // namespace

RenderedScene::RenderedScene(const std::vector<std::string>& scenegenArgs) {
  e2e::renderScene(root(), scenegenArgs, 180);
}

void MadeRecording::add(const cv::Mat& left, const cv::Mat& right) {
  if (!cv::imwrite(numbered(leftPattern(), frames_), left) ||
      !cv::imwrite(numbered(rightPattern(), frames_), right)) {
    throw std::runtime_error("cannot write the source recording");
  }
  // Advances only once both images are written, so the left and right files keep the same number
  // and the sequence has no gaps.
  ++frames_;
}

e2e::Launch recorder(const std::vector<std::string>& args, const Cameras& cameras,
                     const e2e::VirtualDisplay* display) {
  e2e::Launch launch;
  launch.env = {{"STEREO_CAMERA_0", cameras.left}, {"STEREO_CAMERA_1", cameras.right}};
  if (cameras.loop) {
    launch.env.emplace_back("STEREO_CAMERA_LOOP", "1");
  }
  if (display != nullptr) {
    launch.program = e2e::binPath("stereorecord");
    launch.args = args;
    launch.display = display;
    return launch;
  }
  // Headless runs start with DISPLAY unset, not merely empty.
  launch.program = "/usr/bin/env";
  // env takes the first word after its own options as the program, so the recorder's arguments
  // must come after the binary path.
  launch.args = {"-u", "DISPLAY", e2e::binPath("stereorecord")};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  return launch;
}

std::vector<FramesRow> readFramesCsv(const std::string& folder) {
  std::ifstream file(folder + "/frames.csv");
  std::string line;
  if (!file || !std::getline(file, line) || line != "index,t_left_ms,t_right_ms,skew_ms") {
    throw std::runtime_error("no frames.csv with its header in " + folder);
  }
  std::vector<FramesRow> rows;
  while (std::getline(file, line)) {
    FramesRow row;
    char comma[3] = {};
    std::istringstream fields(line);
    fields >> row.index >> comma[0] >> row.leftMs >> comma[1] >> row.rightMs >> comma[2] >>
        row.skewMs;
    // Reading the last number reaches the end of the line only if nothing follows it, so eof
    // rejects trailing text: 3,10.0,10.4,0.4 passes, while the same row with a fifth field throws.
    if (!fields || comma[0] != ',' || comma[1] != ',' || comma[2] != ',' || !fields.eof()) {
      throw std::runtime_error("frames.csv row not of the form index,t,t,skew: " + line);
    }
    rows.push_back(row);
  }
  return rows;
}

std::optional<Summary> parseSummary(const std::string& output) {
  static const std::regex counts(R"(stereorecord: (\d+) pares escritos en .*, (\d+) perdidos)");
  static const std::regex replay(
      R"(Para reproducirla: STEREO_CAMERA_0=(\S+) STEREO_CAMERA_1=(\S+) (\S+))");
  Summary summary;
  std::smatch match;
  bool found = false;
  for (const std::string& line : lines(output)) {
    // The counts may sit anywhere within a line, whereas the replay command has to match its line
    // from start to end.
    if (std::regex_search(line, match, counts)) {
      summary.written = std::stoi(match[1]);
      summary.dropped = std::stoi(match[2]);
      found = true;
    } else if (std::regex_match(line, match, replay)) {
      summary.leftReplay = match[1];
      summary.rightReplay = match[2];
      summary.program = match[3];
    }
  }
  // The counts line alone decides whether there is a summary; without a replay line the three
  // strings stay empty.
  return found ? std::optional<Summary>(summary) : std::nullopt;
}

std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      contents[name] = "<folder>";
    } else {
      contents[name] = e2e::readFile(entry.path().string());
    }
  }
  return contents;
}

cv::Mat readExact(const std::string& pattern, int index) {
  // The default flag would convert to 8-bit colour, hiding a difference in depth or channel count.
  return cv::imread(numbered(pattern, index), cv::IMREAD_UNCHANGED);
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first because cv::norm throws on a mismatch. The infinity norm is
  // the largest single difference, so 0 means that all values agree. Two empty images count as
  // different, so a pair of failed reads can't pass as equal.
  return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
         cv::norm(a, b, cv::NORM_INF) == 0;
}

std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> result;
  std::istringstream in(output);
  std::string line;
  // A final newline adds no extra entry: "a\n" gives one line and empty output gives none.
  while (std::getline(in, line)) {
    result.push_back(line);
  }
  return result;
}

std::vector<ProbedPair> probeReplay(const std::string& leftSequence,
                                    const std::string& rightSequence, int frames,
                                    const std::string& sceneRoot) {
  // These change the test process's own environment and stay set after the return. They have to be
  // in place before rig.open.
  setenv("STEREO_CAMERA_0", leftSequence.c_str(), 1);
  setenv("STEREO_CAMERA_1", rightSequence.c_str(), 1);
  unsetenv("STEREO_CAMERA_LOOP");
  StereoCalibration calibration;
  StereoParams params;
  if (!loadCalibration(calibration, sceneRoot + "/Data/Calibracion.yml") ||
      !loadStereoParams(params, sceneRoot + "/Data/ParametrosStereo.xml")) {
    throw std::runtime_error("the scene's configuration does not load");
  }
  StereoRig rig;
  if (!rig.open(0, 1)) {
    throw std::runtime_error("the rig does not open");
  }
  std::vector<ProbedPair> probed;
  for (int frame = 0; frame < frames; ++frame) {
    StereoFrame pair;
    if (!rig.acquire(calibration, pair)) {
      throw std::runtime_error("the replay ended at frame " + std::to_string(frame));
    }
    ProbedPair result;
    cv::Mat disp;
    cv::Mat disp_compute;
    cv::Mat ima3D;
    // A new matcher for each pair, so nothing carries over from the previous frame.
    createSgbm(params)->compute(pair.frameIzdaRect, pair.frameDchaRect, disp);
    toDisplay(disp, result.disp8);
    toPixels(disp, disp_compute);
    reprojectDepth(disp_compute, calibration.Q, ima3D);
    for (const e2e::ScenePoint& point : e2e::readSceneTruth(sceneRoot + "/truth.csv", frame)) {
      // As a click at the point does in clickdepth.
      bool make = true;
      // Copies only the Mat header, so the pixels are still those of ima3D. Both make and square
      // start afresh for each point.
      cv::Mat square = ima3D;
      std::ostringstream line;
      reportDepth(square, 2, point.pixel, make, line);
      result.depthLines.push_back(line.str());
    }
    // The stored copy shares its pixels with result, which is safe to keep because result is
    // declared anew on each pass.
    probed.push_back(result);
  }
  rig.release();
  return probed;
}

bool waitForRows(const std::string& folder, std::size_t rows, double seconds) {
  // The steady clock keeps the wait unaffected by changes to the system time. With zero or
  // negative seconds the loop never reads the file and the answer is false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // The whole file is parsed again on each attempt. A missing file, an incomplete header or a
      // malformed row throws and simply leads to another try 50 ms later.
      if (readFramesCsv(folder).size() >= rows) {
        return true;
      }
    } catch (const std::runtime_error&) {
      // Not written yet.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace rectest

}  // namespace stereo
