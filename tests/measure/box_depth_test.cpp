// The depth of the object in a box: drawn disparity maps of plates before a wall, each case a box
// placed as a user or a detector places one.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stereo/measure/box_depth.hpp"

namespace stereo {

namespace {

// A rectified rig: f 500 px, baseline 60 mm; disparity = 30000 / Z px.
constexpr double kFocal = 500.0, kBaseline = 60.0;

cv::Mat rigQ() {
  cv::Mat Q = cv::Mat::zeros(4, 4, CV_64F);
  Q.at<double>(0, 0) = Q.at<double>(1, 1) = 1.0;
  Q.at<double>(0, 3) = -320.0;
  Q.at<double>(1, 3) = -240.0;
  Q.at<double>(2, 3) = kFocal;
  Q.at<double>(3, 2) = 1.0 / kBaseline;
  return Q;
}

// The matcher's block, and how far it spills a nearer disparity over an edge: its half size.
constexpr int kBlockSize = 5;
constexpr int kSpillPx = kBlockSize / 2;

short disparityAt(double z) {
  return static_cast<short>(std::lround(16.0 * kFocal * kBaseline / z));
}

struct Patch {
  cv::Rect area;   // image px
  double depthMm;  // 0: no valid disparity there
};

struct BoxCase {
  const char* name;
  std::vector<Patch> patches;  // drawn in order over a wall at 2000 mm
  cv::Rect box;
  std::optional<double> depthMm;  // what the box's object is at; nothing: no object
  double widthMm;                 // its width (0: not checked)
};

// A plate 100 x 100 px at (270, 190); a box 40 % larger in area (118 x 118 px) centred on it.
// Every patch is drawn as the matcher gives it, kSpillPx wider on its left and right than it is.
const BoxCase kCases[] = {
    {"box 40% larger than the plate",
     {{{270, 190, 100, 100}, 1000}},
     {261, 181, 118, 118},
     1000,
     200},
    // The wall left of the plate that the right image cannot see (30 - 15 px of disparity wide)
    // takes the plate's disparity in some rows, as the matcher gives it.
    {"the plate's disparity over the wall it hides from the right camera",
     {{{270, 190, 100, 100}, 1000}, {{255, 200, 15, 16}, 1000}, {{255, 250, 15, 7}, 1000}},
     {250, 181, 128, 118},
     1000,
     200},
    {"plate at the box's left edge, a third of it",
     {{{270, 190, 100, 100}, 1000}},
     {330, 190, 120, 100},
     1000,
     80},
    {"two legs, the centre on the wall",
     {{{270, 190, 25, 100}, 1200}, {{345, 190, 25, 100}, 1200}},
     {270, 190, 100, 100},
     1200,
     0},
    {"nearer specks too few to be the object",
     {{{270, 190, 100, 100}, 1000}, {{262, 182, 4, 4}, 500}, {{372, 292, 4, 4}, 450}},
     {260, 180, 120, 120},
     1000,
     200},
    {"nothing but the wall", {}, {100, 100, 80, 80}, 2000, 0},
    {"a plate too small to be a mode: the wall",
     {{{300, 220, 20, 20}, 1000}},
     {260, 180, 120, 120},
     2000,
     0},
    {"nothing valid in the box",
     {{{260, 180, 120, 120}, 0}},
     {270, 190, 100, 100},
     std::nullopt,
     0},
};

TEST(BoxDepth, NearestModeWithAGoodShareIsTheObject) {
  cv::RNG rng(7);
  for (const BoxCase& c : kCases) {
    SCOPED_TRACE(c.name);
    cv::Mat disparity(480, 640, CV_16S, cv::Scalar(disparityAt(2000)));
    for (const Patch& patch : c.patches) {
      const cv::Rect spilt(patch.area.x - kSpillPx, patch.area.y, patch.area.width + 2 * kSpillPx,
                           patch.area.height);
      disparity(patch.depthMm > 0 ? spilt : patch.area)
          .setTo(patch.depthMm > 0 ? disparityAt(patch.depthMm) : -16);
    }
    // The matcher's jitter: a sixteenth of a pixel either way.
    cv::Mat jitter(disparity.size(), CV_16S);
    rng.fill(jitter, cv::RNG::UNIFORM, -1, 2);
    cv::Mat valid = disparity > 0;
    cv::add(disparity, jitter, disparity, valid);
    const cv::Rect window(0, 0, 640, 480);
    const std::optional<BoxDepth> depth =
        measureBox(disparity, window, c.box, rigQ(), 0, kBlockSize);
    ASSERT_EQ(depth.has_value(), c.depthMm.has_value());
    if (!depth) {
      continue;
    }
    EXPECT_NEAR(depth->measurement.median.z, *c.depthMm, 0.01 * *c.depthMm);
    EXPECT_LE(depth->lowZ, *c.depthMm);
    EXPECT_GE(depth->highZ, *c.depthMm);
    if (c.widthMm > 0) {
      // A pixel is 2 mm here.
      EXPECT_NEAR(depth->measurement.width, c.widthMm, 0.015 * c.widthMm);
    }
  }
}

// A plate turned away from the cameras spans a range of depths: the mode keeps all of it, so its
// width is the plate's, not the width of a slice of it.
TEST(BoxDepth, ATurnedPlateIsOneModeAcrossItsDepths) {
  cv::Mat disparity(480, 640, CV_16S, cv::Scalar(disparityAt(2000)));
  for (int col = 270; col < 370; ++col) {
    const double z = 900.0 + (col - 270) * 2.0;  // 900 to 1100 mm
    disparity(cv::Rect(col, 190, 1, 100)).setTo(disparityAt(z));
  }
  const std::optional<BoxDepth> depth =
      measureBox(disparity, cv::Rect(0, 0, 640, 480), cv::Rect(261, 181, 118, 118), rigQ(), 0, 0);
  ASSERT_TRUE(depth);
  EXPECT_NEAR(depth->measurement.median.z, 1000.0, 10.0);
  EXPECT_LE(depth->lowZ, 905.0);
  EXPECT_GE(depth->highZ, 1095.0);
  EXPECT_GT(depth->measurement.validPixels, 9500);
}

}  // namespace

}  // namespace stereo
