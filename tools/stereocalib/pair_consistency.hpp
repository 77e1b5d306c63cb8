#pragma once

#include <string>
#include <vector>

#include "stereocalib/calibration.hpp"

namespace stereo {

// How far one pose's own relative pose (the right camera from the left one, made from the board's
// pose as each camera alone sees it) lies from the rig's: the pose whose relative pose is closest
// to all others.
struct RelativePoseSpread {
  double translationMm = 0.0;  // |T_pose - T_rig|, in the unit of the square
  double rotationDeg = 0.0;    // angle of R_pose R_rig^T, degrees
};

// What each pose says of the rig, against the others, in the order of the views: calibrates each
// camera alone on all poses (a board view is a board view, whichever instant it is from) and
// compares where each pair places the right camera. Empty spreads for fewer than 3 poses.
struct PoseConsistency {
  std::vector<RelativePoseSpread> spreads;
  double baselineMm = 0.0;  // |T| of the rig's relative pose
};
PoseConsistency poseConsistency(const StereoViews& views, const BoardGeometry& board);

// A pair whose two images are not of the same instant (one image of another pair, a board moved
// between the shots) places the right camera elsewhere: its spread exceeds both
// kInstantSpreadFactor times the median spread and a floor (kInstantFloorBaseline of the rig's
// baseline, or kInstantFloorDeg degrees) that keeps a near-perfect set's noise from counting. On
// Debian's 13 real pairs (baseline 83 mm) the spreads stay under 1.9 mm and 0.3 degrees, a right
// image moved 8 rows reaches 1.0 degree (left to the error after the joint solution), and a pair
// given another pair's left image lies 110 mm and 40 degrees off or more.
// The places of those poses; none for fewer than 3 poses.
constexpr double kInstantSpreadFactor = 5.0;
constexpr double kInstantFloorBaseline = 0.1;
constexpr double kInstantFloorDeg = 2.0;
std::vector<std::size_t> notSameInstant(const PoseConsistency& consistency);

}  // namespace stereo
