/*
 * Fills a WindowSystem with OpenCV calls and the wrappers around them; the initialisers go by
 * position, so they must follow the struct's field order.
 */
#include "stereo/ui/window_system.hpp"

#include <opencv2/highgui.hpp>

#include "stereo/ui/status_bar.hpp"

namespace stereo {

WindowSystem openCvWindows() {
  return {[](const std::string& window) { cv::namedWindow(window, cv::WINDOW_AUTOSIZE); },
          watchClicks,
          showInWindow,
          placeWindows,
          showStatus,
          [](int milliseconds) { return cv::waitKey(milliseconds); }};
}

}  // namespace stereo
