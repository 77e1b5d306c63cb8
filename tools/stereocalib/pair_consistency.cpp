/*
 * Finds pairs whose two images disagree with the rest about where the right camera stands.
 * poseConsistency derives one relative pose per view, elects one of them as the reference and
 * stores how far the others lie from it in translation and rotation. notSameInstant then turns
 * those distances into the places of the outliers. The order of the views is kept throughout, so a
 * place returned at the end is also a place in the views passed at the start.
 */
#include "stereocalib/pair_consistency.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace stereo {

namespace {

struct RelativePose {
  cv::Matx33d R;
  cv::Vec3d T;
};

// The product a b^T is the rotation left over between the two, and the length of its Rodrigues
// vector is the angle in radians. Turns of 30 and 32 degrees about the same axis give 2.
double turnDegrees(const cv::Matx33d& a, const cv::Matx33d& b) {
  cv::Vec3d axisAngle;
  cv::Rodrigues(cv::Mat(a * b.t()), axisAngle);
  return cv::norm(axisAngle) * 180.0 / CV_PI;
}

// Works on a copy because nth_element reorders its input. An even count gives the upper of the two
// middle values: {1, 2, 3, 10} gives 3.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0.0;
  }
  const auto middle = values.begin() + static_cast<long>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// x_right = R x_left + T from the board's pose in each camera: x_cam = R_cam x_board + t_cam.
std::vector<RelativePose> relativePoses(const StereoViews& views, const BoardGeometry& board) {
  std::vector<cv::Mat> leftRotations, leftTranslations, rightRotations, rightTranslations;
  boardPosesAlone(views.left, views.imageSize, board, leftRotations, leftTranslations);
  boardPosesAlone(views.right, views.imageSize, board, rightRotations, rightTranslations);
  std::vector<RelativePose> poses;
  for (std::size_t i = 0; i < leftRotations.size(); ++i) {
    cv::Matx33d left;
    cv::Matx33d right;
    cv::Rodrigues(leftRotations[i], left);
    cv::Rodrigues(rightRotations[i], right);
    // Solving the left equation for the board point gives x_board = R_left^T (x_left - t_left);
    // put into the right equation, that leaves this R and T. Both sides must therefore describe
    // the same view at index i.
    const cv::Matx33d R = right * left.t();
    const cv::Vec3d T = cv::Vec3d(rightTranslations[i]) - R * cv::Vec3d(leftTranslations[i]);
    poses.push_back({R, T});
  }
  return poses;
}

// The pose whose relative pose lies closest to the others' (least median distance): the rig's as
// most pairs tell it, whatever a few pairs of other instants say.
std::size_t consensusPose(const std::vector<RelativePose>& poses) {
  std::size_t best = 0;
  double bestDistance = HUGE_VAL;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    std::vector<double> distances;
    for (std::size_t j = 0; j < poses.size(); ++j) {
      // A pose's zero distance to itself would pull its median down. With translations at 0, 1 and
      // 100 on a line the medians are 100, 99 and 100, so the middle pose wins.
      if (j != i) {
        distances.push_back(cv::norm(poses[i].T - poses[j].T));
      }
    }
    const double distance = median(distances);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace

PoseConsistency poseConsistency(const StereoViews& views, const BoardGeometry& board) {
  PoseConsistency consistency;
  // Two poses are equally far from each other, so there would be no majority to tell which one is
  // off.
  if (views.left.size() < 3) {
    return consistency;
  }
  const std::vector<RelativePose> poses = relativePoses(views, board);
  const RelativePose& rig = poses[consensusPose(poses)];
  consistency.baselineMm = cv::norm(rig.T);
  for (const RelativePose& pose : poses) {
    consistency.spreads.push_back({cv::norm(pose.T - rig.T), turnDegrees(pose.R, rig.R)});
  }
  return consistency;
}

std::vector<std::size_t> notSameInstant(const PoseConsistency& consistency) {
  const std::vector<RelativePoseSpread>& spreads = consistency.spreads;
  if (spreads.size() < 3) {
    return {};
  }
  std::vector<double> translations;
  std::vector<double> rotations;
  for (const RelativePoseSpread& spread : spreads) {
    translations.push_back(spread.translationMm);
    rotations.push_back(spread.rotationDeg);
  }
  // With a median of 1 mm and a baseline of 83 mm the bound is max(5, 8.3) = 8.3 mm, so the floor
  // decides. Exceeding either this bound or the rotation one is enough to be listed.
  const double translationBound = std::max(kInstantSpreadFactor * median(translations),
                                           kInstantFloorBaseline * consistency.baselineMm);
  const double rotationBound = std::max(kInstantSpreadFactor * median(rotations), kInstantFloorDeg);
  std::vector<std::size_t> off;
  for (std::size_t i = 0; i < spreads.size(); ++i) {
    if (spreads[i].translationMm > translationBound || spreads[i].rotationDeg > rotationBound) {
      off.push_back(i);
    }
  }
  return off;
}

}  // namespace stereo
