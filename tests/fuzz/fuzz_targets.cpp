/*
 * Turns one fuzz input into files on disk, runs the matching reader on them and reduces the
 * outcome to a string. A lookup by name yields a table entry whose function does this. Readers
 * that report on standard output are run with that stream captured, while those that return their
 * error have it passed on with a newline. File names in the folder are fixed, so each input
 * overwrites the last and two runs must not share a folder at once.
 */
#include "fuzz_targets.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "stereo/calib/calibration.hpp"
#include "stereo/capture/cameras_file.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereorecord/recording_folder.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

std::string written(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // reader opens the path.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// What the reader printed on standard output while it ran.
template <typename Reader>
std::string printed(Reader read) {
  std::ostringstream out;
  std::streambuf* const previous = std::cout.rdbuf(out.rdbuf());
  const bool taken = read();
  std::cout.rdbuf(previous);
  // OK gets no newline, so three silent successes in settings join up as OKOKOK, which the replay
  // test strips pair by pair.
  return taken ? "OK" + out.str() : out.str();
}

std::string npz(const std::string& folder, const std::uint8_t* data, std::size_t size) {
  const TruthMap truth = readTruthDisparity(written(folder + "/truth.npz", data, size));
  return truth.error.empty() ? "OK" : truth.error + "\n";
}

std::string cameras(const std::string& folder, const std::uint8_t* data, std::size_t size) {
  const std::string path = written(folder + "/Camaras.yml", data, size);
  return printed([&] {
    CamerasFile read;
    // camerasFault runs only on a file that loaded; its text is dropped and merely withholds the
    // OK.
    return passed(loadCamerasFile(read, path)) && camerasFault(read).empty();
  });
}

std::string settings(const std::string& folder, const std::uint8_t* data, std::size_t size) {
  const std::string xml = written(folder + "/settings.xml", data, size);
  const std::string yml = written(folder + "/settings.yml", data, size);
  std::string out = printed([&] {
    StereoParams params;
    return loadStereoParams(params, xml);
  });
  out += printed([&] {
    ColorFilter filter;
    return passed(loadColorFilter(filter, xml));
  });
  out += printed([&] {
    StereoCalibration calibration;
    return passed(loadCalibration(calibration, yml));
  });
  return out;
}

std::string recording(const std::string& folder, const std::uint8_t* data, std::size_t size) {
  const std::string rec = folder + "/rec";
  // Images left by an earlier input would change the pair count, so the folder is rebuilt.
  std::error_code error;
  fs::remove_all(rec, error);
  fs::create_directories(rec, error);
  // A first byte of 10 gives 2 pairs, numbered 0 and 1, all of them empty files.
  const int pairs = size > 0 ? data[0] % 8 : 0;
  for (int k = 0; k < pairs; ++k) {
    std::ofstream(framePath(rec, "left", k));
    std::ofstream(framePath(rec, "right", k));
  }
  if (size > 1) {
    written(rec + "/" + kFramesFile, data + 1, size - 1);
  }
  const FolderCheck check = checkRecordingFolder(rec, true);
  return check.status == 0 ? "OK" : check.message + "\n";
}

// Names must match kFuzzTargetNames, from which the replay test takes its cases.
const FuzzTarget kTargets[] = {
    {"npz", npz}, {"cameras", cameras}, {"settings", settings}, {"recording", recording}};

}  // namespace

const FuzzTarget* fuzzTarget(const std::string& name) {
  for (const FuzzTarget& target : kTargets) {
    if (name == target.name) {
      return &target;
    }
  }
  return nullptr;
}

}  // namespace stereo
