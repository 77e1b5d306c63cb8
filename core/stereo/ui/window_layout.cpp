#include "stereo/ui/window_layout.hpp"

#include <algorithm>

#include <opencv2/highgui.hpp>

namespace stereo {

void showInWindow(const std::string& window, const cv::Mat& image) {
  cv::namedWindow(window, cv::WINDOW_AUTOSIZE);
  cv::imshow(window, image);
}

void showNowhere(const std::string&, const cv::Mat&) {}

std::vector<cv::Point> windowGrid(const std::vector<cv::Size>& windows, cv::Size screen) {
  std::vector<cv::Point> corners;
  if (windows.empty()) {
    return corners;
  }
  const int firstBottom = windows[0].height;
  int rowTop = 0;     // top of the current row
  int rowHeight = 0;  // its tallest window so far
  int x = 0;
  int overflow = 0;  // windows that fit no row, so far
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const cv::Size& window = windows[i];
    if (overflow == 0 && x > 0 && x + window.width > screen.width) {
      rowTop += rowHeight;
      rowHeight = 0;
      x = 0;
    }
    if (i > 0 && (overflow > 0 || rowTop + window.height > screen.height)) {
      // Past the screen: over the second window, each a step further right and down, kept on
      // the screen where it can be and below the first window.
      ++overflow;
      // The second window itself goes below the first, even where it leaves the screen.
      const cv::Point start = i > 1 ? corners[1] : cv::Point(0, firstBottom);
      const int step = i > 1 ? overflow * kCascadeStep : 0;
      const int right = std::max(0, screen.width - window.width);
      const int lowest = std::max(firstBottom, screen.height - window.height);
      corners.emplace_back(std::min(start.x + step, right),
                           std::max(firstBottom, std::min(start.y + step, lowest)));
      continue;
    }
    rowHeight = std::max(rowHeight, window.height);
    corners.emplace_back(x, rowTop);
    x += window.width;
  }
  return corners;
}

void placeWindows(const std::vector<PlacedWindow>& windows) {
  std::vector<cv::Size> outer;
  for (const PlacedWindow& window : windows) {
    outer.emplace_back(std::max(window.image.width, kToolBarWidth),
                       window.image.height + kWindowFrameHeight);
  }
  const std::vector<cv::Point> corners = windowGrid(outer, kLayoutScreen);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    cv::moveWindow(windows[i].title, corners[i].x, corners[i].y);
  }
}

}  // namespace stereo
