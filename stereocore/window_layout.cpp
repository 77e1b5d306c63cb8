#include "window_layout.hpp"

#include <algorithm>

#include <opencv2/highgui.hpp>

void showInWindow(const std::string& window, const cv::Mat& image) {
  cv::namedWindow(window, cv::WINDOW_AUTOSIZE);
  cv::imshow(window, image);
}

void showNowhere(const std::string&, const cv::Mat&) {}

std::vector<cv::Point> windowGrid(const std::vector<cv::Size>& windows, cv::Size screen) {
  std::vector<cv::Point> corners;
  int rowTop = 0;     // natural top of the current row
  int rowHeight = 0;  // its tallest window so far
  int x = 0;
  for (const cv::Size& window : windows) {
    if (x > 0 && x + window.width > screen.width) {
      rowTop += rowHeight;
      rowHeight = 0;
      x = 0;
    }
    rowHeight = std::max(rowHeight, window.height);
    corners.emplace_back(x, rowTop);
    x += window.width;
  }
  // Rows that reach below the screen move up until they end at its bottom edge (no higher than
  // its top), except over the first window: there a window stops at the first window's bottom.
  const int firstRight = windows.empty() ? 0 : windows[0].width;
  const int firstBottom = windows.empty() ? 0 : windows[0].height;
  std::size_t rowStart = 1;
  while (rowStart < corners.size()) {
    std::size_t rowEnd = rowStart;
    int bottom = 0;
    while (rowEnd < corners.size() && corners[rowEnd].y == corners[rowStart].y) {
      bottom = std::max(bottom, corners[rowEnd].y + windows[rowEnd].height);
      ++rowEnd;
    }
    const int top = corners[rowStart].y;
    const int lift = std::min(std::max(0, bottom - screen.height), top);
    for (std::size_t i = rowStart; i < rowEnd; ++i) {
      const bool underFirst = top > 0 && corners[i].x < firstRight;
      corners[i].y -= underFirst ? std::min(lift, std::max(0, top - firstBottom)) : lift;
    }
    rowStart = rowEnd;
  }
  return corners;
}

void placeWindows(const std::vector<PlacedWindow>& windows) {
  std::vector<cv::Size> outer;
  for (const PlacedWindow& window : windows) {
    outer.emplace_back(window.image.width, window.image.height + kWindowFrameHeight);
  }
  const std::vector<cv::Point> corners = windowGrid(outer, kLayoutScreen);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    cv::moveWindow(windows[i].title, corners[i].x, corners[i].y);
  }
}
