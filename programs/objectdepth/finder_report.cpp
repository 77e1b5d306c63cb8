/*
 * Turns a FinderReport into its CSV and JSON lines, its status sentence and its drawing.
 * finderFields settles the values as text once, and finderCsvLine and finderJsonLine only wrap
 * that list, so both formats carry the same fields. For a box, measuredIn decides in all of them
 * whether there is a distance to give. A marker is told by its kind in the reason and the
 * sentence, but by its pose in the numbers.
 */
#include "objectdepth/finder_report.hpp"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "objectdepth/object_report.hpp"
#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

const cv::Scalar kMarkerColour(255, 0, 255);  // magenta: clear of the wall's hues
// Orange in BGR order, used for a lost box as well as for a thing seen in the left image only.
const cv::Scalar kLeftOnlyColour(0, 165, 255);

std::string format(const char* pattern, double value) {
  char text[64];
  // snprintf cuts the text at 63 characters instead of running past the buffer.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A measured object without a single valid pixel counts as not measured.
bool measuredIn(const FinderReport& report) {
  return report.pose.has_value() || (report.measured && report.measured->validPixels > 0);
}

// The order of the tests decides: a lost box reads lost, not no_depth, and a marker without a pose
// reads not_measured even when leftOnly is set.
std::string reasonOf(const FinderReport& report) {
  if (report.kind != "marker") {
    return report.lost ? "lost" : measuredIn(report) ? "" : "no_depth";
  }
  if (!report.pose) {
    return "not_measured";
  }
  return report.leftOnly ? "left_only" : "";
}

}  // namespace

// The order must match the last four entries of finderFields: the CSV header takes its names from
// here, the lines their values from there.
const std::vector<std::string>& finderFieldNames() {
  static const std::vector<std::string> names{"side_mm", "yaw_deg", "pitch_deg", "scale_pct"};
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
  // contourArea needs the corners in order round the outline; its result is unsigned, so either
  // direction will do.
  return cv::contourArea(polygon);
}

FinderReport boxReport(const std::string& kind, const std::string& object, const cv::Rect& box) {
  FinderReport report;
  report.kind = kind;
  report.object = object;
  const float x0 = static_cast<float>(box.x), y0 = static_cast<float>(box.y);
  const float x1 = static_cast<float>(box.x + box.width);
  const float y1 = static_cast<float>(box.y + box.height);
  // The far corners lie at x + width and y + height, one past the last pixel, so that area() gives
  // the box's true size: 200 for a 20x10 box, where corners on the last pixels would give 19 x 9 =
  // 171.
  report.corners = {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1),
                    cv::Point2f(x0, y1)};
  return report;
}

std::vector<std::pair<std::string, std::string>> finderFields(const FinderReport& report) {
  const bool found = measuredIn(report);
  // Without a measurement the field stays empty, so that a missing distance cannot be read as 0.0.
  const auto one = [found](double value) { return found ? format("%.1f", value) : std::string(); };
  const bool marker = report.pose.has_value();
  // The default pose and measurement let the list below be built in one piece; one and markerOnly
  // keep their values out of the line.
  const MarkerPose pose = report.pose.value_or(MarkerPose());
  const ObjectMeasurement m = report.measured.value_or(ObjectMeasurement());
  const cv::Point3d centre = marker ? pose.centre : m.median;
  const auto markerOnly = [&](double value) { return marker ? one(value) : std::string(); };
  const double validPercent = marker ? 100.0 : found ? report.objectPercent : 0.0;
  // CSV values carry no names of their own, so this order has to follow csvHeader() and then
  // finderFieldNames(); a field added in one place needs its partner in the other.
  return {
      {"frame", std::to_string(report.frame)},
      {"t_ms", std::to_string(report.elapsedMs)},
      {"found", found ? "1" : "0"},
      {"x_px", format("%.1f", report.centre().x)},
      {"y_px", format("%.1f", report.centre().y)},
      {"area_px", format("%.0f", report.area())},
      {"valid_pct", format("%.1f", validPercent)},
      {"X_mm", one(centre.x)},
      {"Y_mm", one(centre.y)},
      {"Z_mm", one(centre.z)},
      {"object", report.object},
      {"width_mm", one(marker ? pose.side : m.width)},
      {"height_mm", one(marker ? pose.side : m.height)},
      {"dz_mm", one(report.depthStep)},
      {"spread_mm", marker ? std::string() : one(m.spread)},
      {"latency_ms", format("%.1f", report.latencyMs)},
      {"kind", report.kind},
      {"z_err_mm", one(report.depthError)},
      {"reason", reasonOf(report)},
      {"skew_ms", ""},
      {"zone_median_mm", ""},
      {"zone_valid_pct", ""},
      {"side_mm", markerOnly(pose.side)},
      {"yaw_deg", markerOnly(pose.yawDeg)},
      {"pitch_deg", markerOnly(pose.pitchDeg)},
      {"scale_pct", marker && report.scalePercent ? format("%.1f", *report.scalePercent) : ""},
  };
}

std::string finderCsvLine(const FinderReport& report) {
  return csvOf(finderFields(report));
}

std::string finderJsonLine(const FinderReport& report) {
  return jsonOf(finderFields(report));
}

std::string colorLineFinderTail() {
  // One comma for each name, so the tail grows with finderFieldNames().
  return std::string(finderFieldNames().size(), ',');
}

std::string withFinderNulls(const std::string& jsonObject) {
  // ordered_json keeps the keys in the order of the line, where the plain json type would sort
  // them; parse throws if the text is not JSON.
  nlohmann::ordered_json line = nlohmann::ordered_json::parse(jsonObject);
  for (const std::string& name : finderFieldNames()) {
    line[name] = nullptr;
  }
  // An indent of -1 keeps the object on one line, and false leaves accented letters unescaped.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string finderStatusText(const FinderReport& report) {
  const std::string turn = "Turno " + std::to_string(report.frame) + ", " + report.object + ": ";
  if (report.kind != "marker") {
    if (report.lost) {
      return turn + "perdido; se busca alrededor de donde estaba";
    }
    if (!measuredIn(report)) {
      return turn + "sin disparidad valida en su recuadro";
    }
    // A box's report has no pose, so once measuredIn has passed, measured holds a value and can be
    // read.
    const ObjectMeasurement& m = *report.measured;
    return turn + "a " + format("%.0f", m.median.z) + " \u00b1 " + format("%.0f", m.spread) +
           " mm, " + format("%.0f", m.width) + " x " + format("%.0f", m.height) + " mm (" +
           format("%.0f", report.objectPercent) + " % del recuadro)";
  }
  // This test guards the read of pose below; a marker gets here without one when it could not be
  // measured.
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
    // The sign is dropped for the limit only: a side measured too small warns like one too large,
    // and the text above still shows which it was.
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
  const cv::Scalar colour = report.leftOnly || report.lost ? kLeftOnlyColour : kMarkerColour;
  cv::polylines(view, polygon, true, colour, 2, cv::LINE_AA);
  // The pose's distance goes first, then the measured object's median; with neither, as for a lost
  // box, the label is the name alone.
  const std::optional<double> z = report.pose ? std::optional<double>(report.pose->centre.z)
                                  : measuredIn(report)
                                      ? std::optional<double>(report.measured->median.z)
                                      : std::nullopt;
  const std::string label = report.object + (z ? ": " + format("%.0f", *z) + " mm" : "");
  // Black strokes 4 px thick under white ones of 2 px leave a dark rim, so the label reads on
  // light and dark images. It starts 6 px above the first corner, a box's top left.
  cv::putText(view, label, polygon[0] + cv::Point(0, -6), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
  cv::putText(view, label, polygon[0] + cv::Point(0, -6), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
}

}  // namespace stereo
