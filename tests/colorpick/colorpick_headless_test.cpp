// colorpick without windows: bounds picked from a region of the plate in the sample scene, scored
// against the plate's true region, and the refusals of input it cannot use.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "color_bounds.hpp"
#include "color_mask.hpp"
#include "plate_scene.hpp"

namespace {

namespace fs = std::filesystem;
using colorpicktest::Coverage;
using colorpicktest::coverageOf;
using colorpicktest::PlateScene;

constexpr double kLeastPlateCoverage = 0.95;
constexpr double kMostRestCoverage = 0.01;

std::string rectangleArgument(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

e2e::Completed runColorpick(const std::vector<std::string>& args, const std::string& workdir = "") {
  e2e::Launch launch;
  launch.program = e2e::binPath("colorpick");
  launch.args = args;
  launch.workdir = workdir;
  return e2e::run(launch, 60);  // no display: DISPLAY is unset
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The scene and its left image as a file are made once for the suite.
class HeadlessPick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = std::make_unique<PlateScene>();
    leftImage_ = scene_->root() + "/left_rectified.png";
    cv::imwrite(leftImage_, scene_->left());
  }
  static void TearDownTestSuite() { scene_.reset(); }

  static inline std::unique_ptr<PlateScene> scene_;
  static inline std::string leftImage_;
  e2e::TempDir out_;
};

TEST_F(HeadlessPick, PlateRegionFromTheSceneModelIsWhereTheRenderShowsThePlate) {
  // scenegen's own HSV bounds select the plate and nothing else (its tests show it); the region
  // worked out from the layout and Q must agree with them up to the anti-aliased outline.
  ColorFilter sceneBounds;
  ASSERT_TRUE(loadColorFilter(sceneBounds, scene_->data("ColorDetecta.xml")));
  ASSERT_TRUE(sceneBounds.modeHSV);
  const PlateScene& scene = *scene_;
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left" : "right");
    const cv::Mat rendered = thresholdColor(left ? scene.left() : scene.right(), sceneBounds);
    const cv::Mat& region = left ? scene.leftPlate() : scene.rightPlate();
    ASSERT_GT(cv::countNonZero(region), 10000);
    cv::Mat differing;
    cv::bitwise_xor(rendered, region, differing);
    std::vector<cv::Point> points;
    cv::findNonZero(differing, points);
    double farthest = 0.0;
    for (const cv::Point& p : points) {
      farthest = std::max(farthest, scene.distanceFromOutline(p, left));
    }
    EXPECT_LE(farthest, 1.5) << points.size() << " pixels differ";
  }
}

struct RegionCase {
  const char* name;
  double share;        // of the plate's side
  cv::Point2d offset;  // of the region's centre from the plate's, in sides
};

TEST_F(HeadlessPick, BoundsFromARegionOfThePlateCoverItInBothCamerasAndLittleElse) {
  const RegionCase cases[] = {
      {"central half", 0.5, {0.0, 0.0}},
      {"most of the plate", 0.9, {0.0, 0.0}},
      {"small corner region", 0.2, {-0.3, 0.3}},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Rect region = scene_->onPlate(c.share, c.offset);
    const std::string out = out_.path() + "/ColorDetecta.xml";
    const e2e::Completed done = runColorpick(
        {"--image", leftImage_, "--rect", rectangleArgument(region), "--out", out});
    ASSERT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(lineCount(done.out), 1u) << done.out;
    EXPECT_EQ(done.out.rfind("Limites HSV: H ", 0), 0u) << done.out;
    EXPECT_NE(done.out.find(" escritos en " + out), std::string::npos) << done.out;

    ColorFilter picked;
    ASSERT_TRUE(loadColorFilter(picked, out));
    EXPECT_TRUE(picked.modeHSV);
    for (const bool left : {true, false}) {
      SCOPED_TRACE(left ? "left" : "right");
      const Coverage coverage =
          coverageOf(cleanedMask(left ? scene_->left() : scene_->right(), picked),
                     left ? scene_->leftPlate() : scene_->rightPlate());
      EXPECT_GE(coverage.plate, kLeastPlateCoverage);
      EXPECT_LE(coverage.rest, kMostRestCoverage);
      std::cout << c.name << " " << rectangleArgument(region) << ", " << describeBounds(picked)
                << ", " << (left ? "left" : "right") << ": " << describe(coverage) << std::endl;
    }
  }
}

}  // namespace
