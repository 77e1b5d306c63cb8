#include "objectdepth/finder_report.hpp"

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

const cv::Scalar kMarkerColour(255, 0, 255);  // magenta: clear of the wall's hues
const cv::Scalar kLeftOnlyColour(0, 165, 255);

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string reasonOf(const FinderReport& report) {
  if (!report.pose) {
    return "not_measured";
  }
  return report.leftOnly ? "left_only" : "";
}

}  // namespace

const std::vector<std::string>& finderFieldNames() {
  static const std::vector<std::string> names{"kind",    "reason",    "side_mm",
                                              "yaw_deg", "pitch_deg", "scale_pct"};
  return names;
}

cv::Point2d FinderReport::centre() const {
  cv::Point2d sum(0, 0);
  for (const cv::Point2f& corner : corners) {
    sum += cv::Point2d(corner) / 4.0;
  }
  return sum;
}

double FinderReport::area() const {
  std::vector<cv::Point2f> polygon(corners.begin(), corners.end());
  return cv::contourArea(polygon);
}

std::vector<std::pair<std::string, std::string>> finderFields(const FinderReport& report) {
  const bool found = report.pose.has_value();
  const auto one = [found](double value) { return found ? format("%.1f", value) : std::string(); };
  const MarkerPose pose = report.pose.value_or(MarkerPose());
  return {
      {"frame", std::to_string(report.frame)},
      {"t_ms", std::to_string(report.elapsedMs)},
      {"found", found ? "1" : "0"},
      {"x_px", format("%.1f", report.centre().x)},
      {"y_px", format("%.1f", report.centre().y)},
      {"area_px", format("%.0f", report.area())},
      {"valid_pct", found ? "100.0" : "0.0"},
      {"X_mm", one(pose.centre.x)},
      {"Y_mm", one(pose.centre.y)},
      {"Z_mm", one(pose.centre.z)},
      {"object", report.object},
      {"width_mm", one(pose.side)},
      {"height_mm", one(pose.side)},
      {"dz_mm", one(report.depthStep)},
      {"spread_mm", ""},
      {"latency_ms", format("%.1f", report.latencyMs)},
      {"kind", report.kind},
      {"reason", reasonOf(report)},
      {"side_mm", one(pose.side)},
      {"yaw_deg", one(pose.yawDeg)},
      {"pitch_deg", one(pose.pitchDeg)},
      {"scale_pct", found && report.scalePercent ? format("%.1f", *report.scalePercent) : ""},
  };
}

std::string finderCsvLine(const FinderReport& report) {
  std::string line;
  for (const auto& [name, text] : finderFields(report)) {
    line += (line.empty() && name == "frame" ? "" : ",") + text;
  }
  return line;
}

std::string finderJsonLine(const FinderReport& report) {
  std::string line = "{";
  for (const auto& [name, text] : finderFields(report)) {
    line += (line.size() > 1 ? ",\"" : "\"") + name + "\":";
    const bool isText = name == "object" || name == "kind" || name == "reason";
    line += isText ? "\"" + text + "\"" : text.empty() ? "null" : text;
  }
  return line + "}";
}

std::string colorLineFinderTail() {
  return ",color" + std::string(finderFieldNames().size() - 1, ',');
}

std::string finderStatusText(const FinderReport& report) {
  const std::string turn = "Turno " + std::to_string(report.frame) + ", " + report.object + ": ";
  if (!report.pose) {
    return turn + "visto solo en la imagen izquierda y sin disparidad valida dentro";
  }
  const MarkerPose& p = *report.pose;
  std::string text = turn + "a " + format("%.0f", p.centre.z) + " mm, lado " +
                     format("%.1f", p.side) + " mm, giro " + format("%.1f", p.yawDeg) + " / " +
                     format("%.1f", p.pitchDeg) + " grados";
  if (report.leftOnly) {
    text += " (solo en la imagen izquierda: medido por la disparidad de dentro)";
  }
  if (report.scalePercent) {
    text += ", escala " + format("%+.1f", *report.scalePercent) + " %";
    if (std::abs(*report.scalePercent) > kScaleWarningPercent) {
      text += "; AVISO: difiere mas del " + format("%.0f", kScaleWarningPercent) +
              " % de --marker-size, revise la escala de la calibracion (--square de stereocalib)";
    }
  }
  return text;
}

void drawFinder(cv::Mat& view, const FinderReport& report) {
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& corner : report.corners) {
    polygon.emplace_back(cvRound(corner.x), cvRound(corner.y));
  }
  const cv::Scalar colour = report.leftOnly ? kLeftOnlyColour : kMarkerColour;
  cv::polylines(view, polygon, true, colour, 2, cv::LINE_AA);
  const std::string label =
      report.object + (report.pose ? ": " + format("%.0f", report.pose->centre.z) + " mm" : "");
  cv::putText(view, label, polygon[0] + cv::Point(0, -6), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
  cv::putText(view, label, polygon[0] + cv::Point(0, -6), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
}

}  // namespace stereo
