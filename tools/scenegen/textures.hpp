#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

// A colour image laid on a plane: texel (0, 0) is centred on the plane point `origin` (mm) and
// each texel is mmPerTexel wide. Colours are BGR in 0..255.
struct PlaneTexture {
  cv::Mat3f texels;
  cv::Point2d origin;
  double mmPerTexel = 1.0;

  // Bilinear colour at a plane point; beyond the edge the border texels carry on.
  cv::Vec3f sample(double u, double v) const {
    float fx = static_cast<float>((u - origin.x) / mmPerTexel);
    float fy = static_cast<float>((v - origin.y) / mmPerTexel);
    fx = std::min(std::max(fx, 0.0f), texels.cols - 1.001f);
    fy = std::min(std::max(fy, 0.0f), texels.rows - 1.001f);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const float wx = fx - ix;
    const float wy = fy - iy;
    const cv::Vec3f* top = texels.ptr<cv::Vec3f>(iy) + ix;
    const cv::Vec3f* bottom = texels.ptr<cv::Vec3f>(iy + 1) + ix;
    return (top[0] * (1 - wx) + top[1] * wx) * (1 - wy) +
           (bottom[0] * (1 - wx) + bottom[1] * wx) * wy;
  }
};

// Multi-scale value noise in 0..1: random lattices with the given cell sizes (texels), smoothly
// interpolated and added with equal weight, so that both fine and coarse detail are present.
cv::Mat1f valueNoise(cv::Size size, const std::vector<int>& cellSizes, cv::RNG& rng);

// The hues of the wall, an arc of the hue circle (OpenCV's 0..179 scale): from `first` to
// `first + length` included, wrapping round at 180. A grey wall (low saturation) has no hue to tell
// apart.
struct WallHues {
  int first = 40;  // yellow-green through blue to violet: clear of red
  int length = 90;
  bool grey = false;
};

// The wall's hues for plates of the given hues: the arc above while every plate's hues, with the
// margins of its colour bounds and a guard (kWallHueGuard), stay clear of it; otherwise the middle
// of the widest part of the circle that no plate's guarded hues touch, at most 90 steps long. When
// the plates leave less than kLeastWallArc steps free the wall is grey (saturation below any
// plate's bounds), so that any hue scenegen accepts is told from the wall.
WallHues wallHuesFor(const std::vector<int>& plateHues);
constexpr int kWallHueGuard = 6;   // hue steps between the wall and any plate's colour bounds
constexpr int kLeastWallArc = 20;  // hue steps

// The wall behind the object: hues along the arc given, with texture at every scale the matcher
// looks at.
PlaneTexture backgroundTexture(const cv::Rect2d& extentMm, std::uint64_t seed,
                               const WallHues& hues = WallHues());

// The object's hue by default (OpenCV's 0..179 scale): a red clear of the hue wrap-around.
constexpr int kDefaultObjectHue = 5;
// How far the object's hues spread either side of its hue (OpenCV's scale).
constexpr int kObjectHueSpread = 3;

// The object: saturated colour of hue objectHue +- 3 (OpenCV's 0..179 scale, wrapping round at
// 180: hue 0 gives hues 177..179 and 0..3) in many shades and a fine grain, so that a colour
// threshold picks it out while the matcher still finds texture on it. The default is red.
PlaneTexture objectTexture(double sideMm, std::uint64_t seed, int objectHue = kDefaultObjectHue);

// Inclusive 8-bit HSV bounds (hue 0..179) that contain every colour of the object texture and
// none of the wall's (see wallHuesFor), with a margin for the blur of rendering and
// rectification. When the object's hues, with that margin, cross the wrap-around of hue between
// 179 and 0, the hue range is split there: lower[0]..upper[0] is the half that holds more of the
// object's hues (the one clickdepth and maskdepth read) and secondLowerHue..secondUpperHue the
// other.
struct HsvBounds {
  cv::Scalar lower;
  cv::Scalar upper;
  bool secondHue = false;
  int secondLowerHue = 0;
  int secondUpperHue = 0;
};
HsvBounds objectHsvBounds(int objectHue = kDefaultObjectHue);
// How far the bounds reach below and above the object's hue (OpenCV steps).
constexpr int kHueBoundBelow = 5;
constexpr int kHueBoundAbove = 9;

// Inclusive BGR bounds around the colours of the object texture, with a margin for the blur of
// rendering and rectification, for the BGR mode of the colour filter.
struct BgrBounds {
  cv::Scalar lower;
  cv::Scalar upper;
};
BgrBounds objectBgrBounds(const PlaneTexture& objectTexture);

}  // namespace stereo
