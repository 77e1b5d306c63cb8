// maskdepth: the disparity map beside the same map restricted to an object of one colour.
//
// The colour is segmented in the left rectified image only ("FiltroIzqSinApertura": raw mask,
// "FiltroIzq": cleaned). "Mapa disparidad, prefiltrado" shows the disparity map of the whole
// scene, "Mapa disparidad, postfiltrado" the same map where the cleaned mask is set, "Izquierda"
// and "Derecha" the rectified pair. A left click in the masked map prints the mean depth of the
// 10x10 square at the clicked point (of the whole scene, not only the masked part), measured on
// the next pair. Device 1 is the left camera here. Esc ends the program.

#include <opencv2/highgui.hpp>

#include "color_mask.hpp"
#include "depth_probe.hpp"
#include "disparity.hpp"
#include "failure.hpp"
#include "stereo_rig.hpp"
#include "turn_memory.hpp"

int main() {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    StereoCalibration calibration;
    if (!loadCalibration(calibration) || !checkDepthMatrix(calibration)) {
      return -1;
    }
    ColorFilter filter;
    if (!loadColorFilter(filter)) {
      return -1;
    }
    StereoParams params;
    if (!loadStereoParams(params) || !checkStereoParams(params)) {
      return -1;
    }
    StereoRig rig;
    rig.open(1, 0);
    const cv::Mat element = makeElement();
    cv::namedWindow("Mapa disparidad, prefiltrado", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Mapa disparidad, postfiltrado", cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback("Mapa disparidad, postfiltrado", CallBackFunc, nullptr);
    cv::namedWindow("Izquierda", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Derecha", cv::WINDOW_AUTOSIZE);

    while (true) {
      StereoFrame frame;
      if (!rig.acquire(calibration, frame)) {
        return 0;
      }
      cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
      cv::namedWindow("FiltroIzqSinApertura", cv::WINDOW_AUTOSIZE);
      cv::imshow("FiltroIzqSinApertura", izqmascara);
      cleanMask(izqmascara, element);

      cv::Mat disp;
      cv::Mat disp8;
      cv::Mat disp_compute;
      createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
      toDisplay(disp, disp8);
      toPixels(disp, disp_compute);
      cv::imshow("Mapa disparidad, prefiltrado", disp8);
      cv::imshow("Derecha", frame.frameDchaRect);
      cv::imshow("Izquierda", frame.frameIzdaRect);
      cv::namedWindow("FiltroIzq", cv::WINDOW_AUTOSIZE);
      cv::imshow("FiltroIzq", izqmascara);

      cv::Mat mapaDispFil;
      disp8.copyTo(mapaDispFil, izqmascara);
      cv::imshow("Mapa disparidad, postfiltrado", mapaDispFil);

      cv::Mat ima3D;
      reprojectDepth(disp_compute, calibration.Q, ima3D);
      reportDepth(ima3D, 5);

      if (cv::waitKey(30) == 27) {
        rig.release();
        return 0;
      }
    }
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
