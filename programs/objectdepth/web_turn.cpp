#include "objectdepth/web_turn.hpp"

#include <cstdlib>

#include "stereo/capture/cameras_file.hpp"

namespace stereo {

WebTurn webTurn(int frame, const StereoFrame& pair, const StereoCalibration& calibration,
                const StereoParams& params, const WebMeasured& measured,
                std::vector<MatchedDisparity> matched) {
  WebTurn turn;
  turn.frame = frame;
  const std::vector<TurnReport>& reports = measured.reports;
  for (const TurnReport& report : reports) {
    // Without exceptions: a name that is not UTF-8 would make the parser throw on the turn's
    // thread. Such a line reaches the web as its frame and object only.
    nlohmann::ordered_json line = nlohmann::ordered_json::parse(jsonLine(report), nullptr, false);
    if (line.is_discarded()) {
      line = {{"frame", frame}, {"object", report.object}};
    }
    turn.lines.push_back(std::move(line));
  }
  for (const FinderReport& report : measured.found) {
    nlohmann::ordered_json line =
        nlohmann::ordered_json::parse(finderJsonLine(report), nullptr, false);
    if (line.is_discarded()) {
      line = {{"frame", frame}, {"object", report.object}};
    }
    turn.lines.push_back(std::move(line));
  }
  const bool rectified = !pair.frameIzdaRect.empty();
  turn.imageSize = rectified ? pair.frameIzdaRect.size() : calibration.map_l1.size();
  turn.disparities = std::move(matched);
  turn.Q = calibration.Q;
  turn.minDisparity = params.minDisparity;
  turn.numDisparities = 16 * params.numDisparity;  // numDisparity counts steps of 16
  // A copy: the rig may grab the next pair into the same buffers.
  const cv::Mat left = rectified ? pair.frameIzdaRect.clone() : pair.frameIzda.clone();
  // Copies: the view is drawn later, on the server's thread.
  turn.leftView = [left, rectified, &calibration, reports, regions = measured.regions,
                   zones = measured.zones, found = measured.found]() {
    // Not cv::remap: see rectifiedNearest. The view is for watching; the measuring is done on
    // the turn's own rectified windows.
    cv::Mat view =
        rectified ? left : rectifiedNearest(left, calibration.map_l1, calibration.map_l2);
    if (view.empty()) {
      return view;
    }
    // As the "Objeto" window: the colour objects, then the zones, then the finders' things.
    for (std::size_t k = 0; k < reports.size(); ++k) {
      const int slot = static_cast<int>(k);
      if (k < regions.size()) {
        drawObject(view, regions[k] ? &*regions[k] : nullptr, reports[k], slot);
      } else if (k - regions.size() < zones.size()) {
        drawZone(view, zones[k - regions.size()], reports[k], slot);
      }
    }
    for (const FinderReport& report : found) {
      drawFinder(view, report);
    }
    return view;
  };
  return turn;
}

std::string webStatusText(const std::vector<std::string>& colorFiles) {
  std::string text = "colores:";
  for (const std::string& file : colorFiles) {
    text += " " + file;
  }
  text +=
      "; calibracion: " + kCalibrationFile + "; emparejador: " + kStereoParamsFile + "; camaras: ";
  std::string recordings;
  for (const char* name : {"STEREO_CAMERA_0", "STEREO_CAMERA_1", "STEREO_CAMERA_SBS"}) {
    if (const char* value = std::getenv(name)) {
      recordings += (recordings.empty() ? "" : ", ") + std::string(value);
    }
  }
  return text + (recordings.empty() ? kCamerasFile + " o dispositivos 0 y 1" : recordings);
}

}  // namespace stereo
