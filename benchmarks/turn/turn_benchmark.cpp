// turn_benchmark: where the time of a turn goes, stage by stage, on 640x480 pairs.
//
//   turn_benchmark [--sample DIR] [--default-allocator] [--long-run[=TURNS]] [benchmark flags]
//
// The pairs are replayed through StereoRig from a recording, as the programs see them with
// STEREO_CAMERA_0/1 set: DIR/rec/left_%04d.png and right_%04d.png, with DIR/Data/ holding
// Calibracion.yml, ParametrosStereo.xml and ColorDetecta.xml (the layout scenegen writes).
// Without --sample a scene of that layout is generated in a temporary folder: identity
// rectification maps, a random texture at 16 px of disparity with a green disc at 40 px, and the
// matcher parameters of the repository's Data/ParametrosStereo.xml.
//
// Like the programs, it calls keepTurnMemoryMapped() first; --default-allocator leaves the C
// library's allocator as it is, to measure what the setting saves. Every entry reports the median
// over repetitions of its wall time per turn ("Time"), the CPU time of all the process's threads
// per turn ("CPU", less disturbed by other load on the machine) and its minor page faults per
// turn ("minflt"), after a warm-up that is left out. The "turno/" entries are each program's
// processing of one turn without windows and key wait; the summary compares them with the sum of
// their stages.
//
// Stages: adquisicion (two grabs and retrieves, the turn, two remaps), sgbm (a new MODE_HH
// matcher and its compute), toDisplay, reproyeccion (toPixels and reprojectImageTo3D),
// mascaras (clickdepth: both masks, composite, cleaning, union), mascara_izq (maskdepth: left
// mask, cleaning, masked display map), bm (tunebench: two grey conversions, a new block matcher
// and its compute), objeto (objectdepth: left mask, cleaning, largest region), sgbm_ventana (the
// window around that region only, matched in two bands of rows on two threads as the program
// does), medida_objeto (reprojection of the region's valid pixels, median point of the region).
//
// objectdepth runs in three ways: "turno/objectdepth" follows the object as the program does by
// default (only a window around it rectified, searched and matched; the matcher in the file's mode,
// SGBM without the key), "turno/objectdepth_hh" the same in MODE_HH, and
// "turno/objectdepth_imagen_entera" the whole frame in MODE_HH (--full-frame with mode HH); the
// summary gives the ratios. The program also grabs and decodes the next pair on a second thread,
// which these sequential turns leave out. The gain depends on the object's size, which the header
// line "Objeto" gives: for an object of about a tenth of the image use a held scene, scenegen
// --depth 830.
//
// --long-run runs TURNS turns (2000 by default) of clickdepth's processing and prints the
// resident set every 100 turns, to show that the memory of the process stays flat.

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "clickdepth/clickdepth_turn.hpp"
#include "maskdepth/maskdepth_turn.hpp"
#include "objectdepth/object_turn.hpp"
#include "ratebench/ratebench_turn.hpp"
#include "sample_params.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/depth_probe.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"
#include "tunebench/block_matcher_settings.hpp"
#include "tunebench/tunebench_turn.hpp"

namespace stereo {

namespace {

// Given to Google Benchmark before the command line's own flags, which can override them: the
// median is taken over 11 repetitions of at least 0.3 s each (a slow stage runs at least one
// turn per repetition), after 0.5 s of warm-up that is left out. The repetitions of all entries
// are interleaved in random order, so that a change in the machine's load while the benchmark
// runs spreads over all of them instead of falling on a few.
const char* const kDefaultBenchmarkFlags[] = {
    "--benchmark_repetitions=11", "--benchmark_min_time=0.3", "--benchmark_min_warmup_time=0.5",
    "--benchmark_report_aggregates_only=true", "--benchmark_enable_random_interleaving=true"};
constexpr int kDefaultLongRunTurns = 2000;
constexpr int kLongRunSampleEvery = 100;  // turns between two resident-set samples
constexpr int kGeneratedFrames = 10;
constexpr int kObjectMinArea = 200;  // objectdepth's default --min-area

struct Options {
  std::string sampleDir;  // empty: generate one
  bool defaultAllocator = false;
  int longRunTurns = 0;  // 0: no long run
  std::vector<char*> benchmarkArgs;
};

// Takes out the benchmark's own options and leaves the rest for Google Benchmark. False, after a
// message, when one of them is malformed.
bool parseOptions(int argc, char** argv, Options& options) {
  options.benchmarkArgs.push_back(argv[0]);
  for (const char* flag : kDefaultBenchmarkFlags) {
    options.benchmarkArgs.push_back(const_cast<char*>(flag));
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sample" && i + 1 < argc) {
      options.sampleDir = argv[++i];
    } else if (arg.rfind("--sample=", 0) == 0) {
      options.sampleDir = arg.substr(9);
    } else if (arg == "--default-allocator") {
      options.defaultAllocator = true;
    } else if (arg == "--long-run") {
      options.longRunTurns = kDefaultLongRunTurns;
    } else if (arg.rfind("--long-run=", 0) == 0) {
      options.longRunTurns = std::atoi(arg.c_str() + 11);
      if (options.longRunTurns < 2 * kLongRunSampleEvery) {
        std::cout << "ERROR en " << arg << ": el numero de turnos debe ser al menos "
                  << 2 * kLongRunSampleEvery << std::endl;
        return false;
      }
    } else if (arg == "--sample") {
      std::cout << "ERROR en --sample: falta la carpeta de la muestra" << std::endl;
      return false;
    } else {
      options.benchmarkArgs.push_back(argv[i]);
    }
  }
  options.benchmarkArgs.push_back(nullptr);
  return true;
}

// --- The scene ---------------------------------------------------------------------------------

// A folder under the system's temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "turn_benchmark_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A rectified pair of a textured background at 16 px with a textured green disc at 40 px: a point
// at column x of the left image is at column x - d of the right one. The right image is stored
// turned by 180 degrees, as the upside-down camera delivers it.
void writeGeneratedFrame(const std::string& recDir, int index) {
  constexpr int kBackground = 16;
  constexpr int kDisc = 40;
  cv::RNG rng(1000 + index);
  cv::Mat background(480, 640 + kBackground, CV_8UC3);
  rng.fill(background, cv::RNG::UNIFORM, 0, 256);
  cv::blur(background, background, cv::Size(3, 3));
  cv::Mat discTexture(160, 160, CV_8UC3);
  rng.fill(discTexture, cv::RNG::UNIFORM, -40, 40);
  discTexture += cv::Scalar(40, 200, 40);
  cv::Mat discShape = cv::Mat::zeros(160, 160, CV_8U);
  cv::circle(discShape, cv::Point(80, 80), 75, cv::Scalar(255), cv::FILLED);

  cv::Mat left = background(cv::Rect(0, 0, 640, 480)).clone();
  cv::Mat right = background(cv::Rect(kBackground, 0, 640, 480)).clone();
  const int discX = 200 + 10 * index;  // moves a little from frame to frame
  discTexture.copyTo(left(cv::Rect(discX, 160, 160, 160)), discShape);
  discTexture.copyTo(right(cv::Rect(discX - kDisc, 160, 160, 160)), discShape);
  cv::flip(right, right, -1);

  char name[32];
  std::snprintf(name, sizeof name, "/left_%04d.png", index);
  cv::imwrite(recDir + name, left);
  std::snprintf(name, sizeof name, "/right_%04d.png", index);
  cv::imwrite(recDir + name, right);
}

// Identity rectification in the fixed-point form of real calibrations, and a Q of a 500 px
// focal length and a 60 mm baseline.
void writeGeneratedCalibration(const std::string& path) {
  cv::Mat mapX(480, 640, CV_32FC1);
  cv::Mat mapY(480, 640, CV_32FC1);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      mapX.at<float>(y, x) = static_cast<float>(x);
      mapY.at<float>(y, x) = static_cast<float>(y);
    }
  }
  StereoCalibration identity;
  cv::convertMaps(mapX, mapY, identity.map_l1, identity.map_l2, CV_16SC2, false);
  identity.map_r1 = identity.map_l1;
  identity.map_r2 = identity.map_l2;
  identity.Q =
      (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, 500, 0, 0, 1.0 / 60.0, 0);
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  writeCalibration(storage, identity);
}

// Green in the 8-bit HSV of OpenCV: hue 60 of 0..179.
void writeGeneratedColorFilter(const std::string& path) {
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  storage << "hH" << 75 << "hS" << 255 << "hV" << 255 << "lH" << 45 << "lS" << 100 << "lV" << 100;
}

bool generateSample(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir + "/Data", error);
  std::filesystem::create_directories(dir + "/rec", error);
  std::filesystem::copy_file(sampleStereoParamsPath(), dir + "/Data/ParametrosStereo.xml", error);
  if (error) {
    std::cout << "ERROR al copiar " << sampleStereoParamsPath() << " a " << dir
              << "/Data: se necesita el fichero de parametros del repositorio" << std::endl;
    return false;
  }
  writeGeneratedCalibration(dir + "/Data/Calibracion.yml");
  writeGeneratedColorFilter(dir + "/Data/ColorDetecta.xml");
  for (int index = 0; index < kGeneratedFrames; ++index) {
    writeGeneratedFrame(dir + "/rec", index);
  }
  return true;
}

// Everything a turn reads besides the cameras.
struct Setup {
  StereoCalibration calibration;
  StereoParams params;
  ColorFilter filter;
  cv::Mat element;
  StereoParams objectParams;  // objectdepth's: the file's mode, SGBM without the key
};

bool loadSetup(const std::string& dir, Setup& setup) {
  const std::string data = dir + "/Data/";
  if (!std::filesystem::is_regular_file(data + "Calibracion.yml")) {
    std::cout << "ERROR en --sample " << dir << ": falta " << data
              << "Calibracion.yml; se espera una carpeta con Data/ y rec/ como la que escribe "
                 "scenegen"
              << std::endl;
    return false;
  }
  if (!passed(loadCalibration(setup.calibration, data + "Calibracion.yml")) ||
      !passed(checkDepthMatrix(setup.calibration, data + "Calibracion.yml")) ||
      !passed(loadColorFilter(setup.filter, data + "ColorDetecta.xml")) ||
      !loadStereoParams(setup.params, data + "ParametrosStereo.xml") ||
      !checkStereoParams(setup.params, setup.calibration.map_l1.size(),
                         data + "ParametrosStereo.xml")) {
    return false;
  }
  setup.element = makeElement();
  setup.objectParams = setup.params;
  applyDefaultMatcherMode(setup.objectParams, data + "ParametrosStereo.xml");
  return true;
}

// False, after a message, when the recording's first pair is missing.
bool openRecording(const std::string& dir, StereoRig& rig) {
  for (const char* first : {"/rec/left_0000.png", "/rec/right_0000.png"}) {
    if (!std::filesystem::is_regular_file(dir + first)) {
      std::cout << "ERROR en --sample " << dir << ": falta " << dir << first
                << "; la grabacion debe empezar en el fotograma 0000" << std::endl;
      return false;
    }
  }
  setenv("STEREO_CAMERA_0", (dir + "/rec/left_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_1", (dir + "/rec/right_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_LOOP", "1", 1);
  return openRig(rig, 0, 1);
}

// --- The stages, each as the programs do it: new outputs in every turn ---------------------

void sgbmStage(const Setup& setup, const StereoFrame& frame, cv::Mat& disp) {
  createSgbm(setup.params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
}

void reprojectionStage(const Setup& setup, const cv::Mat& disp) {
  cv::Mat disp_compute;
  cv::Mat ima3D;
  toPixels(disp, disp_compute);
  reprojectDepth(disp_compute, setup.calibration.Q, ima3D);
}

// clickdepth: both masks, the raw composite, both cleaned and their union (the first part of
// clickdepth's turn).
void bothMasksStage(const Setup& setup, const StereoFrame& frame) {
  ClickdepthView view;
  clickdepthMasks(frame, setup.filter, setup.element, showNowhere, view);
}

// maskdepth: the left mask, cleaned, before the disparity (the first part of maskdepth's turn)...
cv::Mat leftMask(const Setup& setup, const StereoFrame& frame) {
  return maskdepthLeftMask(frame, setup.filter, setup.element, showNowhere);
}

// ... and the display map masked with it after.
void maskDisplay(const cv::Mat& disp8, const cv::Mat& izqmascara) {
  cv::Mat mapaDispFil;
  disp8.copyTo(mapaDispFil, izqmascara);
}

// tunebench: grey images and a new block matcher at its start settings (0 -> its own default
// disparity count, block size 25).
void blockMatcherStage(const StereoFrame& frame, cv::Mat& disp) {
  cv::Mat izdaGris;
  cv::Mat dchaGris;
  cv::cvtColor(frame.frameDchaRect, dchaGris, cv::COLOR_BGR2GRAY, 0);
  cv::cvtColor(frame.frameIzdaRect, izdaGris, cv::COLOR_BGR2GRAY, 0);
  cv::StereoBM::create(disparityCount(kNumDisparityStart), matcherBlockSize(kBlockSizeStart))
      ->compute(izdaGris, dchaGris, disp);
}

// objectdepth: the left mask's largest region...
std::optional<ObjectRegion> objectStage(const Setup& setup, const StereoFrame& frame) {
  return findLargestRegion(leftMask(setup, frame), kObjectMinArea);
}

// ... the part of the pair matched for it: the window around it, or the whole frame without an
// object or in the full-frame mode...
cv::Rect objectWindow(const Setup& setup, const StereoFrame& frame,
                      const std::optional<ObjectRegion>& region, bool fullFrame) {
  const cv::Rect wholeFrame(cv::Point(0, 0), frame.frameIzdaRect.size());
  return region && !fullFrame ? matchingWindow(region->box, wholeFrame.size(), setup.params)
                              : wholeFrame;
}

void windowSgbmStage(const Setup& setup, const StereoFrame& frame, const cv::Rect& window,
                     cv::Mat& disp) {
  matchWindow(frame.frameIzdaRect(window), frame.frameDchaRect(window), setup.params, disp);
}

// ... and the region's median point from its box's disparity.
void objectMeasurementStage(const Setup& setup, const ObjectRegion& region, const cv::Rect& window,
                            const cv::Mat& disp) {
  ObjectMeasurement measurement =
      measureRegion(region, disp, window, setup.calibration.Q, setup.params.minDisparity);
  benchmark::DoNotOptimize(measurement);
}

// objectdepth's turn as the program runs it (measureObjects over the pair's parts), without the
// pair feed's thread: one acquisition and the turn after it, in sequence. Tracked: only raw images
// are acquired and the windows are rectified; the states carry the object from turn to turn.
// Whole frame (--full-frame): the pair rectified whole, searched and matched whole.
bool objectdepthTurn(const Setup& setup, StereoRig& rig, const StereoParams& params, bool fullFrame,
                     std::vector<ObjectState>& states) {
  StereoFrame frame;
  std::string line;
  const Acquisition acquired = fullFrame ? rig.acquire(setup.calibration, frame)
                                         : rig.acquireUnrectified(setup.calibration, frame, line);
  if (!acquired) {
    // The whole frame prints the rig's refusal; the tracked acquisition keeps it in line.
    if (fullFrame) {
      passed(acquired);
    }
    return false;
  }
  TurnSettings settings;
  settings.fullFrame = fullFrame;
  PairParts parts(frame, setup.calibration);
  std::vector<TurnReport> reports =
      measureObjects(parts, setup.calibration, params, settings, states);
  benchmark::DoNotOptimize(reports);
  return true;
}

// The programs' own turns, each after an acquisition, without windows. False when the
// recording gives no pair.
template <typename Turn>
bool afterAcquisition(const Setup& setup, StereoRig& rig, Turn turn) {
  StereoFrame frame;
  if (!passed(rig.acquire(setup.calibration, frame))) {
    return false;
  }
  turn(frame);
  return true;
}

bool ratebenchTurn(const Setup& setup, StereoRig& rig) {
  return afterAcquisition(setup, rig, [&](StereoFrame& frame) {
    benchmark::DoNotOptimize(stereo::ratebenchTurn(frame, setup.params, showNowhere));
  });
}

bool clickdepthTurn(const Setup& setup, StereoRig& rig) {
  return afterAcquisition(setup, rig, [&](StereoFrame& frame) {
    benchmark::DoNotOptimize(stereo::clickdepthTurn(
        frame, setup.filter, setup.params, setup.element, setup.calibration.Q, showNowhere));
  });
}

bool maskdepthTurn(const Setup& setup, StereoRig& rig) {
  return afterAcquisition(setup, rig, [&](StereoFrame& frame) {
    benchmark::DoNotOptimize(stereo::maskdepthTurn(frame, setup.filter, setup.params, setup.element,
                                                   setup.calibration.Q, showNowhere));
  });
}

// At the sliders' start positions.
bool tunebenchTurn(const Setup& setup, StereoRig& rig) {
  return afterAcquisition(setup, rig, [&](StereoFrame& frame) {
    int blockSize = kBlockSizeStart;
    benchmark::DoNotOptimize(
        stereo::tunebenchTurn(frame, kNumDisparityStart, blockSize, showNowhere));
  });
}

// --- Measuring ----------------------------------------------------------------------------------

long minorPageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string loadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0;
  double five = 0;
  loadavg >> one >> five;
  std::ostringstream text;
  text << one << " (1 min), " << five << " (5 min), " << sysconf(_SC_NPROCESSORS_ONLN)
       << " nucleos";
  return text.str();
}

std::string allocatorSetting(bool kept) {
  using Version = const char* (*)(int*, int*, const char**);
  // tcmalloc exports this; it is there when it is linked in or preloaded.
  if (void* version = dlsym(RTLD_DEFAULT, "tc_version")) {
    return std::string(reinterpret_cast<Version>(version)(nullptr, nullptr, nullptr)) +
           (kept ? " (keepTurnMemoryMapped no tiene efecto con el)" : "");
  }
  return std::string("glibc ") + gnu_get_libc_version() +
         (kept ? ", keepTurnMemoryMapped (M_MMAP_MAX=0, M_TRIM_THRESHOLD=-1)"
               : ", ajustes por defecto");
}

// Runs one turn per iteration and counts its minor page faults.
void measure(benchmark::State& state, const std::function<bool()>& turn) {
  const long faultsBefore = minorPageFaults();
  for (auto _ : state) {
    if (!turn()) {
      state.SkipWithError("la muestra no dio imagen");
      break;
    }
  }
  state.counters["minflt"] = benchmark::Counter(
      static_cast<double>(minorPageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

void registerTurn(const std::string& name, std::function<bool()> turn) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [turn](benchmark::State& state) { measure(state, turn); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
}

// Shows only the medians, and keeps them for the summary after the table.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  struct Median {
    double milliseconds = 0;     // wall time
    double cpuMilliseconds = 0;  // all threads
    double faults = 0;
  };

  MedianReporter() : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> medians;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians.push_back(run);
        Median& median = medians_[run.run_name.function_name];
        median.milliseconds = run.GetAdjustedRealTime();
        median.cpuMilliseconds = run.GetAdjustedCPUTime();
        const auto faults = run.counters.find("minflt");
        if (faults != run.counters.end()) {
          median.faults = faults->second.value;
        }
      }
    }
    // Without repetitions there are no aggregates: show the single runs as they are.
    benchmark::ConsoleReporter::ReportRuns(medians.empty() ? runs : medians);
  }

  const Median* find(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::string, Median> medians_;
};

// A program's whole turn against the sum of the stages it is made of.
void printTurnAgainstStages(const MedianReporter& reporter, const std::string& program,
                            const std::vector<std::string>& stages) {
  const MedianReporter::Median* turn = reporter.find("turno/" + program);
  if (turn == nullptr) {
    return;
  }
  double sum = 0;
  double cpuSum = 0;
  std::string names;
  for (const std::string& stage : stages) {
    const MedianReporter::Median* median = reporter.find("etapa/" + stage);
    if (median == nullptr) {
      return;
    }
    sum += median->milliseconds;
    cpuSum += median->cpuMilliseconds;
    names += (names.empty() ? "" : " + ") + stage;
  }
  std::cout << std::fixed << std::setprecision(2) << program << ": turno " << turn->milliseconds
            << " ms (" << 1000.0 / turn->milliseconds << " turnos/s), suma de etapas " << sum
            << " ms, diferencia " << std::showpos << 100.0 * (turn->milliseconds - sum) / sum
            << std::noshowpos << " %; CPU " << turn->cpuMilliseconds << " ms frente a " << cpuSum
            << " ms, diferencia " << std::showpos
            << 100.0 * (turn->cpuMilliseconds - cpuSum) / cpuSum << std::noshowpos
            << " %; minflt/turno " << std::setprecision(0) << turn->faults << " (" << names << ")"
            << std::endl;
}

// objectdepth tracking its object against the whole frame in MODE_HH (--full-frame with mode HH),
// measured in the same run.
void printWindowGain(const MedianReporter& reporter, const Setup& setup) {
  const MedianReporter::Median* whole = reporter.find("turno/objectdepth_imagen_entera");
  if (whole == nullptr) {
    return;
  }
  const std::pair<const char*, std::string> tracked[] = {
      {"turno/objectdepth", matcherModeName(setup.objectParams.mode)},
      {"turno/objectdepth_hh", "HH"}};
  for (const auto& [name, mode] : tracked) {
    const MedianReporter::Median* window = reporter.find(name);
    if (window == nullptr) {
      continue;
    }
    std::cout << std::fixed << std::setprecision(2) << "objectdepth siguiendo al objeto (modo "
              << mode << ") " << window->milliseconds << " ms, imagen entera (--full-frame, HH) "
              << whole->milliseconds << " ms por turno: 1/"
              << whole->milliseconds / window->milliseconds << " del tiempo (CPU "
              << window->cpuMilliseconds << " frente a " << whole->cpuMilliseconds << " ms, 1/"
              << whole->cpuMilliseconds / window->cpuMilliseconds << ")" << std::endl;
  }
}

// --- The long run -------------------------------------------------------------------------------

int longRun(const Setup& setup, StereoRig& rig, int turns) {
  std::cout << "Prueba larga: " << turns << " turnos de clickdepth, muestra cada "
            << kLongRunSampleEvery << " turnos" << std::endl;
  std::cout << "  turno   RSS_MB  pico_MB  minflt/turno  ms/turno" << std::endl;
  long residentAtFirstSample = 0;
  long peakAtFirstSample = 0;
  long largestResident = 0;
  long faults = minorPageFaults();
  auto start = std::chrono::steady_clock::now();
  for (int turn = 1; turn <= turns; ++turn) {
    if (!clickdepthTurn(setup, rig)) {
      return 1;
    }
    if (turn % kLongRunSampleEvery != 0) {
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    const long resident = residentKb();
    const long peak = peakResidentKb();
    const long faultsNow = minorPageFaults();
    std::cout << std::fixed << std::setprecision(1) << std::setw(7) << turn << std::setw(9)
              << resident / 1024.0 << std::setw(9) << peak / 1024.0 << std::setw(14)
              << static_cast<double>(faultsNow - faults) / kLongRunSampleEvery << std::setw(10)
              << std::chrono::duration<double, std::milli>(now - start).count() /
                     kLongRunSampleEvery
              << std::endl;
    if (turn == kLongRunSampleEvery) {
      residentAtFirstSample = resident;
      peakAtFirstSample = peak;
    }
    largestResident = std::max(largestResident, resident);
    faults = faultsNow;
    start = now;
  }
  const double residentGrowth =
      100.0 * (largestResident - residentAtFirstSample) / residentAtFirstSample;
  const double peakGrowth = 100.0 * (peakResidentKb() - peakAtFirstSample) / peakAtFirstSample;
  std::cout << std::fixed << std::setprecision(1) << "RSS en el turno " << kLongRunSampleEvery
            << ": " << residentAtFirstSample / 1024.0
            << " MB; mayor despues: " << largestResident / 1024.0 << " MB (" << std::showpos
            << residentGrowth << std::noshowpos << " %); pico " << peakAtFirstSample / 1024.0
            << " -> " << peakResidentKb() / 1024.0 << " MB (" << std::showpos << peakGrowth
            << std::noshowpos
            << " %): " << (residentGrowth <= 5.0 && peakGrowth <= 5.0 ? "plana" : "CRECE")
            << std::endl;
  return 0;
}

// --- The entries and the run ---------------------------------------------------------------------

// The first pair and what the stages after the first take from it; the registered entries refer
// to it until the run ends.
struct FirstPair {
  StereoFrame frame;
  std::optional<ObjectRegion> region;  // objectdepth's object in it, if any
  cv::Rect window;                     // the window objectdepth matches around it
  cv::Mat disp;
  cv::Mat disp8;
  cv::Mat windowDisp;
};

// The generated scene in `generated`, or the one --sample names; "" after a message when the
// scene cannot be made.
std::string sampleFolder(const Options& options, const TempFolder& generated) {
  if (!options.sampleDir.empty()) {
    return options.sampleDir;
  }
  if (generated.path().empty() || !generateSample(generated.path())) {
    std::cout << "ERROR al crear la escena generada en la carpeta temporal del sistema"
              << std::endl;
    return std::string();
  }
  return generated.path();
}

void printHeader(const Options& options, const Setup& setup, const FirstPair& first) {
  const cv::Mat& left = first.frame.frameIzdaRect;
  std::cout << "Muestra: "
            << (options.sampleDir.empty() ? "escena generada (identidad, 16 y 40 px)"
                                          : options.sampleDir)
            << std::endl;
  std::cout << "Imagen: " << left.cols << "x" << left.rows << ", emparejador semi-global MODE_HH, "
            << 16 * setup.params.numDisparity << " disparidades desde " << setup.params.minDisparity
            << ", bloque " << setup.params.SADWindowSize
            << "; emparejador por bloques (0, 25) en gris" << std::endl;
  const double imageArea = static_cast<double>(left.total());
  if (first.region) {
    std::cout << std::fixed << std::setprecision(1)
              << "Objeto (objectdepth, primer par): " << first.region->area << " px, "
              << 100.0 * first.region->area / imageArea << " % de la imagen; ventana emparejada "
              << first.window.width << "x" << first.window.height << ", "
              << 100.0 * first.window.area() / imageArea << " %" << std::defaultfloat << std::endl;
  } else {
    std::cout << "Objeto (objectdepth, primer par): ninguno de " << kObjectMinArea
              << " px o mas; se empareja la imagen entera" << std::endl;
  }
  std::cout << "Asignador: " << allocatorSetting(!options.defaultAllocator) << std::endl;
  std::cout << "Carga: " << loadAverage() << std::endl;
}

void registerStages(const Setup& setup, StereoRig& rig, const FirstPair& first) {
  registerTurn("etapa/adquisicion", [&] {
    StereoFrame turnFrame;
    return passed(rig.acquire(setup.calibration, turnFrame));
  });
  registerTurn("etapa/sgbm", [&] {
    cv::Mat turnDisp;
    sgbmStage(setup, first.frame, turnDisp);
    return true;
  });
  registerTurn("etapa/toDisplay", [&] {
    cv::Mat turnDisp8;
    toDisplay(first.disp, turnDisp8);
    return true;
  });
  registerTurn("etapa/reproyeccion", [&] {
    reprojectionStage(setup, first.disp);
    return true;
  });
  registerTurn("etapa/mascaras", [&] {
    bothMasksStage(setup, first.frame);
    return true;
  });
  registerTurn("etapa/mascara_izq", [&] {
    maskDisplay(first.disp8, leftMask(setup, first.frame));
    return true;
  });
  registerTurn("etapa/bm", [&] {
    cv::Mat turnDisp;
    blockMatcherStage(first.frame, turnDisp);
    return true;
  });
  registerTurn("etapa/objeto", [&] {
    std::optional<ObjectRegion> region = objectStage(setup, first.frame);
    benchmark::DoNotOptimize(region);
    return true;
  });
  registerTurn("etapa/sgbm_ventana", [&] {
    cv::Mat turnDisp;
    windowSgbmStage(setup, first.frame, first.window, turnDisp);
    return true;
  });
  if (first.region) {
    registerTurn("etapa/medida_objeto", [&] {
      objectMeasurementStage(setup, *first.region, first.window, first.windowDisp);
      return true;
    });
  }
}

// What objectdepth's three entries keep from one turn to the next.
struct ObjectdepthRuns {
  std::vector<ObjectState> tracked;
  std::vector<ObjectState> trackedHh;
  std::vector<ObjectState> whole;
  StereoParams hh;
};

void registerProgramTurns(const Setup& setup, StereoRig& rig, ObjectdepthRuns& runs) {
  registerTurn("turno/ratebench", [&] { return ratebenchTurn(setup, rig); });
  registerTurn("turno/clickdepth", [&] { return clickdepthTurn(setup, rig); });
  registerTurn("turno/maskdepth", [&] { return maskdepthTurn(setup, rig); });
  registerTurn("turno/tunebench", [&] { return tunebenchTurn(setup, rig); });
  // One object, the scene's colour file, as objectdepth runs it by default.
  const std::vector<ObjectSpec> objectSpecs = {{"ColorDetecta", "ColorDetecta.xml", setup.filter}};
  runs.tracked = initialStates(objectSpecs, 1);
  runs.trackedHh = initialStates(objectSpecs, 1);
  runs.whole = initialStates(objectSpecs, 1);
  runs.hh = setup.objectParams;
  runs.hh.mode = cv::StereoSGBM::MODE_HH;
  registerTurn("turno/objectdepth", [&] {
    return objectdepthTurn(setup, rig, setup.objectParams, false, runs.tracked);
  });
  registerTurn("turno/objectdepth_hh",
               [&] { return objectdepthTurn(setup, rig, runs.hh, false, runs.trackedHh); });
  registerTurn("turno/objectdepth_imagen_entera",
               [&] { return objectdepthTurn(setup, rig, runs.hh, true, runs.whole); });
}

void printSummary(const MedianReporter& reporter, const Setup& setup) {
  std::cout << "Turnos completos frente a sus etapas (medianas):" << std::endl;
  printTurnAgainstStages(reporter, "ratebench", {"adquisicion", "sgbm", "toDisplay"});
  printTurnAgainstStages(reporter, "clickdepth",
                         {"adquisicion", "mascaras", "sgbm", "toDisplay", "reproyeccion"});
  printTurnAgainstStages(reporter, "maskdepth",
                         {"adquisicion", "mascara_izq", "sgbm", "toDisplay", "reproyeccion"});
  printTurnAgainstStages(reporter, "tunebench", {"adquisicion", "bm", "toDisplay"});
  printTurnAgainstStages(reporter, "objectdepth",
                         {"adquisicion", "objeto", "sgbm_ventana", "medida_objeto"});
  printWindowGain(reporter, setup);
  std::cout << "Pico de memoria residente: " << peakResidentKb() / 1024 << " MB" << std::endl;
  std::cout << "Carga al terminar: " << loadAverage() << std::endl;
}

// Google Benchmark's run of every entry from the first pair, then the summary; the exit status.
int runEntries(Options& options, const Setup& setup, StereoRig& rig, FirstPair& first) {
  int benchmarkArgc = static_cast<int>(options.benchmarkArgs.size()) - 1;
  benchmark::Initialize(&benchmarkArgc, options.benchmarkArgs.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, options.benchmarkArgs.data())) {
    return 1;
  }
  // Inputs of the stages after the first: one acquired pair and its maps.
  sgbmStage(setup, first.frame, first.disp);
  toDisplay(first.disp, first.disp8);
  windowSgbmStage(setup, first.frame, first.window, first.windowDisp);
  registerStages(setup, rig, first);
  ObjectdepthRuns runs;
  registerProgramTurns(setup, rig, runs);

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary(reporter, setup);
  return 0;
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  try {
    Options options;
    if (!parseOptions(argc, argv, options)) {
      return 1;
    }
    if (!options.defaultAllocator) {
      keepTurnMemoryMapped();
    }
    // OpenCV's own log goes to standard error: the image-sequence reader warns every time the
    // looped recording wraps, and the failures it would report are reported here.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    TempFolder generated;
    const std::string sampleDir = sampleFolder(options, generated);
    Setup setup;
    if (sampleDir.empty() || !loadSetup(sampleDir, setup)) {
      return 1;
    }
    StereoRig rig;
    FirstPair first;
    if (!openRecording(sampleDir, rig) || !passed(rig.acquire(setup.calibration, first.frame))) {
      return 1;
    }
    first.region = objectStage(setup, first.frame);
    first.window = objectWindow(setup, first.frame, first.region, false);
    printHeader(options, setup, first);
    const int status = options.longRunTurns > 0 ? longRun(setup, rig, options.longRunTurns)
                                                : runEntries(options, setup, rig, first);
    rig.release();
    return status;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
