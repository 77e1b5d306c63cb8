// The core's export of a frame: which pixels become points, where they lie, their colours, the
// PLY layout and the 16-bit depth image.

#include "stereo/measure/depth_export.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ply_reader.hpp"

namespace stereo {

namespace {

// Plants a handful of known disparities in an otherwise unmatched map, turns it into points with
// framePoints, and checks what the export makes of them. The PLY and depth image tests both read
// the one set of points built in SetUp, while the valid share is taken from the disparity map
// itself. Expected values come from the pinhole formulas with the constants below, so they do not
// depend on the code under test. A last test outside the fixture covers a map with no usable
// point.
constexpr double kFocal = 500.0;
constexpr double kBaseline = 60.0;  // mm
constexpr double kCx = 32.0;
constexpr double kCy = 24.0;

// A small map whose pixels are set one by one; the rest holds the matcher's "no disparity" mark.
class ExportedFrame : public ::testing::Test {
 protected:
  // Negative so that 0 and -1 px lie inside the searched range: the matcher may report them, yet
  // they give no usable point. The mark for "no disparity" is then (-2 - 1) * 16 = -48.
  static constexpr int kMinDisparity = -2;

  struct Pixel {
    const char* name;
    cv::Point at;
    int disp16;                     // the matcher's value, 16 x disparity
    std::optional<double> depth;    // true Z in mm when the point is usable
    std::uint16_t depthImageValue;  // what the 16-bit image holds
  };

  // Q of a rectified pair: Z = f B / d.
  static cv::Mat depthMatrix() {
    // Multiplying (x, y, d, 1) by Q gives Z' = 500 and W = d / 60, so Z = 30000 / d: 20 px gives
    // 1500 mm.
    return (cv::Mat_<double>(4, 4) << 1, 0, 0, -kCx, 0, 1, 0, -kCy, 0, 0, 0, kFocal, 0, 0,
            1.0 / kBaseline, 0);
  }

  // Usable and representable in 16 bits are separate matters: 1/16 px gives 480000 mm, past 65535,
  // so that pixel is a point of the cloud but 0 in the depth image.
  const std::vector<Pixel> pixels = {
      {"20 px: 1500 mm", {5, 3}, 20 * 16, 1500.0, 1500},
      {"16.25 px: 1846.15 mm, rounded down", {40, 10}, 260, kFocal* kBaseline / 16.25, 1846},
      {"7.5 px at the corner: 4000 mm", {63, 47}, 120, 4000.0, 4000},
      {"the smallest disparity searched", {0, 0}, kMinDisparity * 16, std::nullopt, 0},
      {"a sixteenth of a pixel: too deep for 16 bits", {10, 20}, 1, 480000.0, 0},
      {"0 px: at infinity", {11, 20}, 0, std::nullopt, 0},
      {"-1 px: behind the camera", {12, 20}, -16, std::nullopt, 0},
      {"no disparity: the matcher's mark", {13, 20}, (kMinDisparity - 1) * 16, std::nullopt, 0},
  };

  void SetUp() override {
    disp = cv::Mat(48, 64, CV_16SC1, cv::Scalar((kMinDisparity - 1) * 16));
    colours = cv::Mat(disp.size(), CV_8UC3);
    // Random colours make a point that takes its colour from the wrong pixel or channel order very
    // likely to show.
    cv::randu(colours, 0, 256);
    for (const Pixel& pixel : pixels) {
      disp.at<short>(pixel.at) = static_cast<short>(pixel.disp16);
    }
    points = framePoints(disp, kMinDisparity, depthMatrix());
  }

  // Pixel (5, 3) at 1500 mm lies at ((5 - 32) * 3, (3 - 24) * 3, 1500) = (-81, -63, 1500).
  static cv::Point3d truePoint(cv::Point at, double depth) {
    return {(at.x - kCx) * depth / kFocal, (at.y - kCy) * depth / kFocal, depth};
  }

  // The PLY test pairs points by index, so the order matters: (10, 20) comes before the corner
  // (63, 47) here, though the list has them the other way round.
  std::vector<Pixel> usablePixelsInRowOrder() const {
    std::vector<Pixel> usable;
    for (int row = 0; row < disp.rows; ++row) {
      for (int col = 0; col < disp.cols; ++col) {
        for (const Pixel& pixel : pixels) {
          if (pixel.at == cv::Point(col, row) && pixel.depth) {
            usable.push_back(pixel);
          }
        }
      }
    }
    return usable;
  }

  cv::Mat disp;
  cv::Mat colours;
  FramePoints points;
};

TEST_F(ExportedFrame, OnlyPointsWithADisparityInFrontOfTheCameraAreUsable) {
  for (const Pixel& pixel : pixels) {
    SCOPED_TRACE(pixel.name);
    EXPECT_EQ(points.usable.at<uchar>(pixel.at) != 0, pixel.depth.has_value());
  }
  // The total also catches a background pixel wrongly taken as usable.
  EXPECT_EQ(cv::countNonZero(points.usable), static_cast<int>(usablePixelsInRowOrder().size()));
}

TEST_F(ExportedFrame, PlyHoldsTheUsablePointsWithTheirTruePositionsAndColours) {
  const plytest::PlyCloud cloud = plytest::parsePly(encodePointCloudPly(points, colours));
  ASSERT_EQ(cloud.error, "");
  const std::vector<Pixel> expected = usablePixelsInRowOrder();
  ASSERT_EQ(cloud.points.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].name);
    const cv::Point3d truth = truePoint(expected[k].at, *expected[k].depth);
    const cv::Point3f& xyz = cloud.points[k].xyz;
    // The tolerance for x and y scales with depth, as both grow with it and may be near zero
    // themselves.
    EXPECT_NEAR(xyz.x, truth.x, 1e-5 * std::abs(truth.z));
    EXPECT_NEAR(xyz.y, truth.y, 1e-5 * std::abs(truth.z));
    EXPECT_NEAR(xyz.z, truth.z, 1e-5 * truth.z);
    const cv::Vec3b bgr = colours.at<cv::Vec3b>(expected[k].at);
    EXPECT_EQ(cloud.points[k].rgb, cv::Vec3b(bgr[2], bgr[1], bgr[0]));
  }
}

TEST_F(ExportedFrame, DepthImageHoldsRoundedMillimetresAndZeroWhereThereIsNone) {
  const cv::Mat depth = depthImage(points);
  ASSERT_EQ(depth.type(), CV_16UC1);
  ASSERT_EQ(depth.size(), disp.size());
  for (const Pixel& pixel : pixels) {
    SCOPED_TRACE(pixel.name);
    EXPECT_EQ(depth.at<std::uint16_t>(pixel.at), pixel.depthImageValue);
  }
  // Every other pixel has the matcher's mark.
  EXPECT_EQ(cv::countNonZero(depth), 3);
}

TEST_F(ExportedFrame, ValidShareCountsWhatTheMatcherFoundEvenWhereNoPointIsUsable) {
  // Seven pixels hold a disparity the matcher may give (0 and -1 px included).
  EXPECT_DOUBLE_EQ(validDisparityShare(disp, kMinDisparity), 7.0 / disp.total());
  // An empty map has a total of 0, so the share must be 0 and not the result of 0 / 0.
  EXPECT_DOUBLE_EQ(validDisparityShare(cv::Mat(), kMinDisparity), 0.0);
}

TEST(PlyLayout, AFrameWithoutUsablePointsGivesAHeaderWithNoVertices) {
  // With a lowest disparity of 0 the mark is (0 - 1) * 16 = -16, so no pixel holds a disparity.
  const cv::Mat disp(4, 4, CV_16SC1, cv::Scalar(-16));
  const cv::Mat Q = cv::Mat::eye(4, 4, CV_64F);
  const std::string bytes =
      encodePointCloudPly(framePoints(disp, 0, Q), cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
  const plytest::PlyCloud cloud = plytest::parsePly(bytes);
  EXPECT_EQ(cloud.error, "");
  EXPECT_TRUE(cloud.points.empty());
  EXPECT_NE(bytes.find("element vertex 0\n"), std::string::npos);
}

}  // namespace

}  // namespace stereo
