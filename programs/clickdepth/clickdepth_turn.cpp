/*
 * Turns a rectified pair into masks, a disparity map and 3D points, gathered in one view. The
 * masks and the matching both start from the same rectified images; the masks do not limit the
 * matching, which covers the whole scene.
 */
#include "clickdepth/clickdepth_turn.hpp"

#include "stereo/measure/depth_probe.hpp"

namespace stereo {

void clickdepthMasks(const StereoFrame& frame, const ColorFilter& filter, const cv::Mat& element,
                     const ShowImage& show, ClickdepthView& view) {
  cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
  cv::Mat dchamascara = thresholdColor(frame.frameDchaRect, filter);
  // Joined and shown before cleanMask changes the masks in place, so this window keeps the raw
  // result.
  view.combo_mascara = sideBySide(dchamascara, izqmascara);
  show("MascaraInicio", view.combo_mascara);

  cleanMask(izqmascara, element);
  cleanMask(dchamascara, element);
  cv::bitwise_or(izqmascara, dchamascara, view.mascaraTotal, cv::noArray());
  show("Mascara", view.mascaraTotal);
}

ClickdepthView clickdepthTurn(const StereoFrame& frame, const ColorFilter& filter,
                              const StereoParams& params, const cv::Mat& element, const cv::Mat& Q,
                              const ShowImage& show) {
  ClickdepthView view;
  clickdepthMasks(frame, filter, element, show, view);

  DepthMaps maps = matchDepth(frame.frameIzdaRect, frame.frameDchaRect, params, Q);
  // Assigning a cv::Mat shares its reference-counted pixels, so they outlive maps without a copy.
  view.disp8 = maps.disp8;
  view.ima3D = maps.ima3D;
  view.greys = maps.greys;
  show("Final", view.disp8);
  return view;
}

}  // namespace stereo
