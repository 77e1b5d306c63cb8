// clickdepth: distance by click.
//
// Shows the colour masks of the configured object in both rectified images ("MascaraInicio": raw,
// the right image's mask on the left; "Mascara": the union of the cleaned masks) and the
// disparity map of the whole scene ("Final"). A left click in "Final" prints the mean depth of
// the 4x4 square at the clicked point, measured on the next pair. Esc ends the program.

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
    rig.open(0, 1);
    const cv::Mat element = makeElement();
    cv::namedWindow("Final", cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback("Final", CallBackFunc, nullptr);

    while (true) {
      StereoFrame frame;
      if (!rig.acquire(calibration, frame)) {
        return 0;
      }
      cv::Mat izqmascara = thresholdColor(frame.frameIzdaRect, filter);
      cv::Mat dchamascara = thresholdColor(frame.frameDchaRect, filter);
      const cv::Mat combo_mascara = sideBySide(dchamascara, izqmascara);
      cv::namedWindow("MascaraInicio", cv::WINDOW_AUTOSIZE);
      cv::imshow("MascaraInicio", combo_mascara);

      cleanMask(izqmascara, element);
      cleanMask(dchamascara, element);
      cv::Mat mascaraTotal;
      cv::bitwise_or(izqmascara, dchamascara, mascaraTotal, cv::noArray());
      cv::namedWindow("Mascara", cv::WINDOW_AUTOSIZE);
      cv::imshow("Mascara", mascaraTotal);

      cv::Mat disp;
      cv::Mat disp8;
      cv::Mat disp_compute;
      createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
      toDisplay(disp, disp8);
      toPixels(disp, disp_compute);
      cv::imshow("Final", disp8);

      cv::Mat ima3D;
      reprojectDepth(disp_compute, calibration.Q, ima3D);
      reportDepth(ima3D, 2);

      if (cv::waitKey(30) == 27) {
        rig.release();
        return 0;
      }
    }
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
