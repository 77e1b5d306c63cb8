#pragma once

// objectdepth's "Profundidad" window: the turn's disparity as depth in colour, on the fixed scale
// of the matcher's range with its legend of depths (the colour view sgbmtune shows too), with the
// zones and the objects drawn as in "Objeto".

#include <vector>

#include <opencv2/core.hpp>

#include "objectdepth/object_turn.hpp"

namespace stereo {

inline const char* const kDepthWindow = "Profundidad";

// The view: the image of imageSize black where the turn matched nothing (outside its window),
// the colour map inside it, each object's outline and each zone with its obstacle in the
// colour of its line (slotColour), and the legend bar below.
cv::Mat depthView(const TurnOutcome& turn, const std::vector<Zone>& zones, cv::Size imageSize,
                  const StereoParams& params, const cv::Mat& Q);

}  // namespace stereo
