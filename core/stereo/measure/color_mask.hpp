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
};

// Reads the twelve keys hH hS hV lH lS lV hR hG hB lR lG lB, each a whole number as written (see
// settings_file.hpp); a missing file or key gives 0 without a message. The HSV bounds are used
// unless all six of them are 0; the BGR values take no part in that choice. Refuses (kFile; a
// line, then the file hint; nothing printed) naming the file when it exists but is not a
// readable storage file, or the key and value when a value is not a whole number or does not fit
// in an int; the filter is then left as it was.
Checked loadColorFilter(ColorFilter& filter, const std::string& path = kColorFilterFile);

// Writes the twelve keys under the names loadColorFilter reads, with a comment line first, through
// the safe-write path. For BGR bounds write the six HSV values as 0 (which is what makes the
// programs use BGR). Returns "" or what failed (see safe_write.hpp); prints nothing.
std::string writeColorFilter(const ColorFilter& filter, const std::string& path,
                             const std::string& comment = std::string());

// The CV_8UC1 mask (0 or 255) of the pixels of an 8-bit BGR image inside the bounds. The hue
// range does not wrap: a lower bound above the upper one selects nothing.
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
