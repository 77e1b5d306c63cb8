#pragma once

// Colour bounds of an object, chosen from the pixels of a region of the image that lies on it.
//
// Each channel's bounds start at the 2nd and 98th percentiles of the region's pixels, so that a
// few stray pixels (a bit of background caught at the region's edge, a speck, a highlight) do not
// widen them, and are then widened on each side by a quarter of the span between the two
// percentiles. For a channel spread like the normal distribution the two percentiles lie 2.05
// standard deviations either side of the mean, so a quarter of their span is one standard
// deviation and the widened bounds reach about 3: they hold some 99.7% of the object's pixels in
// each channel, including the shading of the parts of the object the region left out. A channel
// that hardly varies in the region (an evenly lit, evenly coloured object) is widened by a least
// margin instead, about three times the noise of a webcam (2 to 3 levels): 8 levels of 255, and 3
// hue steps of 180. On the sample scene's plate, the percentiles alone give a cleaned mask that
// covers 93% of the plate from a region over its middle half and 79% from a small corner region;
// widened, 99.2% and 96.9%, and still nothing of the wall.
//
// The hue is an angle: red lies at both ends of OpenCV's 0..179 scale. Its percentiles are taken
// over the narrowest arc of the hue circle that holds them. When that arc runs across 179/0 it is
// kept as two hue ranges, one each side of the wrap (a lower bound above the upper one would
// select nothing): the half that holds more of the region's pixels goes in lH..hH, where
// clickdepth and maskdepth read it, and the other in lH2..hH2, which objectdepth and colorpick
// read too. Falling back to BGR bounds instead, as the file's twelve keys alone would need, lets
// in the dark and grey background under sensor noise; the larger half alone keeps most of the
// object and none of the background.
//
// A white, grey or black object has no colour: its hue is noise (a white plate with one level of
// noise gives hues all over the circle, or only 0 where it is pure white), so bounds on it select
// next to nothing of the same plate. When the region's chroma, the spread between the strongest
// and the weakest of B, G and R, stays under kColourlessChroma in nearly all its pixels, the hue
// range is opened fully and only saturation and value are bounded from the pixels. Chroma, not
// saturation, tells such an object: on a black one a level of noise moves the saturation by tens
// of levels while the chroma stays a few levels.
//
// How selective the bounds are is the share of the region that the cleaned mask covers against
// the share of the background that it covers too: bounds taken over the background cover much of
// it, and a program would then find the background instead of the object. The background is the
// image outside the rectangle and outside the object: the mask's connected regions that meet the
// rectangle, as long as their outline is a colour edge. That is tested on the ring of pixels
// just outside the outline, past its anti-aliased rim (2 to kEdgeTestRingPx px away), against
// bounds moved out by kEdgeTestHueSteps and kEdgeTestLevels: beyond an object's outline nearly
// nothing passes them, while regions that spread over the background along a gradual change of
// colour have more than kMostRingShare of their ring pass, and are left in the background.

#include <string>

#include <opencv2/core.hpp>

#include "stereo/measure/color_mask.hpp"

namespace stereo {

constexpr double kTrimmedShare = 0.02;         // left out at each end of every channel
constexpr double kMarginShareOfSpan = 0.25;    // of the span between the 2nd and 98th percentiles
constexpr int kLeastLevelMargin = 8;           // S, V, B, G, R: levels of 0..255
constexpr int kLeastHueMargin = 3;             // hue steps of 0..179
constexpr int kHueSteps = 180;                 // OpenCV's 8-bit hue: 0..179, 2 degrees a step
constexpr int kColourlessChroma = 24;          // levels of 0..255, at the 98th percentile
constexpr double kMostBackgroundShare = 0.05;  // of the background, before a warning
constexpr int kEdgeTestHueSteps = 6;           // hue steps the edge test moves each bound by
constexpr int kEdgeTestLevels = 24;            // levels of S, V, B, G, R it moves them by
constexpr int kEdgeTestRingPx = 4;             // outer radius of the ring tested, px
constexpr double kMostRingShare = 0.2;         // of the ring that may pass beyond an edge

struct PickedBounds {
  // Both sets of bounds (modeHSV true), with a second hue range when the hues run across red's
  // wrap-around. Written as it is, the programs read it back in the same mode.
  ColorFilter filter;
  bool hueWraps = false;    // the region's hues run across 179/0: two hue ranges
  bool colourless = false;  // white, grey or black: the hue is left open
};

// The bounds of the pixels of region, which must lie inside the 8-bit BGR image and hold at least
// one pixel.
PickedBounds pickBounds(const cv::Mat& image, const cv::Rect& region);

// The mask the measuring programs use: thresholdColor, then cleanMask with makeElement.
cv::Mat cleanedMask(const cv::Mat& image, const ColorFilter& filter);

// The share of a mask's pixels that are set, 0..1 (0 for an empty mask).
double maskShare(const cv::Mat& mask);

// The bounds in use, in the form "HSV: H 0..12, S 150..255, V 70..255", "HSV: H 170..179 y 0..6,
// S ..." with a second hue range, or "BGR: B 0..40, ...".
std::string describeBounds(const ColorFilter& filter);

// How much of the region and of the background a mask covers, as shares 0..1. The background is
// the image outside the region and outside `object` (a CV_8UC1 mask, or empty for none); rest is
// 0 when there is no background left.
struct Selectivity {
  double region = 0.0;
  double rest = 0.0;  // of the background
  bool coversBackground() const { return rest > kMostBackgroundShare; }
};
Selectivity selectivityOf(const cv::Mat& mask, const cv::Rect& region,
                          const cv::Mat& object = cv::Mat());

// The object the region lies on, under the cleaned mask of the filter: its connected regions that
// meet the rectangle, or an empty Mat when they fail the edge test (see above) or there are none.
cv::Mat objectRegionOf(const cv::Mat& image, const ColorFilter& filter, const cv::Rect& region);

// selectivityOf the filter's cleaned mask, with objectRegionOf as the object.
Selectivity selectivityAgainstBackground(const cv::Mat& image, const ColorFilter& filter,
                                         const cv::Rect& region);

// "el 98.7 % del rectangulo y el 0.2 % del resto de la imagen"
std::string describeSelectivity(const Selectivity& selectivity);

// "estos limites cubren tambien el 66 % del fondo: arrastre solo sobre el objeto"
std::string backgroundWarning(const Selectivity& selectivity);

// The line that says why the hue is left open.
inline const std::string kColourlessNotice =
    "objeto sin color: se usa solo la saturacion y el brillo";

// The line that says why there are two hue ranges.
inline const std::string kHueWrapsNotice =
    "El tono del objeto cruza el rojo (0/180): se guarda en dos rangos de H, lH..hH (la mitad con "
    "mas pixeles del objeto, la unica que leen clickdepth y maskdepth) y lH2..hH2 (que leen "
    "tambien objectdepth y colorpick)";

// Writes the bounds through the core's safe-write path with a comment on where they come from.
// Returns "" or what failed.
std::string writeBounds(const ColorFilter& filter, const std::string& path);

// The filter as the programs take it from the file: HSV unless its six HSV bounds are all 0.
ColorFilter asProgramsReadIt(ColorFilter filter);

// The same twelve bounds and the same mode.
bool sameBounds(const ColorFilter& a, const ColorFilter& b);

}  // namespace stereo
