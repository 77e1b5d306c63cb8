/*
 * Builds a fixed two-camera rig and projects a flat board into both of its images as corner
 * positions. Each pose is drawn at random in the left camera's frame, carried to the right one
 * through R and T, and projected with each camera's own intrinsics and distortion. A pose that
 * leaves either image is dropped and redrawn, so the two lists of views stay equally long and
 * matched by index. One seeded generator supplies both poses and noise, so the same arguments give
 * the same views.
 */
#include "synthetic_rig.hpp"

#include <cstdint>

#include <opencv2/calib3d.hpp>

namespace stereo {

namespace {

// Keeps a 10 px margin: in a 640x480 image x must lie in [10, 630) and y in [10, 470), as contains
// leaves out the right and bottom edges.
bool inside(const std::vector<cv::Point2f>& points, cv::Size size) {
  const cv::Rect2f frame(10.0f, 10.0f, size.width - 20.0f, size.height - 20.0f);
  for (const cv::Point2f& point : points) {
    if (!frame.contains(point)) {
      return false;
    }
  }
  return true;
}

// Draws numbers even for a deviation of 0, so one seed gives the same poses at any noise level.
void addNoise(std::vector<cv::Point2f>& points, cv::RNG& random, double deviation) {
  for (cv::Point2f& point : points) {
    point.x += static_cast<float>(random.gaussian(deviation));
    point.y += static_cast<float>(random.gaussian(deviation));
  }
}

}  // namespace

SyntheticRig typicalRig() {
  SyntheticRig rig;
  rig.K1 = (cv::Mat_<double>(3, 3) << 700.0, 0.0, 322.0, 0.0, 700.0, 238.0, 0.0, 0.0, 1.0);
  rig.K2 = (cv::Mat_<double>(3, 3) << 705.0, 0.0, 317.0, 0.0, 705.0, 243.0, 0.0, 0.0, 1.0);
  rig.D1 = (cv::Mat_<double>(1, 5) << -0.12, 0.08, 0.0005, -0.0003, 0.0);
  rig.D2 = (cv::Mat_<double>(1, 5) << -0.10, 0.05, -0.0004, 0.0002, 0.0);
  const cv::Mat turn = (cv::Mat_<double>(3, 1) << 0.004, -0.035, 0.006);
  cv::Rodrigues(turn, rig.R);
  rig.T = (cv::Mat_<double>(3, 1) << -60.0, 0.4, -0.8);
  return rig;
}

StereoViews projectPoses(const SyntheticRig& rig, const BoardGeometry& board, int poses,
                         double noisePx, int seed) {
  const std::vector<cv::Point3f> object = boardPoints(board);
  const cv::Point3d boardCentre((board.corners.width - 1) * board.squareSize / 2.0,
                                (board.corners.height - 1) * board.squareSize / 2.0, 0.0);
  cv::RNG random(static_cast<std::uint64_t>(seed));
  StereoViews views;
  views.imageSize = rig.imageSize;
  while (static_cast<int>(views.left.size()) < poses) {
    const cv::Vec3d tilt(random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5),
                         random.uniform(-0.3, 0.3));
    cv::Matx33d boardTurn;
    cv::Rodrigues(tilt, boardTurn);
    const cv::Vec3d centre(random.uniform(-60.0, 60.0), random.uniform(-40.0, 40.0),
                           random.uniform(400.0, 750.0));
    // projectPoints turns the board about its origin, so the turned centre is subtracted to bring
    // the board's middle to the drawn position.
    const cv::Vec3d shift = centre - boardTurn * cv::Vec3d(boardCentre);
    // The right camera sees the board through the rig's pose composed with the board's.
    const cv::Matx33d rigTurn(rig.R);
    const cv::Vec3d rigShift(rig.T);
    cv::Vec3d rightTilt;
    cv::Rodrigues(rigTurn * boardTurn, rightTilt);
    const cv::Vec3d rightShift = rigTurn * shift + rigShift;
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    cv::projectPoints(object, tilt, shift, rig.K1, rig.D1, left);
    cv::projectPoints(object, rightTilt, rightShift, rig.K2, rig.D2, right);
    // Tested on the exact projections; the noise added afterwards can move a corner past the
    // margin.
    if (!inside(left, rig.imageSize) || !inside(right, rig.imageSize)) {
      continue;
    }
    addNoise(left, random, noisePx);
    addNoise(right, random, noisePx);
    views.left.push_back(left);
    views.right.push_back(right);
  }
  return views;
}

}  // namespace stereo
