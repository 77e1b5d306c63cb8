#pragma once

#include <string>

namespace stereo {

// A slider (trackbar) of an existing window whose position lands in `variable` whenever it moves,
// from `lowest` to `highest`, starting at the variable's value. It uses OpenCV's callback form:
// the value-pointer form is deprecated and warns on standard error. The variable must outlive
// the window.
void bindSlider(const std::string& name, const std::string& window, int& variable, int highest,
                int lowest = 0);

}  // namespace stereo
