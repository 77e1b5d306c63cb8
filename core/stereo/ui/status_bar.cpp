#include "stereo/ui/status_bar.hpp"

#include <opencv2/highgui.hpp>

namespace stereo {

void showStatus(const std::vector<std::string>& windows, const std::string& text) {
  for (const std::string& window : windows) {
    try {
      cv::displayStatusBar(window, text);
    } catch (const cv::Exception&) {
      // Only an OpenCV built without Qt refuses, and it has no status bar to write to: the
      // console lines say everything the status bar would.
    }
  }
}

}  // namespace stereo
