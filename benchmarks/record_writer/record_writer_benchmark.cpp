// The writing side of stereorecord alone, fed as cameras would feed it: pairs of a rendered scene
// already in memory (reading a camera costs next to nothing, unlike decoding a replay), offered
// at a fixed rate to the writer stereorecord uses, into a fresh folder. Prints the pairs written
// and dropped, the time, the largest queue and the processor time, for a few writer counts.
//
//   record_writer_benchmark SCENE_DIR [PAIRS] [RATE]     (scenegen --out SCENE_DIR; 150; 15)

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "stereorecord/pair_writer.hpp"
#include "stereorecord/recording_folder.hpp"

namespace stereo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<TimedPair> loadScene(const std::string& scene) {
  std::vector<TimedPair> pairs;
  for (int frame = 0;; ++frame) {
    char name[64];
    std::snprintf(name, sizeof(name), "/rec/left_%04d.png", frame);
    if (!fs::exists(scene + name)) {
      return pairs;
    }
    TimedPair pair;
    pair.left = cv::imread(scene + name);
    std::snprintf(name, sizeof(name), "/rec/right_%04d.png", frame);
    pair.right = cv::imread(scene + name);
    if (pair.left.empty() || pair.right.empty()) {
      return pairs;
    }
    pairs.push_back(pair);
  }
}

void run(const std::vector<TimedPair>& scene, int pairs, double rate, int writers) {
  const fs::path folder =
      fs::temp_directory_path() / ("record_writer_benchmark_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  RecordingStart start;
  start.framesText = kFramesHeader;
  std::string setAside;  // nothing to set aside in a new folder
  if (const std::string problem = prepareRecordingFolder(folder.string(), start, setAside);
      !problem.empty()) {
    std::cout << problem << std::endl;
    std::exit(1);
  }
  const double processorBefore = processorSeconds();
  const Clock::time_point begin = Clock::now();
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(rate > 0 ? 1.0 / rate : 0.0));
  {
    PairWriter writer(folder.string(), start, 16, writers);
    for (int i = 0; i < pairs; ++i) {
      std::this_thread::sleep_until(begin + i * period);
      const TimedPair& source = scene[i % scene.size()];
      // As stereorecord does: the queued pair owns a copy of what was grabbed.
      writer.offer({source.left.clone(), source.right.clone(), 0, 0}, rate <= 0);
    }
    const WritingSummary summary = writer.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf(
        "escritores %d, %s: %d pares escritos, %d perdidos, %.2f s, %.2f pares/s, cola maxima "
        "%d de 16, CPU %.2f s (%.1f ms por par)%s%s\n",
        writers,
        rate > 0 ? ("a " + std::to_string(static_cast<int>(rate)) + " pares/s").c_str()
                 : "lo mas rapido posible",
        summary.written, summary.dropped, seconds, summary.written / seconds, summary.largestQueue,
        processorSeconds() - processorBefore, 1000 * (processorSeconds() - processorBefore) / pairs,
        summary.failure.empty() ? "" : "; ", summary.failure.c_str());
  }
  fs::remove_all(folder);
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "Uso: record_writer_benchmark CARPETA_DE_SCENEGEN [PARES] [PARES_POR_SEGUNDO]"
              << std::endl;
    return 2;
  }
  const std::vector<TimedPair> scene = loadScene(argv[1]);
  if (scene.empty()) {
    std::cout << "ERROR: no hay pares en " << argv[1] << "/rec" << std::endl;
    return 1;
  }
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 150;
  const double rate = argc > 3 ? std::atof(argv[3]) : 15.0;
  std::printf(
      "carga: %.2f; %zu pares distintos de %dx%d\n",
      [] {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : -1.0;
      }(),
      scene.size(), scene[0].left.cols, scene[0].left.rows);
  for (const int writers : {4, 2, 1}) {
    run(scene, pairs, rate, writers);
  }
  run(scene, pairs, 0, 4);
  return 0;
}
