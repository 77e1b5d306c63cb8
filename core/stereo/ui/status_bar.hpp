#pragma once

#include <string>
#include <vector>

namespace stereo {

// Under the image of each window Qt keeps a status bar that, while the pointer is over the
// image, shows the value of the pixel under it ("L:246"), which users take for a measurement.
// The programs write their own line there instead (cv::displayStatusBar), in every turn, so that
// it is always what the program has to say. The image itself is not touched.

// Shows text in the status bar of each of the windows (which must exist). Does nothing where
// the window system has no status bars (an OpenCV built without Qt).
void showStatus(const std::vector<std::string>& windows, const std::string& text);

}  // namespace stereo
