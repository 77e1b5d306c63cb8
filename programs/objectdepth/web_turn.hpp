#pragma once

// objectdepth's side of the web view: what a turn hands to the server (see web_view.hpp).

#include <optional>
#include <string>
#include <vector>

#include "objectdepth/finder_report.hpp"
#include "objectdepth/matched_disparity.hpp"
#include "objectdepth/object_report.hpp"
#include "objectdepth/web_view.hpp"
#include "stereo/calib/calibration.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/object_region.hpp"
#include "stereo/measure/zone.hpp"

namespace stereo {

// The turn for the server: its lines as --json prints them, the matched windows, Q and the
// matcher's range, and the left view as the "Objeto" window draws it. The view is made later on
// the server's thread from a copy of the frame's left image (the rectified one when the frame
// has it, otherwise the raw one, rectified there with calibration's maps, which must outlive the
// server), so that the turn spends only the copy on it.
// What the turn measured, as the windows draw it: the colour objects' reports with their regions,
// then the zones' reports (one per zone, in the zones' order), and the finders' things.
struct WebMeasured {
  const std::vector<TurnReport>& reports;
  const std::vector<std::optional<ObjectRegion>>& regions;
  const std::vector<Zone>& zones;
  const std::vector<FinderReport>& found;
};
WebTurn webTurn(int frame, const StereoFrame& pair, const StereoCalibration& calibration,
                const StereoParams& params, const WebMeasured& measured,
                std::vector<MatchedDisparity> matched);

// The page's status line about the inputs: the colour files, the calibration, the matcher's
// parameters and the cameras (the recordings named by STEREO_CAMERA_0, _1 or _SBS, or
// ../Data/Camaras.yml and devices 0 and 1).
std::string webStatusText(const std::vector<std::string>& colorFiles);

}  // namespace stereo
