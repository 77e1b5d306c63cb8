#pragma once

#include <string>

namespace stereo {

// The depth probe's click state: a left press in the probe window marks a point, and the next
// report (reportDepth, measure/depth_probe.hpp) measures the square around it and clears the
// request. Each probe program's loop owns one and hands it to the window system as the mouse
// callback's userdata; CallBackFunc fills it on the program's own thread while the loop waits for
// a key, so it needs no lock.
struct ClickState {
  int pos_x = 0;      // column of the last left press, image px
  int pos_y = 0;      // row of the last left press, image px
  bool make = false;  // a depth report is pending
};

// The mouse callback of the probe window; userdata is the ClickState to fill
// (cv::setMouseCallback(title, CallBackFunc, &click)). A left press stores its position and asks
// for a report; every other event, and a null userdata, changes nothing. flags is not read.
void CallBackFunc(int event, int x, int y, int flags, void* userdata);

// Registers CallBackFunc on the window (which must exist) with click as its userdata; click must
// outlive the window's use of it.
void watchClicks(const std::string& window, ClickState& click);

}  // namespace stereo
