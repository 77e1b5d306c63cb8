#include "stereo/ui/slider.hpp"

#include <opencv2/highgui.hpp>

namespace stereo {

namespace {

void storeSliderPosition(int position, void* variable) {
  *static_cast<int*>(variable) = position;
}

}  // namespace

void bindSlider(const std::string& name, const std::string& window, int& variable, int highest,
                int lowest) {
  // Making the slider may call back with position 0: the start is kept aside meanwhile.
  const int start = variable;
  cv::createTrackbar(name, window, nullptr, highest, storeSliderPosition, &variable);
  if (lowest != 0) {
    cv::setTrackbarMin(name, window, lowest);
  }
  cv::setTrackbarPos(name, window, start);
  variable = start;
}

}  // namespace stereo
