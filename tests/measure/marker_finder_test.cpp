// Markers: their poses from corners placed by a known geometry, their detection and pairing on
// drawn pairs, and the dense-disparity fallback on an exact plane.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo/measure/marker_finder.hpp"

namespace stereo {

namespace {

// A rectified rig: f 500 px, principal point (320, 240), baseline 60 mm (Q as cv::stereoRectify
// gives it, with Q(3,2) = 1/B for the programs' sign).
constexpr double kFocal = 500.0, kCx = 320.0, kCy = 240.0, kBaseline = 60.0;

cv::Mat rigQ() {
  cv::Mat Q = cv::Mat::zeros(4, 4, CV_64F);
  Q.at<double>(0, 0) = Q.at<double>(1, 1) = 1.0;
  Q.at<double>(0, 3) = -kCx;
  Q.at<double>(1, 3) = -kCy;
  Q.at<double>(2, 3) = kFocal;
  Q.at<double>(3, 2) = 1.0 / kBaseline;
  return Q;
}

cv::Point2f project(const cv::Point3d& p, double shiftX) {
  return cv::Point2f(static_cast<float>(kFocal * (p.x - shiftX) / p.z + kCx),
                     static_cast<float>(kFocal * p.y / p.z + kCy));
}

// The corners (top-left first, clockwise as seen) of a square of side s centred on c, turned by
// yaw about the vertical axis, then by pitch about the horizontal one.
std::array<cv::Point3d, 4> squareCorners(cv::Point3d c, double s, double yawDeg, double pitchDeg) {
  const double yaw = yawDeg * CV_PI / 180.0, pitch = pitchDeg * CV_PI / 180.0;
  const cv::Vec3d across(std::cos(yaw), 0, std::sin(yaw));
  const cv::Vec3d down(0, std::cos(pitch), std::sin(pitch));
  const cv::Vec3d centre(c.x, c.y, c.z);
  const double h = s / 2.0;
  std::array<cv::Point3d, 4> out;
  const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int k = 0; k < 4; ++k) {
    out[k] = cv::Point3d(centre + signs[k][0] * h * across + signs[k][1] * h * down);
  }
  return out;
}

MarkerSighting sightingOf(const std::array<cv::Point3d, 4>& corners) {
  MarkerSighting sighting;
  MarkerCorners right;
  for (int k = 0; k < 4; ++k) {
    sighting.left[k] = project(corners[k], 0.0);
    right[k] = project(corners[k], kBaseline);
  }
  sighting.right = right;
  return sighting;
}

struct PoseCase {
  const char* name;
  cv::Point3d centre;
  double side, yawDeg, pitchDeg;
};

// Yaw alone is atan2(nx, -nz) exactly; with both turns pitch is the normal's own atan2(ny, -nz),
// which differs from the turn applied: the case keeps pitch alone or yaw alone.
const PoseCase kPoses[] = {
    {"face-on at 1 m", {0, 0, 1000}, 100, 0, 0},
    {"off centre at 0.5 m", {-120, 80, 500}, 80, 0, 0},
    {"right edge farther", {50, -30, 1500}, 100, 30, 0},
    {"left edge farther", {0, 0, 2000}, 150, -40, 0},
    {"bottom edge farther", {30, 20, 800}, 100, 0, 20},
    {"top edge farther", {0, 0, 1200}, 60, 0, -35},
};

TEST(MarkerPose, CornersTriangulatedGiveCentreSideAndTurn) {
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.name);
    const std::optional<MarkerPose> pose = triangulateMarker(
        sightingOf(squareCorners(c.centre, c.side, c.yawDeg, c.pitchDeg)), rigQ());
    ASSERT_TRUE(pose);
    // Float corners: about 1e-5 px, which at 2 m is a few hundredths of a mm.
    EXPECT_NEAR(pose->centre.x, c.centre.x, 0.05);
    EXPECT_NEAR(pose->centre.y, c.centre.y, 0.05);
    EXPECT_NEAR(pose->centre.z, c.centre.z, 0.2);
    EXPECT_NEAR(pose->side, c.side, 0.05);
    EXPECT_NEAR(pose->yawDeg, c.yawDeg, 0.05);
    EXPECT_NEAR(pose->pitchDeg, c.pitchDeg, 0.05);
    EXPECT_NEAR(pose->tiltDeg, std::max(std::abs(c.yawDeg), std::abs(c.pitchDeg)), 0.05);
    EXPECT_LT(pose->normal[2], 0.0);
  }
}

// At 2 m a 100 mm marker is 25 px wide here and 2 degrees of turn are 0.03 px of disparity
// across it, the error of subpixel corners. With every corner coordinate of both images off by
// seeded noise of 0.03 px, the median turn error stays within 2 degrees and well below that of
// the corners triangulated alone (about 3.4 degrees at 2 m); face-on is the hardest case, as a
// small turn changes the perspective least. Z and the side stay close.
TEST(MarkerPose, TurnFromBothImagesUnderCornerNoise) {
  const PoseCase cases[] = {
      {"face-on at 2 m", {0, 0, 2000}, 100, 0, 0},
      {"turned 20 degrees at 2 m", {-300, 100, 2000}, 100, 20, 0},
      {"bottom farther at 1.5 m", {200, -100, 1500}, 100, 0, 15},
  };
  constexpr double kCornerNoisePx = 0.03;
  cv::RNG noise(32);
  for (const PoseCase& c : cases) {
    std::vector<double> turnErrors, cornerTurnErrors, depthErrors, sideErrors;
    for (int trial = 0; trial < 200; ++trial) {
      const std::array<cv::Point3d, 4> truth =
          squareCorners(c.centre, c.side, c.yawDeg, c.pitchDeg);
      MarkerSighting sighting = sightingOf(truth);
      std::array<cv::Point3d, 4> triangulated;
      for (int k = 0; k < 4; ++k) {
        for (cv::Point2f* corner : {&sighting.left[k], &(*sighting.right)[k]}) {
          corner->x += static_cast<float>(noise.gaussian(kCornerNoisePx));
          corner->y += static_cast<float>(noise.gaussian(kCornerNoisePx));
        }
        const double d = sighting.left[k].x - (*sighting.right)[k].x;
        const double z = kFocal * kBaseline / d;
        triangulated[k] = cv::Point3d((sighting.left[k].x - kCx) * z / kFocal,
                                      (sighting.left[k].y - kCy) * z / kFocal, z);
      }
      const std::optional<MarkerPose> pose = triangulateMarker(sighting, rigQ());
      ASSERT_TRUE(pose) << c.name;
      const MarkerPose alone = poseFromCorners(triangulated);
      turnErrors.push_back(
          std::max(std::abs(pose->yawDeg - c.yawDeg), std::abs(pose->pitchDeg - c.pitchDeg)));
      cornerTurnErrors.push_back(
          std::max(std::abs(alone.yawDeg - c.yawDeg), std::abs(alone.pitchDeg - c.pitchDeg)));
      depthErrors.push_back(std::abs(pose->centre.z - c.centre.z) / c.centre.z);
      sideErrors.push_back(std::abs(pose->side - c.side) / c.side);
    }
    for (std::vector<double>* errors :
         {&turnErrors, &cornerTurnErrors, &depthErrors, &sideErrors}) {
      std::sort(errors->begin(), errors->end());
    }
    std::cout << c.name << ": turn error median " << turnErrors[100] << " deg, 90th "
              << turnErrors[180] << " deg; corners alone median " << cornerTurnErrors[100] << " deg"
              << std::endl;
    EXPECT_LE(turnErrors[100], 2.0) << c.name;
    EXPECT_LE(turnErrors[100], 0.6 * cornerTurnErrors[100]) << c.name;
    EXPECT_LE(depthErrors[100], 0.005) << c.name;
    EXPECT_LE(sideErrors[100], 0.01) << c.name;
  }
}

TEST(MarkerPose, NothingWithoutRightCornersOrWithADisparityNotPositive) {
  MarkerSighting sighting = sightingOf(squareCorners({0, 0, 1000}, 100, 0, 0));
  MarkerSighting leftOnly = sighting;
  leftOnly.right.reset();
  EXPECT_FALSE(triangulateMarker(leftOnly, rigQ()));
  // Paired with a marker farther right in the right image: negative disparity.
  for (cv::Point2f& corner : *sighting.right) {
    corner.x += 40.0f;
  }
  EXPECT_FALSE(triangulateMarker(sighting, rigQ()));
}

TEST(MarkerPose, ScaleErrorIsTheSideAgainstTheTrueOneInPercent) {
  EXPECT_NEAR(sideScaleErrorPercent(105.0, 100.0), 5.0, 1e-12);
  EXPECT_NEAR(sideScaleErrorPercent(98.0, 100.0), -2.0, 1e-12);
}

// The disparity of a plane through Q, exact to the matcher's 1/16 px, over a window of the image.
cv::Mat planeDisparity(const cv::Rect& window, const cv::Point3d& centre, double yawDeg) {
  const double yaw = yawDeg * CV_PI / 180.0;
  const cv::Vec3d normal(std::sin(yaw), 0, -std::cos(yaw));
  const cv::Vec3d c(centre.x, centre.y, centre.z);
  cv::Mat disparity(window.size(), CV_16S);
  for (int row = 0; row < window.height; ++row) {
    for (int col = 0; col < window.width; ++col) {
      const cv::Vec3d ray((window.x + col - kCx) / kFocal, (window.y + row - kCy) / kFocal, 1.0);
      const double z = normal.dot(c) / normal.dot(ray);
      disparity.at<short>(row, col) =
          static_cast<short>(std::lround(16.0 * kFocal * kBaseline / z));
    }
  }
  return disparity;
}

TEST(MarkerFromDisparity, PlaneInsideTheCornersGivesThePose) {
  const PoseCase cases[] = {
      {"face-on at 1 m", {20, -10, 1000}, 100, 0, 0},
      {"turned 30 degrees at 0.8 m", {-40, 30, 800}, 120, 30, 0},
  };
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkerSighting sighting = sightingOf(squareCorners(c.centre, c.side, c.yawDeg, 0));
    const cv::Rect window(150, 100, 300, 260);
    const cv::Mat exact = planeDisparity(window, c.centre, c.yawDeg);
    // The same plane with what a matcher leaves in a marker: a third of it invalid (cut off
    // where the right image ends), and a band of mismatches 6 px farther.
    cv::Mat spoilt = exact.clone();
    const cv::Rect box =
        cv::boundingRect(std::vector<cv::Point2f>(sighting.left.begin(), sighting.left.end())) -
        window.tl();
    spoilt(cv::Rect(box.x, box.y, box.width / 3, box.height)).setTo(-16);
    spoilt(cv::Rect(box.x + box.width / 2, box.y, 4, box.height)) -= 6 * 16;
    for (const auto& [what, disparity] : {std::make_pair("exact", exact), {"spoilt", spoilt}}) {
      SCOPED_TRACE(what);
      const std::optional<MarkerPose> pose =
          markerFromDisparity(sighting.left, disparity, window, rigQ(), 0);
      ASSERT_TRUE(pose);
      EXPECT_NEAR(pose->centre.z, c.centre.z, 0.002 * c.centre.z);
      EXPECT_NEAR(pose->side, c.side, 0.005 * c.side);
      EXPECT_NEAR(pose->yawDeg, c.yawDeg, 0.5);
      EXPECT_NEAR(pose->pitchDeg, 0.0, 0.5);
    }
  }
}

TEST(MarkerFromDisparity, NothingWhenNoDisparityInsideIsValid) {
  const MarkerSighting sighting = sightingOf(squareCorners({0, 0, 1000}, 100, 0, 0));
  const cv::Rect window(150, 100, 300, 260);
  // The matcher's invalid value, (minDisparity - 1) x 16.
  const cv::Mat disparity(window.size(), CV_16S, cv::Scalar(-16));
  EXPECT_FALSE(markerFromDisparity(sighting.left, disparity, window, rigQ(), 0));
}

// A marker of the dictionary drawn with a white margin at top-left (x, y), side px wide.
void drawMarkerAt(cv::Mat& image, int dictionary, int id, int x, int y, int side) {
  cv::Mat marker;
  cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(dictionary), id, side, marker, 1);
  cv::Mat margin;
  const int m = side / 4;
  cv::copyMakeBorder(marker, margin, m, m, m, m, cv::BORDER_CONSTANT, cv::Scalar(255));
  cv::cvtColor(margin, margin, cv::COLOR_GRAY2BGR);
  margin.copyTo(image(cv::Rect(x - m, y - m, margin.cols, margin.rows)));
}

TEST(FindMarkers, PairedByIdWithTheirDisparityAndLeftOnlyWhenTheRightLacksThem) {
  const int dictionary = cv::aruco::DICT_4X4_50;
  cv::Mat left(240, 400, CV_8UC3, cv::Scalar(120, 120, 120));
  cv::Mat right = left.clone();
  drawMarkerAt(left, dictionary, 3, 60, 40, 60);
  drawMarkerAt(right, dictionary, 3, 35, 40, 60);   // 25 px of disparity
  drawMarkerAt(left, dictionary, 9, 250, 120, 60);  // nowhere in the right image
  drawMarkerAt(left, dictionary, 5, 250, 20, 40);   // twice in the left image: not paired
  drawMarkerAt(left, dictionary, 5, 170, 150, 40);
  drawMarkerAt(right, dictionary, 5, 150, 150, 40);
  const std::vector<MarkerSighting> found = findMarkers(left, right, dictionary);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, 3);
  ASSERT_TRUE(found[0].right);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(found[0].left[k].x - (*found[0].right)[k].x, 25.0, 0.05);
    EXPECT_NEAR(found[0].left[k].y, (*found[0].right)[k].y, 0.05);
  }
  // The drawn square's corners: its pixels span 60..119, so its edges lie at 59.5 and 119.5.
  EXPECT_NEAR(found[0].left[0].x, 59.5, 0.2);
  EXPECT_NEAR(found[0].left[0].y, 39.5, 0.2);
  EXPECT_NEAR(found[0].left[2].x, 119.5, 0.2);
  EXPECT_EQ(found[1].id, 9);
  EXPECT_FALSE(found[1].right);
}

TEST(MarkerDictionary, NamesWithoutThePrefixAndARefusalListingThem) {
  const struct {
    const char* name;
    int value;
  } known[] = {{"4X4_50", cv::aruco::DICT_4X4_50},
               {"6X6_250", cv::aruco::DICT_6X6_250},
               {"ARUCO_ORIGINAL", cv::aruco::DICT_ARUCO_ORIGINAL},
               {"APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11}};
  for (const auto& entry : known) {
    const Result<int> dictionary = markerDictionary(entry.name);
    ASSERT_TRUE(dictionary) << entry.name;
    EXPECT_EQ(dictionary.value(), entry.value) << entry.name;
  }
  for (const char* wrong : {"DICT_4X4_50", "apriltag_36h11", ""}) {
    const Result<int> refused = markerDictionary(wrong);
    ASSERT_FALSE(refused) << wrong;
    EXPECT_EQ(refused.refusal().kind, Refusal::Kind::kArgument);
    EXPECT_EQ(refused.refusal().line.rfind("'" + std::string(wrong) +
                                               "' no es un diccionario de marcadores; se acepta "
                                               "4X4_50, 4X4_100,",
                                           0),
              0u);
  }
}

}  // namespace

}  // namespace stereo
