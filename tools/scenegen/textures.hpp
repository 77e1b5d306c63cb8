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

// The wall behind the object: many hues from yellow-green through blue to violet, with texture
// at every scale the matcher looks at, and never red.
PlaneTexture backgroundTexture(const cv::Rect2d& extentMm, std::uint64_t seed);

// The object's hue by default (OpenCV's 0..179 scale): a red clear of the hue wrap-around.
constexpr int kDefaultObjectHue = 5;
// How far the object's hues spread either side of its hue (OpenCV's scale).
constexpr int kObjectHueSpread = 3;

// The object: saturated colour of hue objectHue +- 3 (OpenCV's 0..179 scale, wrapping round at
// 180: hue 0 gives hues 177..179 and 0..3) in many shades and a fine grain, so that a colour
// threshold picks it out while the matcher still finds texture on it. The default is red.
PlaneTexture objectTexture(double sideMm, std::uint64_t seed, int objectHue = kDefaultObjectHue);

// Inclusive 8-bit HSV bounds (hue 0..179) that contain every colour of the object texture and,
// for a red object, none of the background texture, with a margin for the blur of rendering and
// rectification. Nothing when the object's hues, with that margin, cross the wrap-around of hue
// between 179 and 0: a hue range of the colour filter cannot wrap, so only BGR bounds fit then.
struct HsvBounds {
  cv::Scalar lower;
  cv::Scalar upper;
};
std::optional<HsvBounds> objectHsvBounds(int objectHue = kDefaultObjectHue);

// Inclusive BGR bounds around the colours of the object texture, with a margin for the blur of
// rendering and rectification, for the BGR mode of the colour filter.
struct BgrBounds {
  cv::Scalar lower;
  cv::Scalar upper;
};
BgrBounds objectBgrBounds(const PlaneTexture& objectTexture);

}  // namespace stereo
