#pragma once

// One turn of maskdepth after the pair is acquired: the left mask, the disparity, the masked map
// and the points, shown through `show` in the program's order. The program, the turn benchmark
// and the end-to-end tests all call this one function.

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"
#include "stereo/measure/grey_scale.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

// The window in which a left click measures.
constexpr const char* kMaskdepthProbeWindow = "Mapa disparidad, postfiltrado";

// What one turn shows and measures.
struct MaskdepthView {
  cv::Mat izqmascara;   // "FiltroIzq": the cleaned left mask (8UC1, 0 or 255)
  cv::Mat disp8;        // "Mapa disparidad, prefiltrado": the whole scene's display map (8UC1)
  cv::Mat mapaDispFil;  // "Mapa disparidad, postfiltrado": disp8 where the mask is set, 0 elsewhere
  cv::Mat ima3D;        // the points of the whole scene reprojected with Q (32FC3)
  GreyScaling greys;    // the disparities disp8's grey levels stand for, this frame's
};

// The left rectified image's mask with `filter` ("FiltroIzqSinApertura" raw, then cleaned with
// `element`); the semi-global disparity with `params`; the display map masked with the cleaned
// mask; the points with the calibration's Q. Shows "FiltroIzqSinApertura", "Mapa disparidad,
// prefiltrado", "Derecha", "Izquierda", "FiltroIzq" and "Mapa disparidad, postfiltrado" in that
// order.
MaskdepthView maskdepthTurn(const StereoFrame& frame, const ColorFilter& filter,
                            const StereoParams& params, const cv::Mat& element, const cv::Mat& Q,
                            const ShowImage& show);

// The cleaned left mask alone, the first part of the turn (shows "FiltroIzqSinApertura").
cv::Mat maskdepthLeftMask(const StereoFrame& frame, const ColorFilter& filter,
                          const cv::Mat& element, const ShowImage& show);

}  // namespace stereo
