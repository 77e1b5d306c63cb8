/*
 * Turns the pixels of a rectangle into colour bounds, then measures how well a mask made from
 * those bounds tells the object from its background. pickBounds runs the channels through the same
 * steps, histogram, trimmed span and widening, with hue taking a detour through a search round the
 * colour circle. The mask functions then threshold and clean an image with such a filter, separate
 * the object from the background and report the shares covered. No state is kept between calls:
 * filters, masks and spans are passed along by the caller. The remaining functions put results
 * into words, write a filter to a path, and compare filters.
 */
#include "colorpick/color_bounds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

// The value reached after `rank` pixels (1-based) of a histogram whose levels start at level 0.
int levelAtRank(const std::vector<long>& counts, long rank) {
  // Cumulative count up to and including the current level. With counts {3, 0, 5} and rank 4 it
  // runs 3, 3, 8, so level 2 is returned; for a rank of 1 or more an empty level is never the
  // answer.
  long seen = 0;
  for (std::size_t level = 0; level < counts.size(); ++level) {
    seen += counts[level];
    if (seen >= rank) {
      return static_cast<int>(level);
    }
  }
  // Reached only when rank exceeds the number of pixels counted; the top level is returned then.
  return static_cast<int>(counts.size()) - 1;
}

// Both ends are inclusive, so a span of a single level has high - low equal to 0.
struct Span {
  int low = 0;
  int high = 0;
};

// The trimmed span of a histogram: as many pixels left out below as above.
Span trimmedSpan(const std::vector<long>& counts, long total) {
  // Rounding down means that under 50 pixels nothing is trimmed and the span is the plain minimum
  // and maximum. With 1000 pixels, 20 are dropped at each end and the ranks looked up are 21 and
  // 980.
  const long trimmed = static_cast<long>(std::floor(kTrimmedShare * static_cast<double>(total)));
  return {levelAtRank(counts, trimmed + 1), levelAtRank(counts, total - trimmed)};
}

// The share is rounded up before it is compared with the least margin. With a least margin of 8, a
// span of 10 levels gives 3 and so 8 wins; from 33 levels on (8.25, rounded up to 9) the span
// decides.
int marginFor(const Span& span, int least) {
  return std::max(least, static_cast<int>(std::ceil(kMarginShareOfSpan * (span.high - span.low))));
}

// The widened bounds of a channel whose values run 0..top.
Span widened(const Span& span, int least, int top) {
  // A span of 5..60 with a least margin of 8 gets a margin of 14 and becomes 0..74, the lower end
  // being cut at 0.
  const int margin = marginFor(span, least);
  return {std::max(0, span.low - margin), std::min(top, span.high + margin)};
}

std::vector<long> histogramOf(const cv::Mat& channel, int levels) {
  std::vector<long> counts(levels, 0);
  for (int y = 0; y < channel.rows; ++y) {
    const uchar* row = channel.ptr<uchar>(y);
    for (int x = 0; x < channel.cols; ++x) {
      // The cap keeps the index inside counts when a histogram has fewer than 256 levels, as the
      // hue's does.
      ++counts[std::min<int>(row[x], levels - 1)];
    }
  }
  return counts;
}

// The narrowest trimmed arc of the hue circle: its first hue (0..179) and its length in steps.
// Turning the circle so that it starts at each hue in turn, the arc that does not cross 179/0 is
// kept unless a strictly narrower one does.
struct HueArc {
  // The length is last hue minus first, so a single hue has length 0. An arc from 175 with length
  // 10 reaches 185, that is hue 5, and wraps; one from 170 with length 9 ends on 179 and does not.
  int start = 0;
  int length = 0;
  bool wraps() const { return start + length >= kHueSteps; }
};

HueArc narrowestHueArc(const std::vector<long>& hueCounts, long total) {
  HueArc best;
  bool found = false;
  std::vector<long> turned(kHueSteps);
  // Shift 0 is the unturned scale and must come first: with the strict comparison below, that is
  // what favours the arc that does not wrap. The cost depends on the 180 steps, not on the size of
  // the region.
  for (int shift = 0; shift < kHueSteps; ++shift) {
    for (int step = 0; step < kHueSteps; ++step) {
      // Step 0 stands for hue shift. Pixels at 175..179 and 0..5 span 179 steps unturned, but at
      // shift 6 they lie on steps 169..179, a length of 10, and adding the shift back gives start
      // 175.
      turned[step] = hueCounts[(step + shift) % kHueSteps];
    }
    const Span span = trimmedSpan(turned, total);
    const int length = span.high - span.low;
    // The flag is needed because best starts with length 0, which no arc could beat.
    if (!found || length < best.length) {
      best = {(span.low + shift) % kHueSteps, length};
      found = true;
    }
  }
  return best;
}

// The widened hue range of an arc across 179/0 as its two halves, the one holding more of the
// region's pixels first: clickdepth and maskdepth read only that one.
void setWrappedHues(const HueArc& arc, const std::vector<long>& hueCounts, ColorFilter& f) {
  // Only called for an arc that wraps. An arc from 174 with length 12 gets a margin of 3, so low
  // is 171 and high is 9, giving the halves 171..179 and 0..9.
  const int margin = marginFor({0, arc.length}, kLeastHueMargin);
  const int low = arc.start - margin;                            // may run below 0
  const int high = arc.start + arc.length + margin - kHueSteps;  // above 0: past the wrap
  // The 1 also catches halves that merely touch, with no hue left between them. An arc from 60
  // with length 120 has a margin of 30, so both ends land on 30. The second range is left as it
  // came in.
  if (low <= high + 1) {  // the widened arc closes the circle: every hue
    f.lH = 0;
    f.hH = kHueSteps - 1;
    return;
  }
  const Span upper{std::max(low, 0), kHueSteps - 1};
  const Span lower{0, std::min(high, kHueSteps - 1)};
  // Counts over the widened halves, margins included, so pixels trimmed from the arc can still
  // count here. On a tie the upper half goes first.
  const auto pixels = [&](const Span& span) {
    long sum = 0;
    for (int hue = span.low; hue <= span.high; ++hue) {
      sum += hueCounts[hue];
    }
    return sum;
  };
  const bool upperFirst = pixels(upper) >= pixels(lower);
  const Span& first = upperFirst ? upper : lower;
  const Span& second = upperFirst ? lower : upper;
  f.lH = first.low;
  f.hH = first.high;
  f.secondHue = true;
  f.lH2 = second.low;
  f.hH2 = second.high;
}

}  // namespace

PickedBounds pickBounds(const cv::Mat& image, const cv::Rect& region) {
  // The intersection equals region only when the rectangle lies wholly inside the image. A failed
  // check throws cv::Exception, before the crop and before any rank is computed from the area.
  CV_Assert(image.type() == CV_8UC3 && region.area() > 0 &&
            (region & cv::Rect(cv::Point(0, 0), image.size())) == region);
  // A view into the image, not a copy; split and cvtColor write their results to other matrices.
  const cv::Mat pixels = image(region);
  const long total = static_cast<long>(region.area());

  std::array<cv::Mat, 3> bgr;
  cv::split(pixels, bgr.data());
  std::array<Span, 3> bgrBounds;
  for (int c = 0; c < 3; ++c) {
    bgrBounds[c] = widened(trimmedSpan(histogramOf(bgr[c], 256), total), kLeastLevelMargin, 255);
  }

  cv::Mat strongest;
  cv::Mat weakest;
  cv::max(bgr[0], bgr[1], strongest);
  cv::max(strongest, bgr[2], strongest);
  cv::min(bgr[0], bgr[1], weakest);
  cv::min(weakest, bgr[2], weakest);
  // Per pixel, the largest of B, G and R minus the smallest: B 40, G 60, R 200 gives 160. The
  // difference cannot go below 0.
  const Span chroma = trimmedSpan(histogramOf(strongest - weakest, 256), total);

  cv::Mat hsvPixels;
  cv::cvtColor(pixels, hsvPixels, cv::COLOR_BGR2HSV, 0);
  std::array<cv::Mat, 3> hsv;
  cv::split(hsvPixels, hsv.data());
  const std::vector<long> hueCounts = histogramOf(hsv[0], kHueSteps);
  const HueArc arc = narrowestHueArc(hueCounts, total);

  PickedBounds picked;
  ColorFilter& f = picked.filter;
  f.lB = bgrBounds[0].low;
  f.hB = bgrBounds[0].high;
  f.lG = bgrBounds[1].low;
  f.hG = bgrBounds[1].high;
  f.lR = bgrBounds[2].low;
  f.hR = bgrBounds[2].high;
  // The BGR bounds above are filled in as well, but HSV is the mode in force. The margin of at
  // least 8 keeps hS and hV above 0, so asProgramsReadIt arrives at the same mode.
  f.modeHSV = true;
  // The upper end of the trimmed span is tested, so a few coloured specks do not make a grey
  // object count as coloured. A value of 23 is colourless, 24 is not.
  picked.colourless = chroma.high < kColourlessChroma;
  // Colourless takes precedence: the arc of such a region is built from noise, so its wrapping
  // means nothing.
  picked.hueWraps = !picked.colourless && arc.wraps();
  if (picked.hueWraps) {
    setWrappedHues(arc, hueCounts, f);
  } else {
    // Widened beyond 0 or 179 the hue is cut there: the pixels past the end are red of the other
    // side, which the trimmed arc already found to be rare.
    const Span hue = picked.colourless ? Span{0, kHueSteps - 1}
                                       : widened({arc.start, arc.start + arc.length},
                                                 kLeastHueMargin, kHueSteps - 1);
    f.lH = hue.low;
    f.hH = hue.high;
  }
  const Span saturation =
      widened(trimmedSpan(histogramOf(hsv[1], 256), total), kLeastLevelMargin, 255);
  const Span value = widened(trimmedSpan(histogramOf(hsv[2], 256), total), kLeastLevelMargin, 255);
  f.lS = saturation.low;
  f.hS = saturation.high;
  f.lV = value.low;
  f.hV = value.high;
  return picked;
}

cv::Mat cleanedMask(const cv::Mat& image, const ColorFilter& filter) {
  cv::Mat mask = thresholdColor(image, filter);
  cleanMask(mask, makeElement());
  return mask;
}

double maskShare(const cv::Mat& mask) {
  // An empty mask has a total of 0, which would otherwise be the divisor.
  if (mask.empty()) {
    return 0.0;
  }
  return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
}

Selectivity selectivityOf(const cv::Mat& mask, const cv::Rect& region, const cv::Mat& object) {
  // Starts as the whole image and has the rectangle, then the object, cut out. In a 100 by 100
  // image with an object of 1000 pixels containing the rectangle, 9000 remain; a mask covering 450
  // of them gives a rest of 0.05, which coversBackground does not yet report.
  cv::Mat background = cv::Mat(mask.size(), CV_8U, cv::Scalar(255));
  background(region).setTo(0);
  if (!object.empty()) {
    background.setTo(0, object);
  }
  const double backgroundArea = cv::countNonZero(background);
  Selectivity selectivity;
  selectivity.region = cv::countNonZero(mask(region)) / static_cast<double>(region.area());
  selectivity.rest =
      backgroundArea > 0 ? cv::countNonZero(mask & background) / backgroundArea : 0.0;
  return selectivity;
}

namespace {

// The mask's connected regions (8-connected) that have a pixel in the rectangle.
cv::Mat regionsMeeting(const cv::Mat& mask, const cv::Rect& region) {
  cv::Mat labels;
  const int count = cv::connectedComponents(mask, labels, 8, CV_32S);
  // The count includes label 0, the unset pixels, so there is one entry per label and the labels
  // can be used directly as indices.
  std::vector<uchar> meets(count, 0);
  for (int y = region.y; y < region.y + region.height; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = region.x; x < region.x + region.width; ++x) {
      // Pixels with the same label write the same value, so repeated visits do no harm. Label 0
      // stays 0, otherwise the unset pixels would become part of the result.
      meets[row[x]] = row[x] != 0 ? 1 : 0;
    }
  }
  cv::Mat meeting = cv::Mat::zeros(mask.size(), CV_8U);
  for (int y = 0; y < mask.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    uchar* out = meeting.ptr<uchar>(y);
    for (int x = 0; x < mask.cols; ++x) {
      // A region that touches the rectangle is kept whole, including what lies outside it.
      out[x] = meets[row[x]] ? 255 : 0;
    }
  }
  return meeting;
}

// The filter with every bound moved out by the margins of kEdgeTest*.
ColorFilter loosened(ColorFilter f) {
  // Bounds are cut at the ends of the scale and hue is not carried across the wrap: 0..9 moved by
  // 6 becomes 0..15. With two ranges the other half already covers the far side.
  const auto out = [](int& low, int& high, int by, int top) {
    low = std::max(0, low - by);
    high = std::min(top, high + by);
  };
  out(f.lH, f.hH, kEdgeTestHueSteps, kHueSteps - 1);
  if (f.secondHue) {
    out(f.lH2, f.hH2, kEdgeTestHueSteps, kHueSteps - 1);
  }
  out(f.lS, f.hS, kEdgeTestLevels, 255);
  out(f.lV, f.hV, kEdgeTestLevels, 255);
  out(f.lB, f.hB, kEdgeTestLevels, 255);
  out(f.lG, f.hG, kEdgeTestLevels, 255);
  out(f.lR, f.hR, kEdgeTestLevels, 255);
  return f;
}

}  // namespace

cv::Mat objectRegionOf(const cv::Mat& image, const ColorFilter& filter, const cv::Rect& region) {
  const cv::Mat object = regionsMeeting(cleanedMask(image, filter), region);
  // No set pixel of the cleaned mask lies in the rectangle, so there is no outline to test.
  if (cv::countNonZero(object) == 0) {
    return cv::Mat();
  }
  // The ring of pixels 2 to kEdgeTestRingPx from the object's outline, past its anti-aliased rim.
  const auto dilated = [&](int radius) {
    cv::Mat out;
    cv::dilate(
        object, out,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)),
        cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
  };
  // Pixels reached by the larger dilation but not by the one of radius 1. Holes in the object
  // contribute to the ring too, where they are wide enough.
  const cv::Mat ring = dilated(kEdgeTestRingPx) & ~dilated(1);
  const double ringArea = cv::countNonZero(ring);
  // The loosened threshold is used raw, without cleanMask, so each ring pixel is judged by its own
  // colour.
  const double passing = cv::countNonZero(ring & thresholdColor(image, loosened(filter)));
  // With a ring of 500 pixels, 100 passing still count as an edge and 101 do not. An object that
  // fills the image has no ring and is returned as it is.
  if (ringArea > 0 && passing > kMostRingShare * ringArea) {
    return cv::Mat();  // the colour fades out gradually: this is background, not an object
  }
  return object;
}

Selectivity selectivityAgainstBackground(const cv::Mat& image, const ColorFilter& filter,
                                         const cv::Rect& region) {
  // When objectRegionOf returns an empty Mat, only the rectangle is taken out of the background,
  // so a mask that spreads beyond it raises the rest share.
  return selectivityOf(cleanedMask(image, filter), region, objectRegionOf(image, filter, region));
}

std::string describeSelectivity(const Selectivity& selectivity) {
  char text[96];
  std::snprintf(text, sizeof(text), "el %.1f %% del rectangulo y el %.1f %% del resto de la imagen",
                100.0 * selectivity.region, 100.0 * selectivity.rest);
  return text;
}

std::string backgroundWarning(const Selectivity& selectivity) {
  char share[16];
  // Rounded to a whole percentage: a rest of 0.664 is shown as 66.
  std::snprintf(share, sizeof(share), "%.0f", 100.0 * selectivity.rest);
  return std::string("estos limites cubren tambien el ") + share +
         " % del fondo: arrastre solo sobre el objeto";
}

std::string describeBounds(const ColorFilter& filter) {
  std::ostringstream text;
  // Only the bounds of the mode in force are described, even when the filter holds both sets.
  if (filter.modeHSV) {
    text << "HSV: H " << filter.lH << ".." << filter.hH;
    if (filter.secondHue) {
      text << " y " << filter.lH2 << ".." << filter.hH2;
    }
    text << ", S " << filter.lS << ".." << filter.hS << ", V " << filter.lV << ".." << filter.hV;
  } else {
    text << "BGR: B " << filter.lB << ".." << filter.hB << ", G " << filter.lG << ".." << filter.hG
         << ", R " << filter.lR << ".." << filter.hR;
  }
  return text.str();
}

std::string writeBounds(const ColorFilter& filter, const std::string& path) {
  return writeColorFilter(
      filter, path,
      "Limites de color del objeto, inclusivos, elegidos con colorpick; H de 0 "
      "a 179; con H, S y V a 0 se usan los limites BGR; hH2 y lH2, si estan, son "
      "un segundo rango de H (un rojo que cruza 179/0) que leen objectdepth y "
      "colorpick");
}

ColorFilter asProgramsReadIt(ColorFilter filter) {
  // The mode passed in is ignored and worked out again from the six bounds; a single nonzero one
  // is enough for HSV. The second hue range plays no part in the choice.
  filter.modeHSV = !(filter.hH == 0 && filter.hS == 0 && filter.hV == 0 && filter.lH == 0 &&
                     filter.lS == 0 && filter.lV == 0);
  return filter;
}

bool sameBounds(const ColorFilter& a, const ColorFilter& b) {
  // The second hue range is compared even when neither filter has secondHue set, so differing
  // leftover values there make the filters unequal.
  return a.modeHSV == b.modeHSV && a.secondHue == b.secondHue && a.hH2 == b.hH2 && a.lH2 == b.lH2 &&
         a.hH == b.hH && a.hS == b.hS && a.hV == b.hV && a.lH == b.lH && a.lS == b.lS &&
         a.lV == b.lV && a.hR == b.hR && a.hG == b.hG && a.hB == b.hB && a.lR == b.lR &&
         a.lG == b.lG && a.lB == b.lB;
}

}  // namespace stereo
