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
  // Rows that reach below the screen move up, as a whole, until they end at its bottom edge.
  std::size_t rowStart = 0;
  while (rowStart < corners.size()) {
    std::size_t rowEnd = rowStart;
    int bottom = 0;
    while (rowEnd < corners.size() && corners[rowEnd].y == corners[rowStart].y) {
      bottom = std::max(bottom, corners[rowEnd].y + windows[rowEnd].height);
      ++rowEnd;
    }
    const int lift = std::min(std::max(0, bottom - screen.height), corners[rowStart].y);
    for (std::size_t i = rowStart; i < rowEnd; ++i) {
      corners[i].y -= lift;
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
