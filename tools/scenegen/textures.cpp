#include "scenegen/textures.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

constexpr int kHueCircle = 180;  // OpenCV's 8-bit hue: 0..179

// Object colours, as fractions of the full range, before 8-bit conversion.
constexpr float kObjectSatMin = 0.72f;
constexpr float kObjectValueMin = 0.35f;

// A grey wall's saturation: below the lower saturation bound of every plate (130 of 255).
constexpr float kGreyWallSaturationMax = 0.3f;

// Stretches noise so that its middle 4 standard deviations fill 0..1.
cv::Mat1f stretchToUnit(const cv::Mat1f& noise) {
  cv::Scalar mean;
  cv::Scalar stddev;
  cv::meanStdDev(noise, mean, stddev);
  cv::Mat1f stretched;
  noise.convertTo(stretched, CV_32F, 1.0 / (4.0 * stddev[0]), 0.5 - mean[0] / (4.0 * stddev[0]));
  cv::min(cv::max(stretched, 0.0), 1.0, stretched);
  return stretched;
}

// BGR in 0..255 from hue (degrees), saturation and value (0..1) planes.
cv::Mat3f hsvToBgr(const cv::Mat1f& hueDeg, const cv::Mat1f& saturation, const cv::Mat1f& value) {
  cv::Mat3f hsv;
  cv::merge(std::vector<cv::Mat>{hueDeg, saturation, value}, hsv);
  cv::Mat3f bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  bgr *= 255.0;
  // Pure black is kept for what lies outside the rectified view.
  cv::max(bgr, cv::Scalar::all(1.0), bgr);
  return bgr;
}

cv::Mat1f scaled(const cv::Mat1f& unit, float low, float high) {
  cv::Mat1f out;
  unit.convertTo(out, CV_32F, high - low, low);
  return out;
}

// Hues in degrees brought into 0..360.
void wrapHues(cv::Mat1f& hueDeg) {
  for (float& hue : hueDeg) {
    hue = hue < 0.0f ? hue + 360.0f : (hue >= 360.0f ? hue - 360.0f : hue);
  }
}

// Margins of the colour bounds beyond the channels of the object texture: rendering averages the
// texture, and its edges mix with the background.
constexpr double kChannelMarginBelow = 30.0;
constexpr double kChannelMarginAbove = 20.0;

int wrappedHue(int hue) {
  return ((hue % kHueCircle) + kHueCircle) % kHueCircle;
}

}  // namespace

WallHues wallHuesFor(const std::vector<int>& plateHues) {
  // The hues each plate's bounds and guard take, marked on the circle.
  std::vector<bool> taken(kHueCircle, false);
  for (const int hue : plateHues) {
    for (int h = hue - kHueBoundBelow - kWallHueGuard; h <= hue + kHueBoundAbove + kWallHueGuard;
         ++h) {
      taken[wrappedHue(h)] = true;
    }
  }
  const WallHues usual;
  bool usualClear = true;
  for (int step = 0; step <= usual.length; ++step) {
    usualClear = usualClear && !taken[wrappedHue(usual.first + step)];
  }
  if (usualClear) {
    return usual;
  }
  // The widest run of free hues, going twice round so that a run across 179/0 is whole.
  int bestFirst = 0;
  int bestLength = 0;
  for (int start = 0, run = 0; start < 2 * kHueCircle; ++start) {
    run = taken[start % kHueCircle] ? 0 : std::min(run + 1, kHueCircle);
    if (run > bestLength) {
      bestLength = run;
      bestFirst = start - run + 1;
    }
  }
  if (bestLength < kLeastWallArc) {
    return WallHues{usual.first, usual.length, true};
  }
  const int length = std::min(bestLength - 1, usual.length);  // the arc holds length + 1 hues
  return WallHues{wrappedHue(bestFirst + (bestLength - length) / 2), length, false};
}

cv::Mat1f valueNoise(cv::Size size, const std::vector<int>& cellSizes, cv::RNG& rng) {
  cv::Mat1f sum = cv::Mat1f::zeros(size);
  for (const int cell : cellSizes) {
    // A lattice one cell larger than needed on every side, so the crop has no border effects.
    cv::Mat1f lattice(size.height / cell + 3, size.width / cell + 3);
    rng.fill(lattice, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat1f smooth;
    cv::resize(lattice, smooth, cv::Size(lattice.cols * cell, lattice.rows * cell), 0, 0,
               cv::INTER_CUBIC);
    sum += smooth(cv::Rect(cell, cell, size.width, size.height));
  }
  return stretchToUnit(sum);
}

PlaneTexture backgroundTexture(const cv::Rect2d& extentMm, std::uint64_t seed,
                               const WallHues& hues) {
  PlaneTexture texture;
  texture.mmPerTexel = 2.0;
  texture.origin = extentMm.tl();
  const cv::Size size(static_cast<int>(extentMm.width / texture.mmPerTexel) + 1,
                      static_cast<int>(extentMm.height / texture.mmPerTexel) + 1);
  cv::RNG rng(seed);
  const std::vector<int> scales{4, 8, 16, 32, 64};
  const cv::Mat1f hue = valueNoise(size, {32, 64, 128, 256}, rng);
  const cv::Mat1f saturation = valueNoise(size, {16, 64, 256}, rng);
  const cv::Mat1f value = valueNoise(size, scales, rng);
  // OpenCV's 8-bit hue is half the angle in degrees.
  cv::Mat1f hueDeg = scaled(hue, 2.0f * hues.first, 2.0f * (hues.first + hues.length));
  wrapHues(hueDeg);
  texture.texels = hsvToBgr(hueDeg,
                            scaled(saturation, 0.25f * (hues.grey ? 0.2f : 1.0f),
                                   hues.grey ? kGreyWallSaturationMax : 0.85f),
                            scaled(value, 0.2f, 0.95f));
  return texture;
}

PlaneTexture objectTexture(double sideMm, std::uint64_t seed, int objectHue) {
  PlaneTexture texture;
  texture.mmPerTexel = 0.5;
  const int texelsPerSide = static_cast<int>(sideMm / texture.mmPerTexel) + 1;
  const cv::Size size(texelsPerSide, texelsPerSide);
  cv::RNG rng(seed);
  const cv::Mat1f hue = valueNoise(size, {16, 64}, rng);
  const cv::Mat1f saturation = valueNoise(size, {8, 32}, rng);
  const cv::Mat1f value = valueNoise(size, {4, 8, 16, 32, 64}, rng);
  // OpenCV's 8-bit hue is half the angle in degrees.
  const float centreDeg = 2.0f * objectHue;
  const float spreadDeg = 2.0f * kObjectHueSpread;
  cv::Mat1f hueDeg = scaled(hue, centreDeg - spreadDeg, centreDeg + spreadDeg);
  wrapHues(hueDeg);
  texture.texels = hsvToBgr(hueDeg, scaled(saturation, kObjectSatMin, 0.98f),
                            scaled(value, kObjectValueMin, 1.0f));
  return texture;
}

HsvBounds objectHsvBounds(int objectHue) {
  // Rendered, the default red object spans hue 2..8, saturation 182..251 and value 89..255 (8-bit);
  // the lower bounds leave room for the greyer mixtures at the object's edges.
  const int lowerHue = objectHue - kHueBoundBelow;
  const int upperHue = objectHue + kHueBoundAbove;
  HsvBounds bounds{cv::Scalar(lowerHue, 130, 60), cv::Scalar(upperHue, 255, 255)};
  if (lowerHue >= 0 && upperHue < kHueCircle) {
    return bounds;
  }
  // Split at 179/0. The object's own hues (objectHue +- kObjectHueSpread) tell which half holds
  // more of it.
  const int top = wrappedHue(lowerHue);     // the upper half: top..179
  const int bottom = wrappedHue(upperHue);  // the lower half: 0..bottom
  int onTop = 0;
  for (int h = objectHue - kObjectHueSpread; h <= objectHue + kObjectHueSpread; ++h) {
    onTop += wrappedHue(h) >= top ? 1 : 0;
  }
  const bool topFirst = 2 * onTop > 2 * kObjectHueSpread + 1;
  bounds.lower[0] = topFirst ? top : 0;
  bounds.upper[0] = topFirst ? kHueCircle - 1 : bottom;
  bounds.secondHue = true;
  bounds.secondLowerHue = topFirst ? 0 : top;
  bounds.secondUpperHue = topFirst ? bottom : kHueCircle - 1;
  return bounds;
}

BgrBounds objectBgrBounds(const PlaneTexture& objectTexture) {
  // For the default red the texture has red 89..255, green 10..120 and blue 2..71. Unlike the
  // HSV bounds these also take in a few percent of the background.
  BgrBounds bounds;
  for (int channel = 0; channel < 3; ++channel) {
    cv::Mat1f plane;
    cv::extractChannel(objectTexture.texels, plane, channel);
    double lowest = 0.0;
    double highest = 0.0;
    cv::minMaxLoc(plane, &lowest, &highest);
    bounds.lower[channel] = std::max(0.0, std::floor(lowest - kChannelMarginBelow));
    bounds.upper[channel] = std::min(255.0, std::ceil(highest + kChannelMarginAbove));
  }
  return bounds;
}

}  // namespace stereo
