/*
 * Works out which distances a calibrated rig can measure and words the result. disparitySearch
 * settles the interval of disparities, rigRange combines it with the Q matrix into lengths, and
 * rangeReport turns both into lines of text. The last two need the same DisparitySearch, because
 * the report prints its bounds and source beside figures computed from its largest disparity.
 */
#include "stereocalib/range_report.hpp"

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "stereo/cli/matcher_files.hpp"

namespace stereo {

namespace {

std::string fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// Q must hold doubles, as at<double> does not convert. With Q(2,3) = 800, Q(3,2) = 1/80 and Q(3,3)
// = 0, a disparity of 64 gives 800 / 0.8 = 1000 mm.
double depthAt(const cv::Mat& Q, double disparity) {
  return Q.at<double>(2, 3) / (Q.at<double>(3, 2) * disparity + Q.at<double>(3, 3));
}

}  // namespace

DisparitySearch disparitySearch(cv::Size imageSize, const std::string& paramsPath) {
  DisparitySearch search;
  std::error_code error;
  // The error_code overload makes a failed lookup count as a missing file instead of throwing.
  if (!std::filesystem::exists(paramsPath, error)) {
    search.source = "sin " + paramsPath + " se suponen 64 disparidades";
    return search;
  }
  StereoParams params;
  if (!loadStereoParams(params, paramsPath)) {
    search.source = paramsPath + " no se pudo leer; se suponen 64 disparidades";
    return search;
  }
  const std::string refusal = sgbmRefusal(params, imageSize);
  if (!refusal.empty()) {
    search.source =
        paramsPath + " no vale para el emparejador (" + refusal + "); se suponen 64 disparidades";
    return search;
  }
  // Reached only once the parameters are accepted; the returns above keep the default 0..63. A
  // minDisparity of 0 with numDisparity 4 gives a count of 64 and a largest disparity of 63.
  search.firstDisparity = params.minDisparity;
  search.count = 16 * params.numDisparity;
  search.source = "de " + paramsPath + ": minDisparity " + std::to_string(params.minDisparity) +
                  ", numDisparity " + std::to_string(params.numDisparity);
  return search;
}

RigRange rigRange(const cv::Mat& Q, const DisparitySearch& search) {
  RigRange range;
  range.focalPx = Q.at<double>(2, 3);
  // The sign of Q(3,2) follows the direction from one camera to the other, so the length drops it.
  // depthAt keeps the sign, and a depth can come out negative.
  range.baselineMm = 1.0 / std::abs(Q.at<double>(3, 2));
  range.largestDisparity = search.largest();
  range.nearestMm = depthAt(Q, range.largestDisparity);
  range.atOnePixelMm = depthAt(Q, 1.0);
  for (const double depth : kReportDepthsMm) {
    // With focal 800 px and baseline 80 mm, 1000 mm gives 1000000 / 64000 / 16 = 0.98 mm; twice
    // the distance gives four times the step, 3.91 mm.
    range.depthSteps.emplace_back(depth, depth * depth / (range.focalPx * range.baselineMm) / 16.0);
  }
  return range;
}

std::vector<std::string> rangeReport(const RigRange& range, const DisparitySearch& search) {
  std::vector<std::string> lines;
  lines.push_back("Alcance de la camara estereo (en mm, la unidad de --square):");
  lines.push_back("  linea base " + fixed(range.baselineMm, 2) + " mm, focal " +
                  fixed(range.focalPx, 1) + " px; profundidad = focal x linea base / disparidad");
  lines.push_back("  disparidades buscadas " + std::to_string(search.firstDisparity) + ".." +
                  std::to_string(search.largest()) + " px (" + search.source + ")");
  // A search that ends below 1 px has no nearest distance to report: starting at -64 with a count
  // of 64 it ends at -1.
  if (range.largestDisparity >= 1 && range.nearestMm > 0.0) {
    lines.push_back("  distancia minima medible: " + fixed(range.nearestMm, 1) +
                    " mm (disparidad " + std::to_string(range.largestDisparity) + " px)");
  } else {
    lines.push_back("  distancia minima medible: ninguna (la mayor disparidad buscada es " +
                    std::to_string(range.largestDisparity) + " px)");
  }
  lines.push_back("  distancia a 1 px de disparidad: " + fixed(range.atOnePixelMm, 1) + " mm");
  std::string steps = "  paso de profundidad de 1/16 px:";
  for (std::size_t i = 0; i < range.depthSteps.size(); ++i) {
    steps += (i == 0 ? " " : ", ") + fixed(range.depthSteps[i].second, 2) + " mm a " +
             fixed(range.depthSteps[i].first, 0) + " mm";
  }
  lines.push_back(steps);
  return lines;
}

}  // namespace stereo
