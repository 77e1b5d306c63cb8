#include "clickdepth/clickdepth_turn.hpp"

#include "stereo/measure/depth_probe.hpp"

namespace stereo {

void clickdepthMasks(const StereoFrame& frame, const ColorFilter& filter, const cv::Mat& element,
                     const ShowImage& show, ClickdepthView& view) {
  cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
  cv::Mat dchamascara = thresholdColor(frame.frameDchaRect, filter);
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

  cv::Mat disp;
  cv::Mat disp_compute;
  createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
  toDisplay(disp, view.disp8);
  toPixels(disp, disp_compute);
  show("Final", view.disp8);

  reprojectDepth(disp_compute, Q, view.ima3D);
  return view;
}

}  // namespace stereo
