// tunebench: tuning the block matcher by hand while it runs.
//
// Shows the block matcher's disparity map of every pair, with two sliders in a window of their
// own: "numDisp" (disparities in steps of 16) and "blockSize" (the matching block, px). After 60
// seconds it prints the mean frame rate and ends. Esc instead saves the turned right image and
// the disparity map as ./Entrada.png and ./Resultado.png and ends the run.
//
// The "blockSize" slider is left where the user put it, even on an even position: the turn uses
// the odd size just above (24 runs as 25). Writing the odd size back into the slider would move
// it under the hand of a user who is dragging it, and with the arrow keys it could never step
// down (25 -> 24 would jump back to 25).

#include <iostream>

#include <opencv2/calib3d.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "block_matcher_settings.hpp"
#include "disparity.hpp"
#include "failure.hpp"
#include "frame_rate_meter.hpp"
#include "snapshots.hpp"
#include "stereo_rig.hpp"
#include "turn_memory.hpp"

namespace {

void storeSliderPosition(int position, void* variable) {
  *static_cast<int*>(variable) = position;
}

// A slider whose position lands in the variable whenever it moves. The callback form replaces
// OpenCV's value pointer, which is deprecated and warns on standard error.
void bindSlider(const std::string& name, const std::string& window, int& variable, int max) {
  const int start = variable;
  cv::createTrackbar(name, window, nullptr, max, storeSliderPosition, &variable);
  cv::setTrackbarPos(name, window, start);
}

}  // namespace

int main() {
  quietOpenCvLog();
  keepTurnMemoryMapped();
  try {
    StereoCalibration calibration;
    if (!loadCalibration(calibration)) {
      return -1;
    }
    StereoRig rig;
    rig.open(0, 1);
    FrameRateMeter meter;
    int numDisparity = kNumDisparityStart;
    int blockSize = kBlockSizeStart;
    cv::namedWindow("Mapa Disparidad", cv::WINDOW_AUTOSIZE);
    cv::namedWindow("Parametros", cv::WINDOW_AUTOSIZE);
    cv::resizeWindow("Parametros", 640, 80);
    bindSlider("numDisp", "Parametros", numDisparity, kNumDisparitySliderMax);
    bindSlider("blockSize", "Parametros", blockSize, kBlockSizeSliderMax);
    std::cout << "Calculando..." << std::endl;
    meter.start();

    bool snapshotsSaved = true;
    while (true) {
      StereoFrame frame;
      if (!rig.acquire(calibration, frame)) {
        return 0;
      }
      cv::cvtColor(frame.frameDchaRect, frame.frameDchaRect, cv::COLOR_BGR2GRAY, 0);
      cv::cvtColor(frame.frameIzdaRect, frame.frameIzdaRect, cv::COLOR_BGR2GRAY, 0);
      blockSize = oddBlockSize(blockSize);
      cv::Mat disp;
      cv::Mat disp8;
      cv::StereoBM::create(disparityCount(numDisparity), matcherBlockSize(blockSize))
          ->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
      toDisplay(disp, disp8);
      cv::imshow("Mapa Disparidad", disp8);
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
