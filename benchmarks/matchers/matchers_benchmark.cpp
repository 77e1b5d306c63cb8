// matchers_benchmark: the stereo matchers OpenCV offers, scored against true disparities.
//
// For each truth set and each matcher: the bad-pixel rates at 1 and 2 px among the pixels with a
// truth and an estimate, the rate at 2 px with the pixels left without an estimate counted as bad
// (over all those with a truth), the density (pixels with an estimate among those with a truth)
// and the milliseconds one pair takes on 1, 2 and all of OpenCV's threads, each the median of
// --runs computes on the same pair after one that is not counted. The settings are those the
// programs ship with (Data/ParametrosStereo.xml), with a disparity range that covers the set's
// truth; "CENSUS" is the census matcher (census_matcher.hpp) with them. Each matcher is made anew
// for every pair, but those "guardado", made once and kept across the runs as the programs keep
// theirs. Last, for the four Middlebury scenes, each matcher's median of the rate at 2 px with the
// missing as bad, and the lighting pair's (PianoL) density and rate at 2 px among the matched.
// Speed is reported, never judged here.
//
// Truth sets:
//   escena      scenegen's still scene, the plate at 800 mm (rendered into a temporary folder by
//               the scenegen beside this program), 640x480
//   aloe        opencv-doc's aloeL.jpg / aloeR.jpg with aloeGT.png (8-bit, whole pixels), 1282x1110
//   motocicleta python3-skimage's motorcycle_left/right.png with motorcycle_disp.npz, 741x500
//   Adirondack, Motorcycle, Piano, PianoL (Middlebury 2014, quarter size, truth over the pixels
//               the right camera sees too) and playground (ETH3D): the real scenes of --real
//               (tests/data/real, SOURCE.md there)
// A set whose files are missing is named with the package that brings them, and left out.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "sample_params.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/cli/rig_report.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "census_sgm/census_sgm.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/matching/whole_frame_matching.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

constexpr int kMissingDataStatus = 3;
const std::string kOpencvData = "/usr/share/doc/opencv-doc/examples/data/";
const std::string kSkimageData = "/usr/lib/python3/dist-packages/skimage/data/";
// The WLS filter's usual settings: smoothness weight and how strongly edges of the image stop it.
constexpr double kWlsLambda = 8000.0;
constexpr double kWlsSigma = 1.5;

struct TruthSet {
  std::string name;
  cv::Mat left;  // rectified, 8-bit BGR
  cv::Mat right;
  cv::Mat truth;  // CV_32F px, NaN unknown
  int numDisparity = 0;
};

struct Matcher {
  std::string name;
  // The CV_16S map (16 x disparity) of a pair with these settings.
  std::function<cv::Mat(const StereoParams&, const cv::Mat&, const cv::Mat&)> match;
};

cv::Mat sgbmIn(int mode, const StereoParams& params, const cv::Mat& left, const cv::Mat& right) {
  StereoParams inMode = params;
  inMode.mode = mode;
  cv::Mat disp;
  createSgbmInMode(inMode)->compute(left, right, disp);
  return disp;
}

cv::Mat blockMatch(const StereoParams& params, const cv::Mat& left, const cv::Mat& right) {
  // StereoBM works on grey images with an odd block of 5 or more and a prefilter cap up to 63.
  const int block = std::max(5, params.SADWindowSize | 1);
  cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(16 * params.numDisparity, block);
  bm->setMinDisparity(params.minDisparity);
  bm->setPreFilterCap(std::clamp(params.preFilterCap, 1, 63));
  bm->setUniquenessRatio(params.uniquenessRatio);
  bm->setSpeckleWindowSize(params.speckleWindow);
  bm->setSpeckleRange(params.speckleRange);
  bm->setDisp12MaxDiff(params.disp12MaxDiff);
  cv::Mat leftGrey;
  cv::Mat rightGrey;
  cv::cvtColor(left, leftGrey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(right, rightGrey, cv::COLOR_BGR2GRAY);
  cv::Mat disp;
  bm->compute(leftGrey, rightGrey, disp);
  return disp;
}

cv::Mat sgbmWithWls(const StereoParams& params, const cv::Mat& left, const cv::Mat& right) {
  StereoParams inMode = params;
  inMode.mode = cv::StereoSGBM::MODE_SGBM_3WAY;
  cv::Ptr<cv::StereoSGBM> leftMatcher = createSgbmInMode(inMode);
  cv::Ptr<cv::StereoMatcher> rightMatcher = cv::ximgproc::createRightMatcher(leftMatcher);
  cv::Ptr<cv::ximgproc::DisparityWLSFilter> wls =
      cv::ximgproc::createDisparityWLSFilter(leftMatcher);
  wls->setLambda(kWlsLambda);
  wls->setSigmaColor(kWlsSigma);
  cv::Mat leftDisp;
  cv::Mat rightDisp;
  leftMatcher->compute(left, right, leftDisp);
  rightMatcher->compute(right, left, rightDisp);
  cv::Mat filtered;
  wls->filter(leftDisp, left, filtered, rightDisp);
  return filtered;
}

// The whole frame as matchWholeFrame matches it: in bands across the cores (HH, SGBM, CENSUS), or
// halved. One WindowMatcher per row of the table, kept across its runs as a program keeps it.
Matcher wholeFrame(const std::string& name, int mode, WholeFrameScale scale) {
  auto matcher = std::make_shared<WindowMatcher>();
  return {name, [=](const StereoParams& p, const cv::Mat& l, const cv::Mat& r) {
            StereoParams inMode = p;
            inMode.mode = mode;
            cv::Mat disp;
            matchWholeFrame(l, r, inMode, *matcher, disp, scale);
            return disp;
          }};
}

// A matcher made once and kept across the runs while the range stays (the only setting that
// changes between the sets here), as a program keeps its matcher from turn to turn.
Matcher kept(const std::string& name, int mode) {
  struct Made {
    cv::Ptr<cv::StereoSGBM> matcher;
    int numDisparity = 0;
  };
  auto made = std::make_shared<Made>();
  return {name, [=](const StereoParams& p, const cv::Mat& l, const cv::Mat& r) {
            if (!made->matcher || made->numDisparity != p.numDisparity) {
              StereoParams inMode = p;
              inMode.mode = mode;
              made->matcher = createSgbmInMode(inMode);
              made->numDisparity = p.numDisparity;
            }
            cv::Mat disp;
            made->matcher->compute(l, r, disp);
            return disp;
          }};
}

// The census matcher's own core alone (census_sgm.hpp), kept across the runs, on the grey pair with
// the settings the census matcher would give it, without the matcher's passes after it.
Matcher censusCore(const std::string& name) {
  auto core = std::make_shared<CensusSgm>();
  return {name, [=](const StereoParams& p, const cv::Mat& l, const cv::Mat& r) {
            cv::Mat leftGrey;
            cv::Mat rightGrey;
            cv::cvtColor(l, leftGrey, cv::COLOR_BGR2GRAY);
            cv::cvtColor(r, rightGrey, cv::COLOR_BGR2GRAY);
            const CensusSgmSettings settings{p.minDisparity,
                                             16 * p.numDisparity,
                                             censusBlockSize(p.SADWindowSize),
                                             p.P1 / kCensusPenaltyDivisor,
                                             p.P2 / kCensusPenaltyDivisor,
                                             p.uniquenessRatio * kCensusUniquenessPercent / 100,
                                             p.disp12MaxDiff};
            cv::Mat disp;
            core->compute(leftGrey, rightGrey, settings, disp);
            return disp;
          }};
}

std::vector<Matcher> matchers() {
  return {
      {"SGBM HH",
       [](auto& p, auto& l, auto& r) { return sgbmIn(cv::StereoSGBM::MODE_HH, p, l, r); }},
      {"SGBM SGBM",
       [](auto& p, auto& l, auto& r) { return sgbmIn(cv::StereoSGBM::MODE_SGBM, p, l, r); }},
      {"SGBM 3WAY",
       [](auto& p, auto& l, auto& r) { return sgbmIn(cv::StereoSGBM::MODE_SGBM_3WAY, p, l, r); }},
      {"StereoBM", blockMatch},
      {"SGBM 3WAY + WLS", sgbmWithWls},
      {"CENSUS", [](auto& p, auto& l, auto& r) { return sgbmIn(kCensusMode, p, l, r); }},
      kept("HH guardado", cv::StereoSGBM::MODE_HH),
      kept("CENSUS guardado", kCensusMode),
      censusCore("nucleo censo"),
      wholeFrame("HH en bandas", cv::StereoSGBM::MODE_HH, WholeFrameScale::kFull),
      wholeFrame("SGBM en bandas", cv::StereoSGBM::MODE_SGBM, WholeFrameScale::kFull),
      wholeFrame("CENSUS en bandas", kCensusMode, WholeFrameScale::kFull),
      wholeFrame("SGBM bandas 1/2", cv::StereoSGBM::MODE_SGBM, WholeFrameScale::kHalf),
      wholeFrame("3WAY 1/2", cv::StereoSGBM::MODE_SGBM_3WAY, WholeFrameScale::kHalf),
  };
}

// The range in steps of 16 that covers the truth's largest disparity.
int coveringRange(const cv::Mat& truth) {
  double highest = 0.0;
  cv::minMaxLoc(truth, nullptr, &highest, nullptr, nullptr, truth == truth);
  return static_cast<int>(highest) / 16 + 1;
}

bool readFileSet(const std::string& name, const std::string& leftPath, const std::string& rightPath,
                 const std::string& truthPath, const std::string& package,
                 std::vector<TruthSet>& sets) {
  for (const std::string& path : {leftPath, rightPath, truthPath}) {
    if (!fs::exists(path)) {
      std::cout << name << ": sin datos, falta " << path << " (paquete " << package << ")"
                << std::endl;
      return true;
    }
  }
  TruthSet set{name, cv::imread(leftPath), cv::imread(rightPath), cv::Mat(), 0};
  const TruthMap truth = readTruthDisparity(truthPath);
  if (set.left.empty() || set.right.empty() || !truth.error.empty() ||
      set.left.size() != set.right.size() || truth.disparity.size() != set.left.size()) {
    std::cout << "ERROR en " << name << ": no se pueden leer sus imagenes y su verdad del mismo "
              << "tamano (" << leftPath << ", " << rightPath << ", " << truthPath << ") "
              << truth.error << std::endl;
    return false;
  }
  set.truth = truth.disparity;
  set.numDisparity = coveringRange(set.truth);
  sets.push_back(set);
  return true;
}

const char* const kRealScenes[] = {"Adirondack", "Motorcycle", "Piano", "PianoL", "playground"};
constexpr int kMiddleburyScenes = 4;  // the first four

bool readRealScene(const std::string& folder, const std::string& name,
                   std::vector<TruthSet>& sets) {
  const std::string leftPath = folder + "/" + name + "/left.png";
  if (!fs::exists(leftPath)) {
    std::cout << name << ": sin datos, falta " << leftPath << std::endl;
    return true;
  }
  TruthSet set{name, cv::imread(leftPath), cv::imread(folder + "/" + name + "/right.png"),
               cv::Mat(), 0};
  const TruthMap truth = readSceneTruth(folder + "/" + name);
  if (set.left.empty() || set.right.empty() || !truth.error.empty() ||
      set.left.size() != set.right.size() || truth.disparity.size() != set.left.size()) {
    std::cout << "ERROR en " << name << ": no se pueden leer sus imagenes y su verdad del mismo "
              << "tamano en " << folder << "/" << name << " " << truth.error << std::endl;
    return false;
  }
  set.truth = truth.disparity;
  set.numDisparity = coveringRange(set.truth);
  sets.push_back(set);
  return true;
}

// scenegen's still scene, rendered into a temporary folder and replayed through the rig.
bool renderScene(const std::string& scenegen, std::vector<TruthSet>& sets) {
  const fs::path folder =
      fs::temp_directory_path() / ("matchers_benchmark_" + std::to_string(getpid()));
  const std::string command =
      "'" + scenegen + "' --out '" + folder.string() + "' --frames 1 --depth 800 > /dev/null";
  if (!fs::exists(scenegen) || std::system(command.c_str()) != 0) {
    std::cout << "escena: sin datos, no se pudo ejecutar " << scenegen << std::endl;
    fs::remove_all(folder);
    return true;
  }
  StereoCalibration calibration;
  const bool loaded =
      passed(loadCalibration(calibration, (folder / "Data/Calibracion.yml").string()));
  setenv(cameraVariableName(0).c_str(), (folder / "rec/left_%04d.png").c_str(), 1);
  setenv(cameraVariableName(1).c_str(), (folder / "rec/right_%04d.png").c_str(), 1);
  StereoFrame frame;
  StereoRig rig;
  const bool acquired = loaded && openRig(rig, 0, 1) && passed(rig.acquire(calibration, frame));
  rig.release();
  const TruthMap truth = readTruthDisparity((folder / "truth/disparity_0000.png").string());
  fs::remove_all(folder);
  if (!acquired || !truth.error.empty()) {
    std::cout << "ERROR en escena: la escena de scenegen no se pudo leer " << truth.error
              << std::endl;
    return false;
  }
  sets.push_back({"escena", frame.frameIzdaRect.clone(), frame.frameDchaRect.clone(),
                  truth.disparity, coveringRange(truth.disparity)});
  return true;
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The thread counts timed: 1, 2 and all of OpenCV's.
std::vector<int> threadCounts() {
  const int all = cv::getNumThreads();
  std::vector<int> counts{1};
  if (all >= 2) {
    counts.push_back(2);
  }
  if (all > 2) {
    counts.push_back(all);
  }
  return counts;
}

void printRow(const std::string& set, const std::string& matcher, const TruthScore& score,
              const std::vector<double>& ms) {
  char line[200];
  int at = std::snprintf(line, sizeof line, "%-17s %-16s %8.1f %8.1f %8.1f %8.1f", set.c_str(),
                         matcher.c_str(), 100.0 * score.bad1Rate(), 100.0 * score.bad2Rate(),
                         100.0 * score.bad2AllRate(), 100.0 * score.density());
  for (const double each : ms) {
    at += std::snprintf(line + at, sizeof line - at, " %7.0f", each);
  }
  std::cout << line << std::endl;
}

// The median of runs timed computes after one that is not, on each thread count.
std::vector<double> timePair(const Matcher& matcher, const StereoParams& params,
                             const TruthSet& set, int runs) {
  const int all = cv::getNumThreads();
  std::vector<double> medians;
  for (const int threads : threadCounts()) {
    cv::setNumThreads(threads);
    matcher.match(params, set.left, set.right);
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      matcher.match(params, set.left, set.right);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    medians.push_back(medianOf(ms));
  }
  cv::setNumThreads(all);
  return medians;
}

struct SceneFigures {
  std::vector<double> bad2All;  // one per Middlebury scene, in kRealScenes' order
  TruthScore lighting;          // PianoL
};

void printSummary(const std::vector<Matcher>& all, const std::vector<SceneFigures>& figures) {
  std::cout << "\nMiddlebury (" << kMiddleburyScenes
            << " escenas): mediana de mal>2px con las sin disparidad como malas; PianoL "
            << "(otra luz): densidad y mal>2px entre las emparejadas" << std::endl;
  for (std::size_t m = 0; m < all.size(); ++m) {
    if (figures[m].bad2All.size() != kMiddleburyScenes) {
      continue;
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "%-16s mediana %5.1f %%   PianoL densidad %5.1f %%, mal>2px %5.1f %%",
                  all[m].name.c_str(), 100.0 * medianOf(figures[m].bad2All),
                  100.0 * figures[m].lighting.density(), 100.0 * figures[m].lighting.bad2Rate());
    std::cout << line << std::endl;
  }
}

bool readSets(const std::string& scenegen, const std::string& real, std::vector<TruthSet>& sets) {
  if (!renderScene(scenegen, sets) ||
      !readFileSet("aloe", kOpencvData + "aloeL.jpg", kOpencvData + "aloeR.jpg",
                   kOpencvData + "aloeGT.png", "opencv-doc", sets) ||
      !readFileSet("motocicleta", kSkimageData + "motorcycle_left.png",
                   kSkimageData + "motorcycle_right.png", kSkimageData + "motorcycle_disp.npz",
                   "python3-skimage", sets)) {
    return false;
  }
  for (const char* name : kRealScenes) {
    if (!readRealScene(real, name, sets)) {
      return false;
    }
  }
  return true;
}

void printHeader(int runs) {
  std::cout << "Ajustes de " << sampleStereoParamsPath() << ", numDisparity segun la verdad; "
            << "mediana de " << runs << " pasadas tras una sin contar; ms/par con";
  for (const int threads : threadCounts()) {
    std::cout << " " << threads;
  }
  std::cout << " hilos de OpenCV" << std::endl;
  std::cout << "conjunto          emparejador      mal>1px% mal>2px% mal>2px%  densid%   ms/par "
               "(todas las sin disparidad malas en la tercera)"
            << std::endl;
}

int runBenchmark(int runs, const std::string& scenegen, const std::string& real) {
  StereoParams base;
  std::vector<TruthSet> sets;
  if (!loadStereoParams(base, sampleStereoParamsPath()) || !readSets(scenegen, real, sets)) {
    return kMissingDataStatus;
  }
  printHeader(runs);
  const std::vector<Matcher> all = matchers();
  std::vector<SceneFigures> figures(all.size());
  for (const TruthSet& set : sets) {
    StereoParams params = base;
    params.numDisparity = set.numDisparity;
    const auto middleburyEnd = std::begin(kRealScenes) + kMiddleburyScenes;
    const bool middlebury =
        std::find(std::begin(kRealScenes), middleburyEnd, set.name) != middleburyEnd;
    for (std::size_t m = 0; m < all.size(); ++m) {
      const cv::Mat disp = all[m].match(params, set.left, set.right);
      const TruthScore score = scoreDisparity(disp, params.minDisparity, set.truth);
      printRow(set.name + " (" + std::to_string(16 * set.numDisparity) + ")", all[m].name, score,
               timePair(all[m], params, set, runs));
      if (middlebury) {
        figures[m].bad2All.push_back(score.bad2AllRate());
      }
      if (set.name == "PianoL") {
        figures[m].lighting = score;
      }
    }
  }
  printSummary(all, figures);
  return 0;
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  quietOpenCvLog();
  try {
    CLI::App app{
        "matchers_benchmark: puntua los emparejadores de OpenCV contra disparidades verdaderas "
        "(pixeles malos a 1 y 2 px, densidad, ms por par)",
        "matchers_benchmark"};
    describeCommandLine(app,
                        "Conjuntos: la escena quieta de scenegen (placa a 800 mm), aloe de "
                        "opencv-doc, la motocicleta de python3-skimage y las escenas reales de "
                        "--real (Middlebury 2014 y ETH3D).\n"
                        "Estados de salida: 0 hecho, 2 linea de ordenes invalida, 3 un conjunto "
                        "ilegible, 1 fallo inesperado");
    int runs = 5;
    app.add_option("--runs", runs, "pasadas por emparejador y conjunto; se da la mediana")
        ->check(wholeNumberBetween(1, 1000))
        ->capture_default_str();
    std::string scenegen = (fs::path(argv[0]).parent_path() / "scenegen").string();
    app.add_option("--scenegen", scenegen, "el scenegen que pinta la escena")
        ->type_name("FICHERO")
        ->capture_default_str();
    std::string real = REAL_SCENES_DIR;
    app.add_option("--real", real, "la carpeta de las escenas reales con verdad")
        ->type_name("CARPETA")
        ->capture_default_str();
    if (const auto status = parseCommandLine(app, argc, argv)) {
      return *status;
    }
    return runBenchmark(runs, scenegen, real);
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
