// Where the programs' windows open: side by side in rows that fit the screen, the first window
// at the top-left corner and never covered by a later one.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stereo/ui/window_layout.hpp"

namespace stereo {

namespace {

// Checks windowGrid, which takes the window sizes in opening order and the screen size and gives
// back one top-left corner per window. The first test compares the corners exactly with layouts
// worked out by hand. The second checks, for other mixes of sizes, only that no later window
// overlaps the first and that none passes the right edge. In both, corner i belongs to window i,
// so the order of the lists matters.
struct GridCase {
  const char* name;
  std::vector<cv::Size> windows;
  cv::Size screen;
  std::vector<cv::Point> corners;
};

TEST(WindowGrid, LaysWindowsOutInRowsThatFitTheScreen) {
  const cv::Size screen(1920, 1080);
  const cv::Size map(640, 540);
  // The cascade in numbers: five windows of 640 x 600 put three in the first row. A second row
  // would end at 600 + 600 = 1200, past 1080, so the fourth goes to x = 640 + 40 = 680 and the
  // fifth to 720, both at y = 600, just below the first.
  const GridCase cases[] = {
      {"one window", {map}, screen, {{0, 0}}},
      {"six maps of maskdepth fill three columns and two rows",
       {map, map, map, map, map, map},
       screen,
       {{0, 0}, {640, 0}, {1280, 0}, {0, 540}, {640, 540}, {1280, 540}}},
      {"a wide window that does not fit the rest of the row starts the next one",
       {map, map, {1280, 540}},
       screen,
       {{0, 0}, {640, 0}, {0, 540}}},
      {"clickdepth: the wide mask view beside the map, the union below",
       {map, {1280, 540}, map},
       screen,
       {{0, 0}, {640, 0}, {0, 540}}},
      {"a row starts below the tallest window of the row before",
       {{900, 140}, {900, 600}, {900, 300}},
       screen,
       {{0, 0}, {900, 0}, {0, 600}}},
      {"windows past the screen's bottom cascade over the second, below the first",
       {{640, 600}, {640, 600}, {640, 600}, {640, 600}, {640, 600}},
       screen,
       {{0, 0}, {640, 0}, {1280, 0}, {680, 600}, {720, 600}}},
      {"windows as wide as Qt's tool bar: one a row, then a cascade below the first",
       {{1501, 540}, {1501, 540}, {1501, 540}, {1501, 540}},
       screen,
       {{0, 0}, {0, 540}, {40, 540}, {80, 540}}},
      {"a second window that fits nowhere goes below the first",
       {{1000, 700}, {1000, 700}},
       cv::Size(1000, 1000),
       {{0, 0}, {0, 700}}},
      {"a window wider than the screen gets a row of its own at its left edge",
       {{2500, 100}, map},
       screen,
       {{0, 0}, {0, 100}}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowGrid(c.windows, c.screen), c.corners);
  }
}

// The first window is the one the user acts in: no later window may cover it, and none leaves the
// screen sideways.
TEST(WindowGrid, NoLaterWindowCoversTheFirstOne) {
  const cv::Size screen(1920, 1080);
  const std::vector<std::vector<cv::Size>> layouts = {
      {{640, 540}, {640, 540}, {640, 540}, {640, 540}, {640, 540}, {640, 540}},
      {{640, 540}, {1280, 540}, {640, 540}},
      {{640, 140}, {640, 540}},
      {{640, 560}, {640, 560}, {640, 560}, {640, 560}, {640, 560}},
      {{1501, 540}, {1501, 540}, {1501, 540}, {1501, 540}, {1501, 540}, {1501, 540}},
      {{1501, 540}, {500, 230}, {1501, 540}, {1501, 540}},
      {{640, 700}, {1400, 300}, {1400, 400}},
  };
  for (const std::vector<cv::Size>& windows : layouts) {
    SCOPED_TRACE(windows.size());
    const std::vector<cv::Point> corners = windowGrid(windows, screen);
    const cv::Rect first(corners[0], windows[0]);
    for (std::size_t i = 1; i < windows.size(); ++i) {
      const cv::Rect later(corners[i], windows[i]);
      // Windows that only share an edge pass: their intersection has no width or no height and so
      // is empty.
      EXPECT_TRUE((first & later).empty())
          << "window " << i << " at " << corners[i] << " covers the first one";
      // br() is one past the last column, so equality still fits: 1280 + 640 = 1920. The bottom is
      // not checked, since cascaded windows may pass it.
      EXPECT_LE(later.br().x, screen.width) << "window " << i;
    }
  }
}

}  // namespace

}  // namespace stereo
