#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stereo/ui/click_state.hpp"
#include "stereo/ui/window_layout.hpp"

namespace stereo {

// What a program's loop asks of the window system, one function each, so that the loop runs the
// same over OpenCV's windows (openCvWindows) and over a test's stand-in.
struct WindowSystem {
  std::function<void(const std::string& window)> create;  // cv::namedWindow, WINDOW_AUTOSIZE
  std::function<void(const std::string& window, ClickState& click)> watchClicks;
  ShowImage show;
  std::function<void(const std::vector<PlacedWindow>& windows)> place;  // placeWindows
  std::function<void(const std::vector<std::string>& windows, const std::string& text)> status;
  std::function<int(int milliseconds)> waitKey;  // the key code, or -1 when none came
};

// OpenCV's windows: namedWindow, watchClicks, showInWindow, placeWindows, showStatus, waitKey.
WindowSystem openCvWindows();

// The key code of Esc, which ends every program's loop.
constexpr int kEscKey = 27;

}  // namespace stereo
