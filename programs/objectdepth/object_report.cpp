#include "object_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

const cv::Scalar kOutlineColour(0, 255, 0);  // green: the plate and the background are not
const cv::Scalar kLabelColour(255, 255, 255);
const cv::Scalar kLabelShadow(0, 0, 0);
constexpr int kCrossSize = 20;  // px
constexpr double kLabelScale = 0.7;

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// White text on a black outline, readable on any background.
void drawLabel(cv::Mat& image, const std::string& text, cv::Point origin) {
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, kLabelScale, kLabelShadow, 4,
              cv::LINE_AA);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, kLabelScale, kLabelColour, 2,
              cv::LINE_AA);
}

}  // namespace

double TurnReport::validPercent() const {
  return area > 0 ? 100.0 * measurement.validPixels / area : 0.0;
}

std::string csvHeader() {
  return "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm";
}

std::string csvLine(const TurnReport& report) {
  std::string line = std::to_string(report.frame) + "," + std::to_string(report.elapsedMs) + "," +
                     (report.found() ? "1" : "0") + ",";
  if (!report.regionFound) {
    return line + ",,,,,,";
  }
  line += format("%.1f", report.centroid.x) + "," + format("%.1f", report.centroid.y) + "," +
          std::to_string(report.area) + "," + format("%.1f", report.validPercent()) + ",";
  if (!report.found()) {
    return line + ",,";
  }
  const cv::Point3d& p = report.measurement.median;
  return line + format("%.1f", p.x) + "," + format("%.1f", p.y) + "," + format("%.1f", p.z);
}

std::string statusText(const TurnReport& report, int minArea) {
  const std::string turn = "Turno " + std::to_string(report.frame) + ": ";
  if (!report.regionFound) {
    return turn + "sin objeto de al menos " + std::to_string(minArea) + " px";
  }
  const std::string where = "centro (" + format("%.1f", report.centroid.x) + ", " +
                            format("%.1f", report.centroid.y) + ") px, " +
                            std::to_string(report.area) + " px";
  if (!report.found()) {
    return turn + "objeto sin disparidad valida; " + where;
  }
  const cv::Point3d& p = report.measurement.median;
  return turn + "objeto a " + format("%.0f", p.z) + " mm (X " + format("%.1f", p.x) + ", Y " +
         format("%.1f", p.y) + ", Z " + format("%.1f", p.z) + " mm); " + where + ", " +
         format("%.1f", report.validPercent()) + " % con disparidad";
}

std::string distanceLabel(const TurnReport& report) {
  if (!report.regionFound) {
    return "sin objeto";
  }
  if (!report.found()) {
    return "sin disparidad";
  }
  return format("%.0f", report.measurement.median.z) + " mm";
}

cv::Mat objectView(const cv::Mat& rectifiedLeft, const ObjectRegion* region,
                   const TurnReport& report) {
  cv::Mat view = rectifiedLeft.clone();
  const std::string label = distanceLabel(report);
  if (region == nullptr) {
    drawLabel(view, label, cv::Point(10, 30));
    return view;
  }
  std::vector<std::vector<cv::Point>> outline;
  cv::findContours(region->mask, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::drawContours(view, outline, -1, kOutlineColour, 2, cv::LINE_8);
  const cv::Point centre(static_cast<int>(std::lround(region->centroid.x)),
                         static_cast<int>(std::lround(region->centroid.y)));
  cv::drawMarker(view, centre, kOutlineColour, cv::MARKER_CROSS, kCrossSize, 2, cv::LINE_8);
  // Beside the cross, on the side with more room, so that a region at the right border keeps
  // its label inside the image.
  int baseline = 0;
  const cv::Size size = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, kLabelScale, 2, &baseline);
  const int gap = kCrossSize / 2 + 6;
  const bool roomOnTheRight = centre.x + gap + size.width < view.cols;
  const int x = roomOnTheRight ? centre.x + gap : std::max(0, centre.x - gap - size.width);
  const int y = std::clamp(centre.y + size.height / 2, size.height, view.rows - baseline);
  drawLabel(view, label, cv::Point(x, y));
  return view;
}
