// When an object's pixels support a measurement, and the size its own points give: flat, tilted
// and round objects rendered through a pinhole in the test, with noise and stray pixels.

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "objectdepth/object_turn.hpp"
#include "synthetic_pair.hpp"

namespace stereo {

namespace {

// --- Refusals ------------------------------------------------------------------------------------

struct RefusalCase {
  std::string name;
  int valid;
  int area;
  double disparity;  // median, px
  std::string reason;
};

TEST(MeasurementRefusal, NamesWhyThePixelsDoNotSupportAMeasurement) {
  // Searched: 0..63 px; the least usable disparity: 1 px.
  const std::vector<RefusalCase> cases = {
      {"most pixels valid, well inside the range", 4800, 4848, 45.7, ""},
      {"exactly the least count and share", 50, 125, 30, ""},
      {"49 valid pixels", 49, 60, 30, "pocos_validos"},
      {"the same recording as both cameras: 8.7 % valid", 422, 4848, 30, "pocos_validos"},
      {"just under 40 %", 399, 1000, 30, "pocos_validos"},
      {"identical images give a disparity near 0", 4000, 4848, 0.06, "fuera_de_rango"},
      {"just under 1 px", 4000, 4848, 0.99, "fuera_de_rango"},
      {"at the end of the search: maybe nearer than it reaches", 4000, 4848, 62.5,
       "fuera_de_rango"},
      {"one pixel before the end", 4000, 4848, 62.0, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectMeasurement m;
    m.validPixels = c.valid;
    m.medianDisparity = c.disparity;
    EXPECT_EQ(measurementRefusal(m, c.area, kLeastUsableDisparityPx, 63.0), c.reason);
  }
}

struct TurnRefusalCase {
  std::string name;
  std::vector<objecttest::Patch> patches;
  bool identical;  // the left image as both cameras
  bool found;
  std::string reason;
};

// The turn's own refusals, for an object and a zone over it, tracked and over the whole frame.
TEST(MeasureTurn, RefusesWhatThePairCannotMeasureAndKeepsZOfAnObjectCutByTheBorder) {
  const objecttest::Patch plate{{300, 200, 100, 80}, 40};
  const std::vector<TurnRefusalCase> cases = {
      {"measured", {plate}, false, true, ""},
      {"identical images", {plate}, true, false, "imagenes_identicas"},
      {"in the matcher's blind columns", {{{0, 150, 50, 100}, 40}}, false, false, "pocos_validos"},
      {"cut by the bottom border: Z kept, no size",
       {{{300, 420, 100, 80}, 40}},
       false,
       true,
       "borde"},
  };
  const StereoCalibration calibration = objecttest::syntheticRig();
  const StereoParams params = objecttest::syntheticPairParams();
  const std::vector<ObjectSpec> specs = {{"verde", "verde.xml", objecttest::greenFilter()}};
  Zone zone;
  zone.name = "centro";
  zone.rect = cv::Rect(280, 180, 140, 120);
  for (const TurnRefusalCase& c : cases) {
    for (const bool fullFrame : {false, true}) {
      SCOPED_TRACE(c.name + (fullFrame ? ", whole frame" : ", tracked"));
      const objecttest::SyntheticPair pair = objecttest::renderPair(c.patches);
      StereoFrame frame;
      frame.frameIzdaRect = pair.left;
      frame.frameDchaRect = c.identical ? pair.left : pair.right;
      TurnSettings settings;
      settings.fullFrame = fullFrame;
      std::vector<ObjectState> states = initialStates(specs, 1);
      PairParts parts(frame, calibration);
      const TurnOutcome turn =
          measureTurn(parts, calibration, params, settings, states, {zone}, PairTiming());
      ASSERT_EQ(turn.reports.size(), 2u);
      const TurnReport& object = turn.reports[0];
      ASSERT_TRUE(object.regionFound);
      EXPECT_EQ(object.found(), c.found);
      EXPECT_EQ(object.reason(), c.reason);
      if (c.found) {
        EXPECT_NEAR(object.measurement.median.z, 2500, 25);
      }
      if (c.identical) {
        EXPECT_EQ(turn.reports[1].reason(), "imagenes_identicas");
        EXPECT_FALSE(turn.reports[1].found());
      }
    }
  }
}

// One matching serves every object and zone: its window holds each of their boxes, and each is
// measured as if it had been matched alone.
TEST(MeasureTurn, OneMatchingForAllObjectsAndZonesGivesWhatEachAloneGives) {
  const StereoCalibration calibration = objecttest::syntheticRig();
  const StereoParams params = objecttest::syntheticPairParams();
  ColorFilter blue = objecttest::greenFilter();
  blue.lH = 100;
  blue.hH = 130;
  const std::vector<objecttest::Patch> patches = {{{100, 80, 120, 100}, 45, {40, 200, 40}},
                                                  {{380, 260, 160, 120}, 30, {200, 60, 40}}};
  const objecttest::SyntheticPair pair = objecttest::renderPair(patches);
  StereoFrame frame;
  frame.frameIzdaRect = pair.left;
  frame.frameDchaRect = pair.right;
  const std::vector<ObjectSpec> specs = {{"verde", "verde.xml", objecttest::greenFilter()},
                                         {"azul", "azul.xml", blue}};
  Zone zone;
  zone.name = "abajo";
  zone.rect = cv::Rect(360, 240, 200, 160);
  PairParts parts(frame, calibration);
  std::vector<ObjectState> states = initialStates(specs, 1);
  const TurnOutcome together =
      measureTurn(parts, calibration, params, TurnSettings(), states, {zone}, PairTiming());
  ASSERT_EQ(together.reports.size(), 3u);
  for (const ObjectSpec& spec : specs) {
    SCOPED_TRACE(spec.name);
    std::vector<ObjectState> alone = initialStates({spec}, 1);
    const TurnOutcome single =
        measureTurn(parts, calibration, params, TurnSettings(), alone, {}, PairTiming());
    const TurnReport& a = single.reports[0];
    const TurnReport& t = together.reports[spec.name == "verde" ? 0 : 1];
    ASSERT_TRUE(a.found() && t.found());
    EXPECT_EQ((together.window & single.regions[0]->box), single.regions[0]->box);
    EXPECT_NEAR(t.measurement.median.z, a.measurement.median.z, 0.002 * a.measurement.median.z);
  }
  EXPECT_EQ((together.window & zone.rect), zone.rect);
  const TurnReport& z = together.reports[2];
  EXPECT_EQ(z.kind, kZoneKind);
  ASSERT_TRUE(z.found());
  EXPECT_NEAR(z.measurement.median.z, 100000.0 / 30, 0.01 * 100000.0 / 30);  // the blue plate
}

// --- Expected error ------------------------------------------------------------------------------

TEST(DepthError, IsZSquaredOverFocalTimesBaselineTimesTheDisparityError) {
  const cv::Mat Q =
      (cv::Mat_<double>(4, 4) << 1, 0, 0, -320, 0, 1, 0, -240, 0, 0, 0, 700, 0, 0, 1.0 / 60, 0);
  // Z = f B / d: one more pixel of disparity at 1400 mm (d = 30) moves Z by 1400 / 31 x 1.
  EXPECT_NEAR(depthError(Q, 1400, 1.0), 1400.0 * 1400.0 / (700 * 60), 1e-9);
  EXPECT_NEAR(depthError(Q, 1400, kMatchingErrorPx), 46.667 * kMatchingErrorPx, 1e-3);
  EXPECT_DOUBLE_EQ(depthError(Q, 1400, kDisparityStepPx), depthStep(Q, 1400));
  // 12 px of motion per 33.3 ms with the right camera 33.3 ms late: 12 px of disparity.
  EXPECT_NEAR(skewDisparityError(12, 33.3, -33.3), 12.0, 1e-9);
  EXPECT_EQ(skewDisparityError(12, 0, 33.3), 0.0);  // no time between the pairs: nothing known
}

// --- Size ----------------------------------------------------------------------------------------

constexpr double kFocal = 700;
const cv::Point2d kCentre(320, 240);

// A surface seen through a pinhole of focal kFocal at kCentre: for each pixel, the point where
// its ray (through the pixel's centre) meets the surface, or nothing.
using Surface = std::function<std::optional<cv::Point3d>(const cv::Point3d& ray)>;

struct Rendered {
  cv::Mat points;  // CV_32FC3
  cv::Mat usable;  // CV_8UC1
};

Rendered render(const Surface& surface, cv::Size size, double noiseShare, unsigned seed) {
  cv::RNG random(seed);
  Rendered r{cv::Mat(size, CV_32FC3, cv::Scalar::all(0)), cv::Mat::zeros(size, CV_8UC1)};
  for (int row = 0; row < size.height; ++row) {
    for (int col = 0; col < size.width; ++col) {
      const cv::Point3d ray((col - kCentre.x) / kFocal, (row - kCentre.y) / kFocal, 1.0);
      const std::optional<cv::Point3d> p = surface(ray);
      if (!p) {
        continue;
      }
      // Depth noise as the matcher gives it: the whole point moves along its ray.
      const cv::Point3d noisy = *p * (1.0 + random.gaussian(noiseShare));
      r.points.at<cv::Vec3f>(row, col) = cv::Vec3f(noisy.x, noisy.y, noisy.z);
      r.usable.at<uchar>(row, col) = 255;
    }
  }
  return r;
}

// A plate of width x height mm centred at centre, turned by tilt degrees about the vertical.
Surface plate(cv::Point3d centre, double width, double height, double tilt) {
  const double a = tilt * CV_PI / 180;
  const cv::Point3d across(std::cos(a), 0, std::sin(a));
  const cv::Point3d normal(-std::sin(a), 0, std::cos(a));
  return [=](const cv::Point3d& ray) -> std::optional<cv::Point3d> {
    const double t = centre.dot(normal) / ray.dot(normal);
    const cv::Point3d p = ray * t;
    const cv::Point3d local = p - centre;
    if (std::abs(local.dot(across)) > width / 2 || std::abs(local.y) > height / 2) {
      return std::nullopt;
    }
    return p;
  };
}

Surface ball(cv::Point3d centre, double diameter) {
  return [=](const cv::Point3d& ray) -> std::optional<cv::Point3d> {
    const double r = diameter / 2;
    const double a = ray.dot(ray), b = -2 * ray.dot(centre), c = centre.dot(centre) - r * r;
    const double discriminant = b * b - 4 * a * c;
    if (discriminant < 0) {
      return std::nullopt;
    }
    return ray * ((-b - std::sqrt(discriminant)) / (2 * a));  // the near side
  };
}

struct SizeCase {
  std::string name;
  Surface surface;
  double width, height;  // as seen, mm
  double within = 0.03;  // the share of each the size may be off
};

TEST(SizeWithinBand, GivesAFlatATiltedAndARoundObjectsSizeAsSeenWithin3Percent) {
  const cv::Size size(640, 480);
  const std::vector<SizeCase> cases = {
      {"a plate face-on below the centre", plate({0, 150, 700}, 100, 100, 0), 100, 100},
      {"a plate face-on, far and to the side", plate({-400, -150, 1900}, 300, 200, 0), 300, 200},
      {"a plate tilted by 30 degrees", plate({50, 0, 800}, 100, 100, 30), 100 * std::cos(CV_PI / 6),
       100},
      // Its near side is the taller in the image: its top and bottom rows are that side's alone,
      // and their depth is that side's (the depth of the whole top rows' pixels made it 2 % high).
      {"a plate 150 x 120 mm tilted by 30 degrees on the axis", plate({0, 0, 900}, 150, 120, 30),
       150 * std::cos(CV_PI / 6), 120, 0.015},
      {"a plate tilted by 30 degrees the other way, off centre",
       plate({-150, 120, 1200}, 200, 150, -30), 200 * std::cos(CV_PI / 6), 150},
      {"a ball", ball({0, 0, 700}, 100), 100, 100},
      // Off the axis a ball's outline is the circle where the rays touch it, a diameter times the
      // cosine of the angle off the axis (0.99 at 8 degrees).
      {"a ball below and to the side", ball({90, 110, 1000}, 160), 160 * 0.99, 160 * 0.99},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rendered r = render(c.surface, size, 0.003, 5);
    // The wall behind of the same colour: 2 % of the object's pixels, in a strip that touches it
    // (as in the blue-plate scene), at 2000 mm.
    const int objectPixels = cv::countNonZero(r.usable);
    cv::Mat object = r.usable.clone();
    cv::Rect box = cv::boundingRect(object);
    int strays = 0;
    for (int row = box.y; row < box.br().y && strays < objectPixels / 50; ++row) {
      const int col = std::min(size.width - 1, box.br().x);
      r.points.at<cv::Vec3f>(row, col) =
          cv::Vec3f((col - kCentre.x) / kFocal * 2000, (row - kCentre.y) / kFocal * 2000, 2000);
      r.usable.at<uchar>(row, col) = 255;
      ++strays;
    }
    std::vector<float> zs;
    for (int row = 0; row < size.height; ++row) {
      for (int col = 0; col < size.width; ++col) {
        if (r.usable.at<uchar>(row, col) != 0) {
          zs.push_back(r.points.at<cv::Vec3f>(row, col)[2]);
        }
      }
    }
    std::vector<float> sorted = zs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    const BandSize got =
        sizeWithinBand(r.points, r.usable, median, sizeBandHalfWidth(median, robustSpread(zs)));
    EXPECT_NEAR(got.width, c.width, c.within * c.width);
    EXPECT_NEAR(got.height, c.height, c.within * c.height);
    EXPECT_LE(got.pixels, objectPixels);
    EXPECT_GE(got.pixels, 0.95 * objectPixels);
  }
}

}  // namespace

}  // namespace stereo
