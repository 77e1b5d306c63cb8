#include "scenegen/chessboard.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "scenegen/render.hpp"

namespace stereo {

namespace {

// A fine box filter: corner detectors refine to subpixel, so edges must be smooth and faithful.
constexpr int kSubsamples = 4;
constexpr std::uint64_t kPoseSeed = 4242;
// Small far boards are tilted less: strongly foreshortened squares of a few pixels defeat the
// corner finders.
constexpr double kMaxTiltNearDeg = 35.0;
constexpr double kMaxTiltFarDeg = 20.0;
constexpr double kMaxTwistDeg = 15.0;
constexpr double kEdgeMarginPx = 8.0;
constexpr int kAttemptsPerView = 400;
constexpr double kNearestForAnyBoardMm = 250.0;

const cv::Vec3f kBlack(25, 25, 25);
const cv::Vec3f kWhite(225, 225, 225);
const cv::Vec3f kBackdrop(120, 120, 120);

// The printed area: the squares and a white margin one square wide all round, in board units of
// squares measured from the first inner corner.
struct BoardOutline {
  double left;
  double top;
  double right;
  double bottom;
};

BoardOutline outlineInSquares(const BoardSpec& board) {
  return {-2.0, -2.0, board.cols + 1.0, board.rows + 1.0};
}

std::vector<cv::Point3d> outlinePoints(const BoardSpec& board, const BoardPose& pose) {
  const BoardOutline o = outlineInSquares(board);
  std::vector<cv::Point3d> points;
  const int steps = 8;
  for (int k = 0; k <= steps; ++k) {
    const double a = static_cast<double>(k) / steps;
    const std::pair<double, double> uv[] = {{o.left + a * (o.right - o.left), o.top},
                                            {o.left + a * (o.right - o.left), o.bottom},
                                            {o.left, o.top + a * (o.bottom - o.top)},
                                            {o.right, o.top + a * (o.bottom - o.top)}};
    for (const auto& [u, v] : uv) {
      points.emplace_back(pose.firstCorner + board.squareMm * (u * pose.across + v * pose.down));
    }
  }
  return points;
}

bool wellInside(const std::vector<cv::Point3d>& points, const CameraIntrinsics& camera,
                const CameraPose& pose, cv::Size size) {
  for (const cv::Point3d& p : points) {
    if (depthInCamera(p, pose) <= 0.0) {
      return false;
    }
  }
  for (const cv::Point2d& p : projectIntoCamera(points, camera, pose)) {
    if (p.x < kEdgeMarginPx || p.y < kEdgeMarginPx || p.x > size.width - 1 - kEdgeMarginPx ||
        p.y > size.height - 1 - kEdgeMarginPx) {
      return false;
    }
  }
  return true;
}

cv::Matx33d rotationFromDegrees(double tiltX, double tiltY, double twist) {
  cv::Matx33d rx;
  cv::Matx33d ry;
  cv::Matx33d rz;
  cv::Rodrigues(cv::Vec3d(tiltX * CV_PI / 180.0, 0, 0), rx);
  cv::Rodrigues(cv::Vec3d(0, tiltY * CV_PI / 180.0, 0), ry);
  cv::Rodrigues(cv::Vec3d(0, 0, twist * CV_PI / 180.0), rz);
  return rz * ry * rx;
}

}  // namespace

std::vector<BoardPose> chooseBoardPoses(const BoardSpec& board, const StereoCameraModel& model,
                                        int count) {
  const BoardOutline o = outlineInSquares(board);
  const double widthMm = (o.right - o.left) * board.squareMm;
  const double heightMm = (o.bottom - o.top) * board.squareMm;
  // 0.4 to 1.0 m suits a 300 x 225 mm board; other boards keep the same share of the image.
  const double scale = std::max(widthMm / 300.0, heightMm / 225.0);
  // Small boards still stay far enough for the right camera, a baseline away, to see them.
  const double nearest = std::max(400.0 * scale, kNearestForAnyBoardMm);
  const double farthest = 2.5 * nearest;

  const RigPoses rig = posesInLeftCameraFrame(model);
  const cv::Matx33d& K = model.left.K;
  cv::RNG rng(kPoseSeed);
  std::vector<BoardPose> poses;
  for (int view = 0; view < count; ++view) {
    // Distances spread evenly over the views, shuffled a little within their share.
    const double share = (view + rng.uniform(0.0, 1.0)) / count;
    const double distance = nearest + (farthest - nearest) * share;
    const double maxTilt = kMaxTiltNearDeg + (kMaxTiltFarDeg - kMaxTiltNearDeg) * share;
    bool placed = false;
    for (int attempt = 0; attempt < kAttemptsPerView && !placed; ++attempt) {
      // Later attempts ask for less: the board drifts towards the centre and faces the camera.
      const double freedom = 1.0 - static_cast<double>(attempt) / kAttemptsPerView;
      const double u = K(0, 2) + freedom * rng.uniform(-0.3, 0.3) * model.imageSize.width;
      const double v = K(1, 2) + freedom * rng.uniform(-0.3, 0.3) * model.imageSize.height;
      const cv::Matx33d turn = rotationFromDegrees(
          freedom * rng.uniform(-maxTilt, maxTilt), freedom * rng.uniform(-maxTilt, maxTilt),
          freedom * rng.uniform(-kMaxTwistDeg, kMaxTwistDeg));
      const cv::Vec3d centre =
          distance * cv::Vec3d((u - K(0, 2)) / K(0, 0), (v - K(1, 2)) / K(1, 1), 1.0);
      BoardPose pose;
      pose.across = turn * cv::Vec3d(1, 0, 0);
      pose.down = turn * cv::Vec3d(0, 1, 0);
      pose.firstCorner = centre - board.squareMm * ((board.cols - 1) / 2.0 * pose.across +
                                                    (board.rows - 1) / 2.0 * pose.down);
      const std::vector<cv::Point3d> outline = outlinePoints(board, pose);
      if (wellInside(outline, model.left, rig.left, model.imageSize) &&
          wellInside(outline, model.right, rig.right, model.imageSize)) {
        poses.push_back(pose);
        placed = true;
      }
    }
    if (!placed) {
      return {};
    }
  }
  return poses;
}

ChessboardRenderer::ChessboardRenderer(const StereoCameraModel& model, const BoardSpec& board)
    : board_(board) {
  const RigPoses rig = posesInLeftCameraFrame(model);
  left_ = castRays(model.left, model.imageSize, rig.left, kSubsamples);
  right_ = castRays(model.right, model.imageSize, rig.right, kSubsamples);
}

void ChessboardRenderer::render(const BoardPose& pose, cv::Mat3b& left, cv::Mat3b& right) const {
  renderView(left_, pose, left);
  renderView(right_, pose, right);
}

void ChessboardRenderer::renderView(const RayGrid& rays, const BoardPose& pose,
                                    cv::Mat3b& image) const {
  image.create(rays.imageSize);
  const cv::Vec3f across(pose.across);
  const cv::Vec3f down(pose.down);
  const cv::Vec3f first(pose.firstCorner);
  const cv::Vec3f normal = across.cross(down);
  const float offset = normal.dot(first);
  const float square = static_cast<float>(board_.squareMm);
  const BoardOutline o = outlineInSquares(board_);
  const int cols = board_.cols;
  const int rows = board_.rows;
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    const float t = rayPlaneDistance(origin, direction, normal, offset);
    if (!(t > 0.0f)) {
      return kBackdrop;
    }
    const cv::Vec3f onBoard = origin + t * direction - first;
    const float u = across.dot(onBoard) / square;
    const float v = down.dot(onBoard) / square;
    if (u < o.left || v < o.top || u > o.right || v > o.bottom) {
      return kBackdrop;
    }
    const int column = static_cast<int>(std::floor(u));
    const int row = static_cast<int>(std::floor(v));
    if (column < -1 || row < -1 || column >= cols || row >= rows) {
      return kWhite;  // the margin
    }
    return ((column + row) % 2 == 0) ? kBlack : kWhite;
  };
  renderRegion(rays, cv::Rect(cv::Point(0, 0), rays.imageSize), shade, image);
}

}  // namespace stereo
