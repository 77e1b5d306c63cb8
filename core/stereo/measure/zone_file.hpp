#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"
#include "stereo/measure/zone.hpp"

namespace stereo {

// The zones file: an OpenCV storage file (YAML, like the Data folder's other files) whose key
// "zones" holds a sequence of maps, one per zone:
//
//   %YAML:1.0
//   ---
//   zones:
//     - { name: izquierda, x: 0, y: 0, width: 320, height: 480, y_max_mm: 300 }
//     - { name: delante, x: 200, y: 100, width: 240, height: 300, near_mm: 400, far_mm: 3000 }
//
// name, x, y, width and height are required (x, y, width and height whole pixels of the
// rectified left image, the rectangle inside the image of imageSize); near_mm, far_mm,
// y_min_mm and y_max_mm are optional numbers (mm, the left camera's frame, Y downwards), with
// near_mm <= far_mm and y_min_mm <= y_max_mm.
inline const char* const kZonesFile = "../Data/Zonas.yml";

// The zones of the file at path, in its order. A refusal (kFile) names the file, the zone (by
// its place and name), the key and the value at fault and what is accepted.
Result<std::vector<Zone>> loadZonesFile(const std::string& path, cv::Size imageSize);

// Why a zone cannot be used on an image of imageSize (one Spanish clause naming the value and
// the rule), or "": a name that is empty or holds a comma, quote, backslash or control
// character (the lines could not carry it), a rectangle that is empty or not inside the image,
// limits in the wrong order.
std::string zoneFault(const Zone& zone, cv::Size imageSize);

}  // namespace stereo
