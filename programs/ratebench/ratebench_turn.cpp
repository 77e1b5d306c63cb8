/*
 * Computes a pair's disparity with a matcher built anew on each call, then shows and returns its
 * display form; greys come from the raw disparity.
 */
#include "ratebench/ratebench_turn.hpp"

namespace stereo {

cv::Mat ratebenchTurn(const StereoFrame& frame, const StereoParams& params, const ShowImage& show,
                      GreyScaling* greys) {
  cv::Mat disp;
  cv::Mat disp8;
  createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
  toDisplay(disp, disp8);
  if (greys != nullptr) {
    *greys = minMaxScaling(disp);
  }
  show("Mapa disparidad", disp8);
  return disp8;
}

}  // namespace stereo
