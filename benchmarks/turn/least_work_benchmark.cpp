// least_work_benchmark: the least CPU time a tracked objectdepth line needs, piece by piece, each
// piece timed alone on one thread; and the scene of scenegen made larger, for the big frames.
//
//   least_work_benchmark DATA LEFT RIGHT [REPETITIONS]
//   least_work_benchmark --scale FROM TO
//   least_work_benchmark --whole DATA LEFT RIGHT TRUTH [REPETITIONS]
//
// DATA is a scene's Data folder (Calibracion.yml, ParametrosStereo.xml, ColorDetecta.xml); LEFT
// and RIGHT one pair of its recording as the cameras deliver it (the right one upside down), in
// any format the image reader takes. The object is found in the whole pair, as the first turn
// does; then each piece of a tracked turn after it is timed REPETITIONS times (51 by default,
// after 5 left out) with the thread's CPU clock, and its median printed:
//   lectura   the pair's files read and decoded: a JPEG decoded over the rows the windows'
//             rectification reads only (JpegImage, as objectdepth does), any other format whole
//             (cv::imread, as OpenCV's image reader does)
//   remapeo   the left image rectified over the tracking window and the matching window, the
//             right one over the matching window
//   mascara   the colour mask of the tracking window, cleaned, and its largest region
//   emparejo  the matching window matched in one band by a matcher kept across the repetitions
//             (the parameters file's mode, SGBM without the key, as objectdepth)
//   medida    the region's median point from the window's disparity
// and their sum, "minimo". OpenCV's pool is held at one thread, as objectdepth's tracked turns.
// Then, apart and not summed, what a line costs beyond the least: the whole-frame search of every
// 10th turn, the window matched in two bands (the process's CPU), and for a JPEG pair the rows
// decoded with 0, 8 and 32 rows more on each side (see timedApart).
//
// --whole times the whole rectified pair's disparity (wall time, median of REPETITIONS, 11 by
// default, after one left out) in each way matchWholeFrame offers and OpenCV's matcher in one
// piece, with the parameters file's disparities, and scores each against TRUTH (scenegen's
// truth/disparity_NNNN.png of the pair): bad pixels off by more than 1 and 2 px among those
// matched, and the density. The bands use the cores the process may run on (taskset).
//
// --scale writes to TO the scene of FROM (scenegen's layout: Data/ and rec/) at 1280x720 per
// eye: the rows 60..419 of each raw image (a 16:9 band) doubled in both directions, the
// rectification maps and Q made for them (the same rectified image, twice as large, of the same
// scene), the matcher and colour files as they are.

#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "objectdepth/object_turn.hpp"
#include "stereo/base/turn_memory.hpp"
#include "stereo/calib/window_rectification.hpp"
#include "stereo/capture/jpeg_rows.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/disparity_truth.hpp"
#include "stereo/matching/whole_frame_matching.hpp"
#include "stereo/matching/window_matching.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/object_measurement.hpp"
#include "stereo/measure/object_region.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr int kWarmUp = 5;
constexpr int kObjectMinArea = 200;  // objectdepth's default --min-area
constexpr int kBandTop = 60;         // --scale: the first raw row of the 16:9 band
constexpr int kScale = 2;

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The median CPU time of piece over repetitions, after the warm-up.
double medianMs(int repetitions, const std::function<void()>& piece) {
  for (int k = 0; k < kWarmUp; ++k) {
    piece();
  }
  std::vector<double> times;
  for (int k = 0; k < repetitions; ++k) {
    const double start = threadCpuMs();
    piece();
    times.push_back(threadCpuMs() - start);
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

bool isJpeg(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
  return extension == ".jpg" || extension == ".jpeg";
}

struct Scene {
  StereoCalibration calibration;
  StereoParams params;
  ColorFilter filter;
};

bool loadScene(const std::string& data, Scene& scene) {
  if (!passed(loadCalibration(scene.calibration, data + "/Calibracion.yml")) ||
      !passed(loadColorFilter(scene.filter, data + "/ColorDetecta.xml")) ||
      !loadStereoParams(scene.params, data + "/ParametrosStereo.xml")) {
    return false;
  }
  applyDefaultMatcherMode(scene.params, data + "/ParametrosStereo.xml");
  return true;
}

// The windows of a tracked turn after the first: where the object is tracked and matched.
struct Windows {
  ObjectRegion region;
  cv::Rect tracking;
  cv::Rect matching;
};

double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The median CPU time of the whole process over repetitions of piece (for pieces that run on
// workers as well), after the warm-up.
double processMedianMs(int repetitions, const std::function<void()>& piece) {
  for (int k = 0; k < kWarmUp; ++k) {
    piece();
  }
  std::vector<double> times;
  for (int k = 0; k < repetitions; ++k) {
    const double start = processCpuMs();
    piece();
    times.push_back(processCpuMs() - start);
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// What a tracked line costs beyond the least, each timed alone and printed after it (not summed
// into it): the whole-frame search of every kDefaultSearchEvery-th turn (the left image read and
// decoded whole, rectified whole, masked and its largest region), with its share per line; the
// window matched in two bands (the process's CPU: the rows of the overlaps matched twice and the
// hand-over to the worker); and for a JPEG pair the rows decoded with 8 and 32 rows more on each
// side of those read (what the pair feed decodes ahead around the rows it predicts).
void timedApart(const Scene& scene, const StereoFrame& frame, const Windows& w,
                const std::string& leftPath, const std::string& rightPath, int repetitions) {
  const StereoCalibration& c = scene.calibration;
  const cv::Rect all(cv::Point(0, 0), c.map_l1.size());
  const bool jpeg = isJpeg(leftPath);
  const cv::Mat element = makeElement();
  const double search = medianMs(repetitions, [&] {
    cv::Mat raw;
    if (jpeg) {
      JpegImage left(fileBytes(leftPath), frame.frameIzda.size(), false);
      raw = left.whole();
    } else {
      raw = cv::imread(leftPath, cv::IMREAD_UNCHANGED);
    }
    cv::Mat rectified;
    rectifyWindow(raw, c.map_l1, c.map_l2, all, rectified);
    cv::Mat m = thresholdColor(rectified, scene.filter);
    cleanMask(m, element);
    findLargestRegion(m, kObjectMinArea);
  });
  std::cout << "Aparte, fuera del minimo:" << std::endl;
  std::cout << "  busqueda  " << std::setw(8) << search << " ms, cada " << kDefaultSearchEvery
            << " turnos: " << search / kDefaultSearchEvery << " ms por linea" << std::endl;
  cv::Mat left, right, disparity;
  rectifyWindow(frame.frameIzda, c.map_l1, c.map_l2, w.matching, left);
  rectifyWindow(frame.frameDcha, c.map_r1, c.map_r2, w.matching, right);
  const WindowRows rowsOf = [&](const cv::Range& rows) {
    return std::make_pair(left.rowRange(rows), right.rowRange(rows));
  };
  WindowMatcher one(1), two(2);
  const double oneBand = processMedianMs(
      repetitions, [&] { one.match(rowsOf, w.matching.height, scene.params, disparity, 1); });
  const double twoBands = processMedianMs(
      repetitions, [&] { two.match(rowsOf, w.matching.height, scene.params, disparity, 2); });
  std::cout << "  emparejo en 2 bandas " << twoBands << " ms de CPU del proceso frente a "
            << oneBand << " en una: " << twoBands - oneBand << " ms mas" << std::endl;
  if (!jpeg) {
    return;
  }
  const int rawRows = frame.frameIzda.rows;
  const cv::Range leftRows = rawRowsRead(c.map_l1, c.map_l2, w.tracking | w.matching, rawRows);
  const cv::Range rightRows = rawRowsRead(c.map_r1, c.map_r2, w.matching, rawRows);
  const std::vector<unsigned char> leftBytes = fileBytes(leftPath);
  const std::vector<unsigned char> rightBytes = fileBytes(rightPath);
  for (int margin : {0, 8, 32}) {
    const double ms = medianMs(repetitions, [&] {
      JpegImage l(leftBytes, frame.frameIzda.size(), false);
      JpegImage r(rightBytes, frame.frameDcha.size(), true);
      l.rows(cv::Range(leftRows.start - margin, leftRows.end + margin));
      r.rows(cv::Range(rightRows.start - margin, rightRows.end + margin));
    });
    std::cout << "  JPEG con " << margin << " filas mas a cada lado: " << ms << " ms" << std::endl;
  }
}

int leastWork(const std::string& data, const std::string& leftPath, const std::string& rightPath,
              int repetitions) {
  Scene scene;
  if (!loadScene(data, scene)) {
    return 1;
  }
  const StereoCalibration& c = scene.calibration;
  StereoFrame frame;
  frame.frameIzda = cv::imread(leftPath, cv::IMREAD_UNCHANGED);
  frame.frameDcha = cv::imread(rightPath, cv::IMREAD_UNCHANGED);
  if (frame.frameIzda.empty() || frame.frameDcha.empty()) {
    std::cout << "ERROR: no se pueden leer " << leftPath << " y " << rightPath << std::endl;
    return 1;
  }
  cv::flip(frame.frameDcha, frame.frameDcha, -1);
  const cv::Size size = c.map_l1.size();
  PairParts whole(frame, c);
  whole.rectifyWhole();
  cv::Mat mask = thresholdColor(whole.left(cv::Rect(cv::Point(0, 0), size)), scene.filter);
  cleanMask(mask, makeElement());
  const std::optional<ObjectRegion> found = findLargestRegion(mask, kObjectMinArea);
  if (!found) {
    std::cout << "ERROR: el objeto no aparece en " << leftPath << std::endl;
    return 1;
  }
  Windows w{*found, trackingWindow(found->box, size),
            matchableWindow(matchingWindow(found->box, size, scene.params), size, scene.params)};
  const cv::Rect leftWindow = w.tracking | w.matching;
  const int rawRows = frame.frameIzda.rows;
  const cv::Range leftRows = rawRowsRead(c.map_l1, c.map_l2, leftWindow, rawRows);
  const cv::Range rightRows = rawRowsRead(c.map_r1, c.map_r2, w.matching, rawRows);
  const bool jpeg = isJpeg(leftPath);

  std::cout << "Par: " << leftPath << ", " << size.width << "x" << size.height << "; objeto "
            << w.region.area << " px (" << std::setprecision(3)
            << 100.0 * w.region.area / size.area() << " %), ventana de seguimiento "
            << w.tracking.width << "x" << w.tracking.height << ", ventana emparejada "
            << w.matching.width << "x" << w.matching.height << "; filas leidas " << leftRows.size()
            << " y " << rightRows.size() << " de " << rawRows << std::endl;
  struct Piece {
    const char* name;
    double ms;
  };
  std::vector<Piece> pieces;
  pieces.push_back({"lectura", medianMs(repetitions, [&] {
                      if (jpeg) {
                        JpegImage left(fileBytes(leftPath), frame.frameIzda.size(), false);
                        JpegImage right(fileBytes(rightPath), frame.frameDcha.size(), true);
                        left.rows(leftRows);
                        right.rows(rightRows);
                      } else {
                        cv::Mat left = cv::imread(leftPath, cv::IMREAD_UNCHANGED);
                        cv::Mat right = cv::imread(rightPath, cv::IMREAD_UNCHANGED);
                      }
                    })});
  cv::Mat left, right, tracked;
  pieces.push_back({"remapeo", medianMs(repetitions, [&] {
                      rectifyWindow(frame.frameIzda, c.map_l1, c.map_l2, leftWindow, left);
                      rectifyWindow(frame.frameDcha, c.map_r1, c.map_r2, w.matching, right);
                    })});
  rectifyWindow(frame.frameIzda, c.map_l1, c.map_l2, w.tracking, tracked);
  const cv::Mat element = makeElement();
  pieces.push_back({"mascara", medianMs(repetitions, [&] {
                      cv::Mat m = thresholdColor(tracked, scene.filter);
                      cleanMask(m, element);
                      findLargestRegion(m, kObjectMinArea, w.tracking.tl());
                    })});
  cv::Mat leftMatched, rightMatched, disparity;
  rectifyWindow(frame.frameIzda, c.map_l1, c.map_l2, w.matching, leftMatched);
  rectifyWindow(frame.frameDcha, c.map_r1, c.map_r2, w.matching, rightMatched);
  WindowMatcher matcher(1);
  pieces.push_back({"emparejo", medianMs(repetitions, [&] {
                      matcher.match(
                          [&](const cv::Range& rows) {
                            return std::make_pair(leftMatched.rowRange(rows),
                                                  rightMatched.rowRange(rows));
                          },
                          w.matching.height, scene.params, disparity, 1);
                    })});
  pieces.push_back({"medida", medianMs(repetitions, [&] {
                      ObjectMeasurement m = measureRegion(w.region, disparity, w.matching, c.Q,
                                                          scene.params.minDisparity);
                      (void)m;
                    })});
  double least = 0;
  std::cout << std::fixed << std::setprecision(2);
  for (const Piece& piece : pieces) {
    std::cout << "  " << std::left << std::setw(10) << piece.name << std::right << std::setw(8)
              << piece.ms << " ms" << std::endl;
    least += piece.ms;
  }
  std::cout << "minimo " << least << " ms" << std::endl;
  timedApart(scene, frame, w, leftPath, rightPath, repetitions);
  return 0;
}

// --- --whole ---------------------------------------------------------------------------------

double wallMedianMs(int repetitions, const std::function<void()>& piece) {
  piece();
  std::vector<double> times;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = std::chrono::steady_clock::now();
    piece();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

int wholeFrame(const std::string& data, const std::string& leftPath, const std::string& rightPath,
               const std::string& truthPath, int repetitions) {
  Scene scene;
  if (!loadScene(data, scene)) {
    return 1;
  }
  const TruthMap truth = readTruthDisparity(truthPath);
  if (!truth.error.empty()) {
    std::cout << truth.error << std::endl;
    return 1;
  }
  StereoFrame frame;
  frame.frameIzda = cv::imread(leftPath, cv::IMREAD_COLOR);
  frame.frameDcha = cv::imread(rightPath, cv::IMREAD_COLOR);
  if (frame.frameIzda.empty() || frame.frameDcha.empty()) {
    std::cout << "ERROR: no se pueden leer " << leftPath << " y " << rightPath << std::endl;
    return 1;
  }
  cv::flip(frame.frameDcha, frame.frameDcha, -1);
  PairParts parts(frame, scene.calibration);
  parts.rectifyWhole();
  const cv::Rect all(cv::Point(0, 0), parts.size());
  const cv::Mat left = parts.left(all);
  const cv::Mat right = parts.right(all);
  struct Way {
    const char* name;
    int mode;
    bool onePiece;
    WholeFrameScale scale;
  };
  const std::vector<Way> ways = {
      {"HH, una pieza", cv::StereoSGBM::MODE_HH, true, WholeFrameScale::kFull},
      {"HH en bandas", cv::StereoSGBM::MODE_HH, false, WholeFrameScale::kFull},
      {"SGBM, una pieza", cv::StereoSGBM::MODE_SGBM, true, WholeFrameScale::kFull},
      {"SGBM en bandas", cv::StereoSGBM::MODE_SGBM, false, WholeFrameScale::kFull},
      {"3WAY (hilos de OpenCV)", cv::StereoSGBM::MODE_SGBM_3WAY, false, WholeFrameScale::kFull},
      {"CENSUS en bandas", kCensusMode, false, WholeFrameScale::kFull},
      {"SGBM en bandas, mitad", cv::StereoSGBM::MODE_SGBM, false, WholeFrameScale::kHalf},
      {"3WAY, mitad", cv::StereoSGBM::MODE_SGBM_3WAY, false, WholeFrameScale::kHalf},
  };
  std::cout << "Imagen entera " << left.cols << "x" << left.rows << ", "
            << 16 * scene.params.numDisparity << " disparidades desde " << scene.params.minDisparity
            << ", " << usableCores() << " nucleos" << std::endl;
  std::cout << std::fixed << std::setprecision(1);
  for (const Way& way : ways) {
    StereoParams params = scene.params;
    params.mode = way.mode;
    WindowMatcher matcher;
    cv::Mat disparity;
    // 3WAY spreads over OpenCV's pool: as many threads as cores for it, one for the others.
    cv::setNumThreads(way.mode == cv::StereoSGBM::MODE_SGBM_3WAY ? usableCores() : 1);
    const double ms = wallMedianMs(repetitions, [&] {
      if (way.onePiece) {
        createSgbmInMode(params)->compute(left, right, disparity);
      } else {
        matchWholeFrame(left, right, params, matcher, disparity, way.scale);
      }
    });
    const TruthScore score = scoreDisparity(disparity, params.minDisparity, truth.disparity);
    std::cout << "  " << std::left << std::setw(24) << way.name << std::right << std::setw(8) << ms
              << " ms  " << describeScore(score) << std::endl;
  }
  return 0;
}

// --- --scale ---------------------------------------------------------------------------------

// A map pair of the rig (CV_16SC2 + CV_16UC1) for the larger image: its pixel (x, y) reads the
// larger raw image where the original map read the original raw image for (x, y) / kScale in the
// band, in the larger raw image's coordinates.
void scaledMaps(const cv::Mat& map1, const cv::Mat& map2, cv::Size size, cv::Mat& out1,
                cv::Mat& out2) {
  cv::Mat xy;
  cv::convertMaps(map1, map2, xy, cv::noArray(), CV_32FC2);
  cv::Mat larger(size, CV_32FC2);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const float sx = static_cast<float>(x) / kScale;
      const float sy = static_cast<float>(y) / kScale + kBandTop;
      const cv::Vec2f at = xy.at<cv::Vec2f>(std::min(xy.rows - 1, static_cast<int>(sy + 0.5f)),
                                            std::min(xy.cols - 1, static_cast<int>(sx + 0.5f)));
      larger.at<cv::Vec2f>(y, x) = cv::Vec2f(at[0] * kScale, (at[1] - kBandTop) * kScale);
    }
  }
  cv::convertMaps(larger, cv::noArray(), out1, out2, CV_16SC2);
}

cv::Mat scaledImage(const cv::Mat& raw, bool turned) {
  const int top = turned ? raw.rows - kBandTop - 360 : kBandTop;
  cv::Mat larger;
  cv::resize(raw.rowRange(top, top + 360), larger, cv::Size(), kScale, kScale, cv::INTER_LINEAR);
  return larger;
}

int scaleScene(const std::string& from, const std::string& to) {
  StereoCalibration c;
  if (!passed(loadCalibration(c, from + "/Data/Calibracion.yml"))) {
    return 1;
  }
  fs::create_directories(to + "/Data");
  fs::create_directories(to + "/rec");
  fs::create_directories(to + "/work");
  const cv::Size size(640 * kScale, 360 * kScale);
  cv::Mat l1, l2, r1, r2;
  scaledMaps(c.map_l1, c.map_l2, size, l1, l2);
  scaledMaps(c.map_r1, c.map_r2, size, r1, r2);
  // Pixel (x', y') and disparity d' of the larger image are (x' / s, y' / s + top) and d' / s
  // of the original one.
  const cv::Mat A = (cv::Mat_<double>(4, 4) << 1.0 / kScale, 0, 0, 0, 0, 1.0 / kScale, 0, kBandTop,
                     0, 0, 1.0 / kScale, 0, 0, 0, 0, 1);
  cv::Mat Q;
  c.Q.convertTo(Q, CV_64F);
  cv::FileStorage out(to + "/Data/Calibracion.yml", cv::FileStorage::WRITE);
  out << "Q" << cv::Mat(Q * A) << "map_l1" << l1 << "map_l2" << l2 << "map_r1" << r1 << "map_r2"
      << r2 << "image_width" << size.width << "image_height" << size.height;
  out.release();
  for (const char* file : {"ParametrosStereo.xml", "ColorDetecta.xml"}) {
    fs::copy_file(from + "/Data/" + file, to + "/Data/" + file,
                  fs::copy_options::overwrite_existing);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(from + "/rec")) {
    const std::string name = entry.path().filename().string();
    const cv::Mat raw = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
    if (raw.empty() ||
        !cv::imwrite(to + "/rec/" + name, scaledImage(raw, name.rfind("right", 0) == 0))) {
      std::cout << "ERROR: no se puede escalar " << entry.path().string() << std::endl;
      return 1;
    }
  }
  return 0;
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  try {
    keepTurnMemoryMapped();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(1);
    if (argc == 4 && std::string(argv[1]) == "--scale") {
      return scaleScene(argv[2], argv[3]);
    }
    if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--whole") {
      return wholeFrame(argv[2], argv[3], argv[4], argv[5],
                        argc == 7 ? std::max(1, std::atoi(argv[6])) : 11);
    }
    if (argc != 4 && argc != 5) {
      std::cout << "Uso: least_work_benchmark DATA IZQUIERDA DERECHA [REPETICIONES] | "
                   "least_work_benchmark --scale "
                   "DESDE HASTA"
                << std::endl;
      return 2;
    }
    return leastWork(argv[1], argv[2], argv[3], argc == 5 ? std::max(1, std::atoi(argv[4])) : 51);
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
