/*
 * Sets the turn's disparity into a map of the full image size, has it coloured, and draws the
 * objects and zones over it.
 */
#include "objectdepth/depth_window.hpp"

#include "stereo/measure/colour_view.hpp"

namespace stereo {

cv::Mat depthView(const TurnOutcome& turn, const std::vector<Zone>& zones, cv::Size imageSize,
                  const StereoParams& params, const cv::Mat& Q) {
  // Outside the matched window: the matcher's invalid value, drawn black.
  cv::Mat disp(imageSize, CV_16SC1, cv::Scalar((params.minDisparity - 1) * 16));
  if (!turn.disparity.empty()) {
    turn.disparity.copyTo(disp(turn.window));
  }
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  cv::Mat view = tuningView(disp, params, q, std::nullopt);
  // Shares view's pixels, so drawing on map lands in view but is clipped at the image's edge,
  // clear of the legend.
  cv::Mat map = view(cv::Rect(cv::Point(0, 0), imageSize));
  const std::size_t objects = turn.regions.size();
  for (std::size_t k = 0; k < turn.reports.size(); ++k) {
    const int slot = static_cast<int>(k);
    // Reports hold the objects first, then the zones: with 2 regions, report 3 belongs to
    // zones[1].
    if (k < objects) {
      drawObject(map, turn.regions[k] ? &*turn.regions[k] : nullptr, turn.reports[k], slot);
    } else {
      drawZone(map, zones[k - objects], turn.reports[k], slot);
    }
  }
  return view;
}

}  // namespace stereo
