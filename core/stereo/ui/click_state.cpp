/*
 * Records left presses in an OpenCV window in a ClickState that the caller owns.
 */
#include "stereo/ui/click_state.hpp"

#include <opencv2/highgui.hpp>

namespace stereo {

void CallBackFunc(int event, int x, int y, int /*flags*/, void* userdata) {
  auto* click = static_cast<ClickState*>(userdata);
  if (click != nullptr && event == cv::EVENT_LBUTTONDOWN) {
    click->pos_x = x;
    click->pos_y = y;
    // A second press before the report replaces the first.
    click->make = true;
  }
}

void watchClicks(const std::string& window, ClickState& click) {
  cv::setMouseCallback(window, CallBackFunc, &click);
}

}  // namespace stereo
