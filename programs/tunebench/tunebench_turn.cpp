/*
 * Turns one rectified pair into a shown StereoBM disparity map, changing both the frame and the
 * caller's blockSize on the way.
 */
#include "tunebench/tunebench_turn.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo/matching/disparity.hpp"
#include "tunebench/block_matcher_settings.hpp"

namespace stereo {

cv::Mat tunebenchTurn(StereoFrame& frame, int numDisparity, int& blockSize, const ShowImage& show,
                      GreyScaling* greys) {
  // StereoBM needs single-channel images. The colour version is overwritten, so the same frame
  // cannot go through here twice: cvtColor would refuse a grey input.
  cv::cvtColor(frame.frameDchaRect, frame.frameDchaRect, cv::COLOR_BGR2GRAY, 0);
  cv::cvtColor(frame.frameIzdaRect, frame.frameIzdaRect, cv::COLOR_BGR2GRAY, 0);
  blockSize = oddBlockSize(blockSize);
  cv::Mat disp;
  cv::Mat disp8;
  cv::StereoBM::create(disparityCount(numDisparity), matcherBlockSize(blockSize))
      ->compute(frame.frameIzdaRect, frame.frameDchaRect, disp);
  toDisplay(disp, disp8);
  if (greys != nullptr) {
    *greys = minMaxScaling(disp);
  }
  show("Mapa Disparidad", disp8);
  return disp8;
}

}  // namespace stereo
