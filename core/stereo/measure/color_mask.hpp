#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// Where the programs read the colour bounds, relative to their working directory.
inline const std::string kColorFilterFile = "../Data/ColorDetecta.xml";

// Inclusive colour bounds of the object to find, in HSV or in BGR.
struct ColorFilter {
  int hH = 0, hS = 0, hV = 0, lH = 0, lS = 0, lV = 0;  // upper/lower HSV (8-bit: hue 0..179)
  int hR = 0, hG = 0, hB = 0, lR = 0, lG = 0, lB = 0;  // upper/lower BGR, 0..255
  bool modeHSV = false;                                // which of the two sets is used
  // A second hue range, for an object whose hues run across 179/0 (red): in HSV mode a pixel
  // also passes when its hue lies in lH2..hH2 and its S and V within lS..hS and lV..hV. Set
  // when the file has the key hH2 or lH2; clickdepth and maskdepth leave it out (see
  // withOneHueRange).
  bool secondHue = false;
  int hH2 = 0, lH2 = 0;  // upper/lower hue of the second range, 0..179
};

// The filter with its first hue range only, as clickdepth and maskdepth read the file: for an
// object across 179/0 colorpick and scenegen write the half that holds more of the object's
// pixels as lH..hH, so these programs find most of the object and none of the background.
ColorFilter withOneHueRange(ColorFilter filter);

// Reads the twelve keys hH hS hV lH lS lV hR hG hB lR lG lB, and the second hue range hH2 lH2
// when the file has either, each a whole number as written (see settings_file.hpp); a missing
// file or key gives 0 without a message. The HSV bounds are used unless all six of them are 0;
// the BGR values take no part in that choice. Refuses (kFile; a line, then the file hint;
// nothing printed) naming the file when it exists but is not a readable storage file, or the key
// and value when a value is not a whole number or does not fit in an int; the filter is then
// left as it was.
Checked loadColorFilter(ColorFilter& filter, const std::string& path = kColorFilterFile);

// Writes the twelve keys under the names loadColorFilter reads, and hH2 lH2 after them when the
// filter has a second hue range, with a comment line first, through the safe-write path. For BGR
// bounds write the six HSV values as 0 (which is what makes the programs use BGR). Returns "" or
// what failed (see safe_write.hpp); prints nothing.
std::string writeColorFilter(const ColorFilter& filter, const std::string& path,
                             const std::string& comment = std::string());

// The CV_8UC1 mask (0 or 255) of the pixels of an 8-bit BGR image inside the bounds. A hue range
// does not wrap: a lower bound above the upper one selects nothing. In HSV mode with a second hue
// range, the pixels of either range pass.
cv::Mat thresholdColor(const cv::Mat& image, const ColorFilter& filter);

// Two CV_8UC1 masks next to each other, the first on the left: two 640x480 masks give a 1280x480
// composite. Masks of other sizes keep their own sizes; the composite is as tall as the taller
// one and whatever neither covers is 0.
cv::Mat sideBySide(const cv::Mat& first, const cv::Mat& second);

// The 3x3 elliptical structuring element that cleanMask is used with.
cv::Mat makeElement();

// Opening then closing, in place: removes specks of the mask and fills pinholes. Outside the
// image counts as neutral, so a region touching the border is not eaten away there.
void cleanMask(cv::Mat& mask, const cv::Mat& element);

}  // namespace stereo
