/*
 * Segments the object's colour in the left rectified image, matches the pair and copies the
 * disparity map through the mask. The mask never reaches the matcher, so ima3D holds points off
 * the object too.
 */
#include "maskdepth/maskdepth_turn.hpp"

#include "stereo/measure/depth_probe.hpp"

namespace stereo {

cv::Mat maskdepthLeftMask(const StereoFrame& frame, const ColorFilter& filter,
                          const cv::Mat& element, const ShowImage& show) {
  cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
  show("FiltroIzqSinApertura", izqmascara);
  // Changes izqmascara itself, so the raw mask has to be shown before this.
  cleanMask(izqmascara, element);
  return izqmascara;
}

MaskdepthView maskdepthTurn(const StereoFrame& frame, const ColorFilter& filter,
                            const StereoParams& params, const cv::Mat& element, const cv::Mat& Q,
                            const ShowImage& show) {
  MaskdepthView view;
  view.izqmascara = maskdepthLeftMask(frame, filter, element, show);

  DepthMaps maps = matchDepth(frame.frameIzdaRect, frame.frameDchaRect, params, Q);
  view.disp8 = maps.disp8;
  view.ima3D = maps.ima3D;
  view.greys = maps.greys;
  show("Mapa disparidad, prefiltrado", view.disp8);
  show("Derecha", frame.frameDchaRect);
  show("Izquierda", frame.frameIzdaRect);
  show("FiltroIzq", view.izqmascara);

  // mapaDispFil is still empty here, so copyTo allocates it zeroed; a reused map would keep old
  // values where the mask is 0.
  view.disp8.copyTo(view.mapaDispFil, view.izqmascara);
  show(kMaskdepthProbeWindow, view.mapaDispFil);
  return view;
}

}  // namespace stereo
