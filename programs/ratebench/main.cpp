// ratebench: how many stereo pairs per second the semi-global pipeline gets through.
//
// Runs for 60 seconds, showing the disparity map of every pair, then prints the mean frame rate.
// Esc instead saves the turned right image and the disparity map as ./Entrada.png and
// ./Resultado.png and ends the run.

#include <iostream>

#include <opencv2/highgui.hpp>

#include "disparity.hpp"
#include "failure.hpp"
#include "frame_rate_meter.hpp"
#include "snapshots.hpp"
#include "stereo_rig.hpp"
#include "turn_memory.hpp"

int main() {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    StereoCalibration calibration;
    if (!loadCalibration(calibration)) {
      return -1;
    }
    StereoParams params;
    if (!loadStereoParams(params) || !checkStereoParams(params)) {
      return -1;
    }
    StereoRig rig;
    rig.open(0, 1);
    FrameRateMeter meter;
    cv::namedWindow("Mapa disparidad", cv::WINDOW_AUTOSIZE);
    std::cout << "Calculando..." << std::endl;
    meter.start();

    bool snapshotsSaved = true;
    while (true) {
      StereoFrame frame;
      if (!rig.acquire(calibration, frame)) {
        return 0;
      }
      cv::Mat disp;
      cv::Mat disp8;
      createSgbm(params)->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
      toDisplay(disp, disp8);
      cv::imshow("Mapa disparidad", disp8);
      if (meter.tick()) {
        break;
      }
      if (cv::waitKey(30) == 27) {
        snapshotsSaved = saveSnapshots(frame.frameDcha, disp8);
        break;
      }
    }
    rig.release();
    return snapshotsSaved ? 0 : kUnexpectedFailureStatus;
  } catch (const std::exception& failure) {
    return reportUnexpectedFailure(failure);
  }
}
