#include "objectdepth/object_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace stereo {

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

std::vector<std::pair<std::string, std::string>> reportFields(const TurnReport& report) {
  const bool region = report.regionFound;
  const bool found = report.found();
  const ObjectMeasurement& m = report.measurement;
  const auto oneDecimal = [](bool known, double value) {
    return known ? format("%.1f", value) : std::string();
  };
  return {
      {"frame", std::to_string(report.frame)},
      {"t_ms", std::to_string(report.elapsedMs)},
      {"found", found ? "1" : "0"},
      {"x_px", oneDecimal(region, report.centroid.x)},
      {"y_px", oneDecimal(region, report.centroid.y)},
      {"area_px", region ? std::to_string(report.area) : std::string()},
      {"valid_pct", oneDecimal(region, report.validPercent())},
      {"X_mm", oneDecimal(found, m.median.x)},
      {"Y_mm", oneDecimal(found, m.median.y)},
      {"Z_mm", oneDecimal(found, m.median.z)},
      {"object", report.object},
      {"width_mm", oneDecimal(found, m.width)},
      {"height_mm", oneDecimal(found, m.height)},
      {"dz_mm", oneDecimal(found, report.depthStep)},
      {"spread_mm", oneDecimal(found, m.spread)},
      {"latency_ms", format("%.1f", report.latencyMs)},
  };
}

std::string csvHeader() {
  std::string header;
  for (const auto& [name, text] : reportFields(TurnReport())) {
    header += (header.empty() ? "" : ",") + name;
  }
  return header;
}

std::string csvLine(const TurnReport& report) {
  std::string line;
  bool first = true;
  for (const auto& [name, text] : reportFields(report)) {
    line += (first ? "" : ",") + text;
    first = false;
  }
  return line;
}

std::string jsonLine(const TurnReport& report) {
  std::string line = "{";
  for (const auto& [name, text] : reportFields(report)) {
    line += (line.size() > 1 ? ",\"" : "\"") + name + "\":";
    if (name == "object") {
      // The names are checked at start-up to hold no quote, backslash or control character.
      line += "\"" + text + "\"";
    } else {
      line += text.empty() ? "null" : text;
    }
  }
  return line + "}";
}

std::string statusText(const TurnReport& report, int minArea) {
  const std::string turn = "Turno " + std::to_string(report.frame) + ", " + report.object + ": ";
  if (!report.regionFound) {
    return turn + "sin objeto de al menos " + std::to_string(minArea) + " px";
  }
  const std::string where = "centro (" + format("%.1f", report.centroid.x) + ", " +
                            format("%.1f", report.centroid.y) + ") px, " +
                            std::to_string(report.area) + " px";
  if (!report.found()) {
    return turn + "objeto sin disparidad valida; " + where;
  }
  const ObjectMeasurement& m = report.measurement;
  const cv::Point3d& p = m.median;
  return turn + "a " + format("%.0f", p.z) + " \u00b1 " + format("%.0f", m.spread) +
         " mm (paso de disparidad " + format("%.1f", report.depthStep) + " mm; X " +
         format("%.1f", p.x) + ", Y " + format("%.1f", p.y) + ", Z " + format("%.1f", p.z) +
         " mm), " + format("%.0f", m.width) + " x " + format("%.0f", m.height) + " mm; " + where +
         ", " + format("%.1f", report.validPercent()) + " % con disparidad";
}

std::string distanceLabel(const TurnReport& report) {
  const std::string name = report.object.empty() ? "" : report.object + ": ";
  if (!report.regionFound) {
    return name + "sin objeto";
  }
  if (!report.found()) {
    return name + "sin disparidad";
  }
  return name + format("%.0f", report.measurement.median.z) + " mm";
}

void drawObject(cv::Mat& view, const ObjectRegion* region, const TurnReport& report, int slot) {
  const std::string label = distanceLabel(report);
  if (region == nullptr) {
    constexpr int kLineHeight = 30;
    drawLabel(view, label, cv::Point(10, kLineHeight * (slot + 1)));
    return;
  }
  std::vector<std::vector<cv::Point>> outline;
  cv::findContours(region->mask, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE,
                   region->offset);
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
}

}  // namespace stereo
