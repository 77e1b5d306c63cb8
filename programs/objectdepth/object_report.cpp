/*
 * Turns one TurnReport into text and drawings. reportFields decides which values are known and
 * writes them as text in CSV order. csvHeader, csvLine and jsonLine all go through it, so a field
 * added there reaches the three together. statusText and distanceLabel read the report directly
 * and choose their words by the same found() and reason(). drawZone and drawObject put
 * distanceLabel's text on the view, in the colour that slotColour gives the line. Nothing here
 * keeps state between calls.
 */
#include "objectdepth/object_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

const cv::Scalar kLabelColour(255, 255, 255);
const cv::Scalar kLabelShadow(0, 0, 0);
// Full width of an object's cross. A zone's ring uses half of it as radius, and the labels keep
// their distance from the centre by it.
constexpr int kCrossSize = 20;  // px
// Shared by putText and getTextSize: with different scales the room measured for a label would not
// be the room it takes.
constexpr double kLabelScale = 0.7;

// The pattern must hold a single conversion for a double. A text longer than 63 characters is cut,
// not overflowed.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// White text on a black outline, readable on any background.
void drawLabel(cv::Mat& image, const std::string& text, cv::Point origin) {
  // The thicker black pass goes first; drawn second, it would cover the white strokes.
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, kLabelScale, kLabelShadow, 4,
              cv::LINE_AA);
  cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, kLabelScale, kLabelColour, 2,
              cv::LINE_AA);
}

}  // namespace

// A share that is set (0 or more) wins over the region's own count. Otherwise 150 valid pixels in
// an area of 200 give 75.0, and an area of 0 gives 0 instead of a division by zero.
double TurnReport::validPercent() const {
  if (validShare >= 0) {
    return validShare;
  }
  return area > 0 ? 100.0 * measurement.validPixels / area : 0.0;
}

// The order of the tests sets the priority: a refusal is told before a missing region, so a zone
// refused for its images does not pass for a free one. The last return is reached by a region with
// no refusal and no valid pixel.
std::string TurnReport::reason() const {
  if (found()) {
    return sizeCut ? "borde" : "";
  }
  if (!refusal.empty()) {
    return refusal;
  }
  if (!regionFound) {
    return kind == kZoneKind ? "sin_obstaculo" : "sin_region";
  }
  return "pocos_validos";
}

std::vector<std::pair<std::string, std::string>> reportFields(const TurnReport& report) {
  const bool region = report.regionFound;
  const bool found = report.found();
  const ObjectMeasurement& m = report.measurement;
  // The value is evaluated even when known is false, so callers reading an optional must give a
  // stand-by value themselves, as skew_ms and the zone fields do.
  const auto oneDecimal = [](bool known, double value) {
    return known ? format("%.1f", value) : std::string();
  };
  const bool sized = found && !report.sizeCut && report.kind != kZoneKind;
  // The test of the optional comes first, so that hasMedian is not read from an object's report,
  // which has no zone.
  const bool zoneMedian = report.zone && report.zone->hasMedian;
  return {
      {"frame", std::to_string(report.frame)},
      {"t_ms", std::to_string(report.elapsedMs)},
      {"found", found ? "1" : "0"},
      {"x_px", oneDecimal(region, report.centroid.x)},
      {"y_px", oneDecimal(region, report.centroid.y)},
      {"area_px", region ? std::to_string(report.area) : std::string()},
      {"valid_pct", oneDecimal(region || report.zone.has_value(), report.validPercent())},
      {"X_mm", oneDecimal(found, m.median.x)},
      {"Y_mm", oneDecimal(found, m.median.y)},
      {"Z_mm", oneDecimal(found, m.median.z)},
      {"object", report.object},
      {"width_mm", oneDecimal(sized, m.width)},
      {"height_mm", oneDecimal(sized, m.height)},
      {"dz_mm", oneDecimal(found, report.depthStep)},
      {"spread_mm", oneDecimal(found, m.spread)},
      {"latency_ms", format("%.1f", report.latencyMs)},
      {"kind", report.kind},
      {"z_err_mm", oneDecimal(found, report.depthError)},
      {"reason", report.reason()},
      {"skew_ms", oneDecimal(report.skewMs.has_value(), report.skewMs.value_or(0))},
      {"zone_median_mm", oneDecimal(zoneMedian, zoneMedian ? report.zone->medianMm : 0)},
      {"zone_valid_pct",
       oneDecimal(report.zone.has_value(), report.zone ? report.zone->validPercent : 0)},
  };
}

std::string csvHeader() {
  std::string header;
  // The names do not depend on the report's contents, so a default report is enough to list them.
  for (const auto& [name, text] : reportFields(TurnReport())) {
    header += (header.empty() ? "" : ",") + name;
  }
  return header;
}

std::string csvOf(const LineFields& fields) {
  std::string line;
  // A flag, not line.empty() as in csvHeader, because the first texts may be empty: "" and "5"
  // must give ",5", where a test on the line would lose the comma and shift the columns.
  bool first = true;
  for (const auto& [name, text] : fields) {
    // Texts are joined without quoting, so a comma inside one would add a column; objectNamesFault
    // refuses such names for colour objects.
    line += (first ? "" : ",") + text;
    first = false;
  }
  return line;
}

std::string csvLine(const TurnReport& report) {
  return csvOf(reportFields(report));
}

std::string jsonLine(const TurnReport& report) {
  return jsonOf(reportFields(report));
}

// The type of each value is deduced from its name and text, and the order of the tests matters:
// empty goes first, so an empty reason is null and not "". The string fields go before the
// numbers, so an object named "12" stays a string. ordered_json keeps the fields in the order
// given.
std::string jsonOf(const LineFields& fields) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  for (const auto& [name, text] : fields) {
    if (text.empty()) {
      line[name] = nullptr;
    } else if (name == "object" || name == "kind" || name == "reason") {
      line[name] = text;
    } else if (text.find('.') == std::string::npos) {
      // No decimal point means a counter or a flag, read as long long so that elapsed milliseconds
      // do not overflow an int.
      line[name] = std::stoll(text);
    } else {
      // One decimal written, the shortest text that reads back the same number printed: the
      // CSV's text.
      line[name] = std::stod(text);
    }
  }
  // An indent of -1 keeps the object on one line. With the default handler, a name with bytes that
  // are not UTF-8 would throw here.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string eventLine(const std::string& event, const std::string& text, bool json) {
  if (!json) {
    return "# " + text;
  }
  nlohmann::ordered_json line = {{"kind", "event"}, {"event", event}, {"message", text}};
  // Messages name files and devices as the system gives them: bytes that are not UTF-8 are
  // replaced rather than refused.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string statusText(const TurnReport& report, int minArea) {
  const std::string turn = "Turno " + std::to_string(report.frame) + ", " + report.object + ": ";
  const bool isZone = report.kind == kZoneKind;
  if (!report.regionFound) {
    if (isZone) {
      return turn + "zona sin obstaculo (" + report.reason() + ")";
    }
    return turn + "sin objeto de al menos " + std::to_string(minArea) + " px";
  }
  const std::string where = "centro (" + format("%.1f", report.centroid.x) + ", " +
                            format("%.1f", report.centroid.y) + ") px, " +
                            std::to_string(report.area) + " px";
  if (!report.found()) {
    return turn + "objeto sin medida (" + report.reason() + "); " + where;
  }
  const ObjectMeasurement& m = report.measurement;
  const cv::Point3d& p = m.median;
  // The zone is tested before the cut, since its report carries no width or height to print.
  const std::string size = isZone ? std::string("obstaculo mas cercano")
                           : report.sizeCut
                               ? std::string("tamano desconocido (cortado por el borde)")
                               : format("%.0f", m.width) + " x " + format("%.0f", m.height) + " mm";
  return turn + "a " + format("%.0f", p.z) + " \u00b1 " + format("%.0f", report.depthError) +
         " mm (dispersion " + format("%.0f", m.spread) + " mm, paso de disparidad " +
         format("%.1f", report.depthStep) + " mm; X " + format("%.1f", p.x) + ", Y " +
         format("%.1f", p.y) + ", Z " + format("%.1f", p.z) + " mm), " + size + "; " + where +
         ", " + format("%.1f", report.validPercent()) + " % con disparidad";
}

std::string distanceLabel(const TurnReport& report) {
  const std::string name = report.object.empty() ? "" : report.object + ": ";
  if (!report.regionFound) {
    return name + (report.kind == kZoneKind ? "sin obstaculo" : "sin objeto");
  }
  // Tested before found(), so a region with no valid pixel reads "sin disparidad" even when it
  // also has a refusal.
  if (report.measurement.validPixels == 0) {
    return name + "sin disparidad";
  }
  if (!report.found()) {
    return name + "sin medida (" + report.reason() + ")";
  }
  return name + format("%.0f", report.measurement.median.z) + " mm";
}

cv::Scalar slotColour(int slot) {
  static const cv::Scalar kColours[] = {{0, 255, 0},   {255, 0, 255}, {0, 255, 255},
                                        {255, 128, 0}, {0, 128, 255}, {255, 255, 255}};
  constexpr int kCount = sizeof kColours / sizeof kColours[0];
  // The second modulo brings negative slots into range, as % keeps the sign in C++: slot 7 gives
  // colour 1, and slot -1 gives -1 + 6 = 5.
  return kColours[((slot % kCount) + kCount) % kCount];
}

void drawZone(cv::Mat& view, const Zone& zone, const TurnReport& report, int slot) {
  const cv::Scalar colour = slotColour(slot);
  cv::rectangle(view, zone.rect, colour, 2, cv::LINE_8);
  const std::string label = distanceLabel(report);
  if (!report.regionFound) {
    // putText takes the bottom left of the text as its origin, so the 24 px down place it under
    // the rectangle's top edge.
    drawLabel(view, label, zone.rect.tl() + cv::Point(6, 24));
    return;
  }
  const cv::Point centre(static_cast<int>(std::lround(report.centroid.x)),
                         static_cast<int>(std::lround(report.centroid.y)));
  cv::circle(view, centre, kCrossSize / 2, colour, 2, cv::LINE_AA);
  cv::drawMarker(view, centre, colour, cv::MARKER_TILTED_CROSS, kCrossSize / 2, 2, cv::LINE_8);
  // The inner max keeps the upper limit from falling below the lower one, which std::clamp
  // requires. With a view of 640 columns and a zone at x = 500, the limits are 502 and max(502,
  // 480) = 502.
  const int x =
      std::clamp(centre.x - 40, zone.rect.x + 2, std::max(zone.rect.x + 2, view.cols - 160));
  drawLabel(view, label, cv::Point(x, std::max(20, centre.y - kCrossSize)));
}

void drawObject(cv::Mat& view, const ObjectRegion* region, const TurnReport& report, int slot) {
  const cv::Scalar kOutlineColour = slotColour(slot);
  const std::string label = distanceLabel(report);
  if (region == nullptr) {
    constexpr int kLineHeight = 30;
    drawLabel(view, label, cv::Point(10, kLineHeight * (slot + 1)));
    return;
  }
  // The mask has its own coordinates; the offset moves the contour points to where the region lies
  // in the image. Holes are not outlined.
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
  // In a view of 640 columns, a centre at 600 with a gap of 16 and a label 100 wide would end at
  // 716, so the label starts at 600 - 16 - 100 = 484.
  const bool roomOnTheRight = centre.x + gap + size.width < view.cols;
  const int x = roomOnTheRight ? centre.x + gap : std::max(0, centre.x - gap - size.width);
  // The origin is the text's baseline: it needs the text's height above it and the descenders'
  // depth below it. The view must be at least as tall as the two together for the limits to be in
  // order.
  const int y = std::clamp(centre.y + size.height / 2, size.height, view.rows - baseline);
  drawLabel(view, label, cv::Point(x, y));
}

}  // namespace stereo
