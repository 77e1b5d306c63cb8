// export_benchmark: what sgbmtune's turn costs next to ratebench's at the same settings, and what
// the export of one frame costs, on a scene written by scenegen.
//
//   export_benchmark --sample DIR [benchmark flags]
//
// DIR is a scenegen folder (DIR/Data/Calibracion.yml, DIR/Data/ParametrosStereo.xml,
// DIR/rec/left_%04d.png and right_%04d.png), replayed through StereoRig as the programs see it.
// Like the programs, it calls keepTurnMemoryMapped() first. Entries (median of the repetitions,
// wall time per iteration; "CPU" is the CPU time of all the process's threads):
//   turno/ratebench    acquire, a new matcher and its compute, toDisplay
//   turno/sgbmtune     the same through sgbmtune's own turn, in the file's mode (CENSUS when
//                      it has none; ratebench's is HH whatever it says): the sliders read into
//                      settings and compared with the last, the refusal check, the share of valid
//                      pixels and the status line (the windows and the key wait are left out of
//                      both)
//   turno/sgbmtune_anadido  only those additions, on a map computed once
//   exportacion        sgbmtune's p: reprojection, PLY, both PNG, three safe writes with their
//                      flush to disk, into a temporary folder emptied between iterations
//   exportacion/puntos, exportacion/ply, exportacion/png_profundidad, exportacion/png_izquierda
//                      its parts before writing: reprojection, PLY bytes, the two PNG encodings

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include "sgbmtune/frame_export.hpp"
#include "sgbmtune/matcher_sliders.hpp"
#include "sgbmtune/tuning_turn.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/depth_export.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

const char* const kDefaultBenchmarkFlags[] = {
    "--benchmark_repetitions=11", "--benchmark_min_time=0.3", "--benchmark_min_warmup_time=0.5",
    "--benchmark_report_aggregates_only=true", "--benchmark_enable_random_interleaving=true"};

struct Sample {
  StereoCalibration calibration;
  StereoParams params;
};

bool loadSample(const std::string& dir, Sample& sample) {
  const std::string data = dir + "/Data/";
  for (const std::string& needed : {data + "Calibracion.yml", data + "ParametrosStereo.xml",
                                    dir + "/rec/left_0000.png", dir + "/rec/right_0000.png"}) {
    if (!fs::is_regular_file(needed)) {
      std::cout << "ERROR en --sample " << dir << ": falta " << needed
                << "; se espera una carpeta como la que escribe scenegen" << std::endl;
      return false;
    }
  }
  if (!passed(loadCalibration(sample.calibration, data + "Calibracion.yml")) ||
      !passed(checkDepthMatrix(sample.calibration, data + "Calibracion.yml")) ||
      !loadStereoParams(sample.params, data + "ParametrosStereo.xml") ||
      !checkStereoParams(sample.params, sample.calibration.map_l1.size(),
                         data + "ParametrosStereo.xml")) {
    return false;
  }
  applyDefaultMatcherMode(sample.params, data + "ParametrosStereo.xml");
  setenv("STEREO_CAMERA_0", (dir + "/rec/left_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_1", (dir + "/rec/right_%04d.png").c_str(), 1);
  setenv("STEREO_CAMERA_LOOP", "1", 1);
  return true;
}

void ratebenchTurn(benchmark::State& state, const Sample& sample, StereoRig& rig) {
  for (auto _ : state) {
    StereoFrame frame;
    if (!passed(rig.acquire(sample.calibration, frame))) {
      state.SkipWithError("la muestra no dio imagen");
      break;
    }
    cv::Mat disp;
    cv::Mat disp8;
    createSgbm(sample.params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
    toDisplay(disp, disp8);
    benchmark::DoNotOptimize(disp8.data);
  }
}

// sgbmtune's loop body without the windows, in its order.
void sgbmtuneTurn(benchmark::State& state, const Sample& sample, StereoRig& rig) {
  const cv::Size imageSize = sample.calibration.map_l1.size();
  const std::vector<MatcherSlider> sliders = matcherSliders(imageSize, sample.params);
  const std::vector<int> positions = positionsOf(sliders, sample.params);
  const StereoParams shown = paramsAt(sliders, positions);
  TurnRate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double framesPerSecond = rate.tick(start);
    // The sliders' settings with the file's mode, as the tool matches them.
    StereoParams sliderParams = paramsAt(sliders, positions);
    sliderParams.mode = sample.params.mode;
    benchmark::DoNotOptimize(sameParams(sliderParams, shown));
    // The tool checks only after a change; here the check runs in every turn, to count it fully.
    const std::string refusal = tuningRefusal(sliderParams, imageSize);
    benchmark::DoNotOptimize(refusal.data());
    TuningTurn turn;
    if (!runTuningTurn(rig, sample.calibration, sliderParams, turn)) {
      state.SkipWithError("la muestra no dio imagen");
      break;
    }
    const double turnMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string status = mapStatus(turnMs, framesPerSecond, turn.validShare, "");
    benchmark::DoNotOptimize(status.data());
  }
}

// Only what sgbmtune's turn adds to ratebench's, on a map computed once: a difference too small
// for the two whole turns to show through the matcher's own spread.
void sgbmtuneAddition(benchmark::State& state, const Sample& sample, const cv::Mat& disp) {
  const cv::Size imageSize = sample.calibration.map_l1.size();
  const std::vector<MatcherSlider> sliders = matcherSliders(imageSize, sample.params);
  const std::vector<int> positions = positionsOf(sliders, sample.params);
  const StereoParams shown = paramsAt(sliders, positions);
  TurnRate rate;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double framesPerSecond = rate.tick(start);
    const StereoParams sliderParams = paramsAt(sliders, positions);
    benchmark::DoNotOptimize(sameParams(sliderParams, shown));
    const std::string refusal = tuningRefusal(sliderParams, imageSize);
    benchmark::DoNotOptimize(refusal.data());
    const double share = validDisparityShare(disp, sliderParams.minDisparity);
    const double turnMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string status = mapStatus(turnMs, framesPerSecond, share, "");
    benchmark::DoNotOptimize(status.data());
  }
}

// One frame for the export entries, computed once.
struct ExportedFrame {
  cv::Mat disp;
  cv::Mat left;
};

void exportWhole(benchmark::State& state, const Sample& sample, const ExportedFrame& frame) {
  const fs::path folder =
      fs::temp_directory_path() / ("export_benchmark_" + std::to_string(getpid()));
  fs::create_directories(folder);
  long long bytes = 0;
  for (auto _ : state) {
    const ExportResult result = exportFrame(folder.string(), frame.disp, sample.params.minDisparity,
                                            sample.calibration.Q, frame.left);
    state.PauseTiming();
    if (!result.written) {
      state.SkipWithError(result.message.c_str());
      break;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      bytes += static_cast<long long>(entry.file_size());
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
  state.counters["MB"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
}

// The benchmark's own arguments taken out of argv: --sample DIR; the rest, after the default
// flags, go to Google Benchmark.
struct BenchmarkArguments {
  std::string sampleDir;
  std::vector<char*> forBenchmark;
};

BenchmarkArguments splitArguments(int argc, char** argv) {
  BenchmarkArguments arguments;
  arguments.forBenchmark = {argv[0]};
  for (const char* flag : kDefaultBenchmarkFlags) {
    arguments.forBenchmark.push_back(const_cast<char*>(flag));
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sample" && i + 1 < argc) {
      arguments.sampleDir = argv[++i];
    } else {
      arguments.forBenchmark.push_back(argv[i]);
    }
  }
  return arguments;
}

// The turns of ratebench and sgbmtune, whole, and what sgbmtune's turn adds to ratebench's.
void registerTurns(const Sample& sample, StereoRig& rig, const cv::Mat& firstDisp) {
  benchmark::RegisterBenchmark("turno/ratebench", ratebenchTurn, std::cref(sample), std::ref(rig))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("turno/sgbmtune", sgbmtuneTurn, std::cref(sample), std::ref(rig))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("turno/sgbmtune_anadido", sgbmtuneAddition, std::cref(sample),
                               std::cref(firstDisp))
      ->Unit(benchmark::kMicrosecond);
}

// The whole export of one frame and each of its stages alone. The frame and its points must
// outlive the benchmarks' run.
void registerExport(const Sample& sample, const ExportedFrame& frame, const FramePoints& points) {
  benchmark::RegisterBenchmark("exportacion", exportWhole, std::cref(sample), std::cref(frame))
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  benchmark::RegisterBenchmark("exportacion/puntos", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          framePoints(frame.disp, sample.params.minDisparity, sample.calibration.Q).xyz.data);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exportacion/ply", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(encodePointCloudPly(points, frame.left).size());
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exportacion/png_profundidad", [&](benchmark::State& state) {
    std::vector<uchar> encoded;
    for (auto _ : state) {
      cv::imencode(".png", depthImage(points), encoded);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("exportacion/png_izquierda", [&](benchmark::State& state) {
    std::vector<uchar> encoded;
    for (auto _ : state) {
      cv::imencode(".png", frame.left, encoded);
    }
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  BenchmarkArguments arguments = splitArguments(argc, argv);
  if (arguments.sampleDir.empty()) {
    std::cout << "ERROR: falta --sample DIR (una carpeta escrita por scenegen, p. ej. "
                 "build/bin/scenegen --out build/sample)"
              << std::endl;
    return code(ExitStatus::kUsage);
  }
  Sample sample;
  if (!loadSample(arguments.sampleDir, sample)) {
    return code(ExitStatus::kFailed);
  }
  StereoRig rig;
  TuningTurn first;
  if (!openRig(rig, 0, 1) || !runTuningTurn(rig, sample.calibration, sample.params, first)) {
    return code(ExitStatus::kFailed);
  }
  const ExportedFrame frame{first.disp, first.frame.frameIzdaRect};
  const FramePoints points =
      framePoints(frame.disp, sample.params.minDisparity, sample.calibration.Q);
  registerTurns(sample, rig, first.disp);
  registerExport(sample, frame, points);

  int benchmarkArgc = static_cast<int>(arguments.forBenchmark.size());
  arguments.forBenchmark.push_back(nullptr);
  benchmark::Initialize(&benchmarkArgc, arguments.forBenchmark.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.release();
  return code(ExitStatus::kDone);
}
