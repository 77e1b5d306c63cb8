#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

// Where the windows of a program go on the screen, and how a turn hands its images to them.

// Shows an image in a window by its title. A program passes showInWindow; a benchmark or a test
// passes its own (one that does nothing, or one that keeps the images). The turn may go on
// changing an image after showing it (maskdepth cleans its mask in place): a ShowImage that keeps
// images keeps clones.
using ShowImage = std::function<void(const std::string& window, const cv::Mat& image)>;

// Creates the window when it does not exist yet (cv::WINDOW_AUTOSIZE) and shows the image in it.
void showInWindow(const std::string& window, const cv::Mat& image);

// A ShowImage that does nothing: the turn without its windows.
void showNowhere(const std::string& window, const cv::Mat& image);

// The screen the windows are laid out for, px.
const cv::Size kLayoutScreen(1920, 1080);

// What a window adds around its image: Qt's tool bar above it and its status bar below, px
// (OpenCV 4.6 with Qt: 48 without a window manager), with room for a title bar.
constexpr int kWindowFrameHeight = 60;

// The width of that tool bar: a window is at least this wide, its image centred (OpenCV 4.6 with
// Qt 5 and its default font, measured under Xvfb: 1501).
constexpr int kToolBarWidth = 1501;

// How far each window that fits no row is moved from the one before, right and down, px.
constexpr int kCascadeStep = 40;

// The top-left corners of windows of the given outer sizes (px), in the same order. The first
// window is always at (0, 0) and no later window covers it. The others follow left to right in
// rows: a window that does not fit in the rest of its row starts a new row below the tallest
// window of the row before. Windows that would reach below the screen cascade over the second
// window instead, each kCascadeStep further right and down, kept on the screen where their size
// allows and never above the first window's bottom edge.
std::vector<cv::Point> windowGrid(const std::vector<cv::Size>& windows, cv::Size screen);

// A window to place: its title and the size of the image it will show, px.
struct PlacedWindow {
  std::string title;
  cv::Size image;
};

// Moves each window to its place in windowGrid on kLayoutScreen, each window's outer size taken
// as its image's, widened to kToolBarWidth and with kWindowFrameHeight added;
// a window that does not exist (yet) is left out of the moves but keeps its place in the grid. The
// window the user acts in comes first: it gets the top-left corner, which no later window covers.
// Called once, after the first turn has opened every window, so that a user who drags a window
// keeps it where it was put.
void placeWindows(const std::vector<PlacedWindow>& windows);

}  // namespace stereo
