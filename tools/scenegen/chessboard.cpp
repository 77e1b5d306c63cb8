#include "scenegen/chessboard.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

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
// The views that stretch the random ones' spread (see stretchingViews), from this many views on.
constexpr int kFewestViewsToStretch = 10;
constexpr double kNearStepMm = 2.0;    // the nearest view's search step, in distance and sideways
constexpr double kNearShiftMm = 30.0;  // how far it may leave the middle between the cameras
// The nearest view is turned about the vertical: on the 9x6 board's 18 views, facing the cameras
// squarely it left the calibrated baseline 0.062% off (0.031% turned) and pushed a far view's own
// placement of the right camera past the bar for pairs of two instants.
constexpr double kNearTurnDeg = 20.0;
// A live detector's quick check (OpenCV's) misses 640x480 boards whose squares are under about
// 13 px; the corner views keep 16 px.
constexpr double kCornerSquarePx = 16.0;
constexpr double kCornerTurnDeg = 30.0;
constexpr int kCornerSteps = 200;  // the corner views' search steps from the centre to the corner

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

// For 9 x 6 inner corners the squares span -1 to 9 across and -1 to 6 down, and the margin widens
// that to -2..10 and -2..7. That is 12 x 9 squares, or 300 x 225 mm with 25 mm squares.
BoardOutline outlineInSquares(const BoardSpec& board) {
  return {-2.0, -2.0, board.cols + 1.0, board.rows + 1.0};
}

// Samples nine points along each side, not just the four corners, because lens distortion bends
// straight edges and the middle of a side can leave the image while its ends are inside.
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
  // Depth is checked for all points before any is projected, since a point behind the camera can
  // still project to a pixel inside the image.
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
  // Tilts about x first, then y, and twists about the viewing axis last, so the twist turns the
  // already tilted board within the image.
  return rz * ry * rx;
}

// Where the board of the given turn is held with its centre at the given point of the raw left
// camera's frame, mm.
BoardPose poseAt(const BoardSpec& board, const cv::Vec3d& centre, const cv::Matx33d& turn) {
  BoardPose pose;
  pose.across = turn * cv::Vec3d(1, 0, 0);
  pose.down = turn * cv::Vec3d(0, 1, 0);
  pose.firstCorner = centre - board.squareMm * ((board.cols - 1) / 2.0 * pose.across +
                                                (board.rows - 1) / 2.0 * pose.down);
  return pose;
}

bool inBothViews(const BoardSpec& board, const StereoCameraModel& model, const RigPoses& rig,
                 const BoardPose& pose) {
  const std::vector<cv::Point3d> outline = outlinePoints(board, pose);
  return wellInside(outline, model.left, rig.left, model.imageSize) &&
         wellInside(outline, model.right, rig.right, model.imageSize);
}

// The point of the raw left camera's frame at that distance seen at pixel (u, v) of the left
// image, distortion left out.
cv::Vec3d pointSeenAt(const cv::Matx33d& K, double u, double v, double distance) {
  return distance * cv::Vec3d((u - K(0, 2)) / K(0, 0), (v - K(1, 2)) / K(1, 1), 1.0);
}

// The board turned kNearTurnDeg about the vertical as near as both views take it whole, centred
// between the two cameras; nothing when it fits nowhere from half the nearest random distance to
// it.
std::optional<BoardPose> nearestView(const BoardSpec& board, const StereoCameraModel& model,
                                     const RigPoses& rig, double nearest) {
  const cv::Vec3d between = 0.5 * rig.right.centre;
  for (double distance = 0.5 * nearest; distance <= nearest; distance += kNearStepMm) {
    for (double side = 0.0; side <= kNearShiftMm; side += kNearStepMm) {
      for (const double sign : {1.0, -1.0}) {
        const cv::Vec3d centre(between[0] + sign * side, between[1], distance);
        const BoardPose pose = poseAt(board, centre, rotationFromDegrees(0.0, kNearTurnDeg, 0.0));
        if (inBothViews(board, model, rig, pose)) {
          return pose;
        }
      }
    }
  }
  return std::nullopt;
}

// The board at the given distance pushed along the left image's diagonal into one corner
// (towards the corner's side: sideways -1 left, +1 right; upright -1 top, +1 bottom) as far as
// both views take it whole, facing the cameras or turned about the vertical either way, whichever
// goes farthest.
std::optional<BoardPose> cornerView(const BoardSpec& board, const StereoCameraModel& model,
                                    const RigPoses& rig, double distance, int sideways,
                                    int upright) {
  const cv::Matx33d& K = model.left.K;
  const cv::Size size = model.imageSize;
  std::optional<BoardPose> best;
  double farthest = -1.0;
  for (const double turn : {0.0, kCornerTurnDeg, -kCornerTurnDeg}) {
    for (int step = kCornerSteps; step > 0; --step) {
      const double reach = static_cast<double>(step) / kCornerSteps;
      const double u = 0.5 * size.width * (1.0 + sideways * reach);
      const double v = 0.5 * size.height * (1.0 + upright * reach);
      const BoardPose pose =
          poseAt(board, pointSeenAt(K, u, v, distance), rotationFromDegrees(0.0, turn, 0.0));
      if (inBothViews(board, model, rig, pose)) {
        if (reach > farthest) {
          farthest = reach;
          best = pose;
        }
        break;
      }
    }
  }
  return best;
}

// The views that stretch the spread of the random ones for a pinhole rig: the nearest view and
// one into each corner of the image, far enough for the board to look small but with squares
// that a live detector still finds. Empty when one of them cannot be placed.
std::vector<BoardPose> stretchingViews(const BoardSpec& board, const StereoCameraModel& model,
                                       const RigPoses& rig, double nearest) {
  std::vector<BoardPose> views;
  const std::optional<BoardPose> near = nearestView(board, model, rig, nearest);
  if (!near) {
    return {};
  }
  views.push_back(*near);
  const double distance = std::max(nearest, board.squareMm * model.left.K(0, 0) / kCornerSquarePx);
  for (const auto& [sideways, upright] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
    const std::optional<BoardPose> corner =
        cornerView(board, model, rig, distance, sideways, upright);
    if (!corner) {
      return {};
    }
    views.push_back(*corner);
  }
  return views;
}

// count views at random: distances spread evenly over near to far in the order drawn, shuffled
// a little within their share; only the first `kept` of them are kept.
std::vector<BoardPose> randomViews(const BoardSpec& board, const StereoCameraModel& model,
                                   const RigPoses& rig, double nearest, int count, int kept) {
  const double farthest = 2.5 * nearest;
  const cv::Matx33d& K = model.left.K;
  cv::RNG rng(kPoseSeed);
  std::vector<BoardPose> poses;
  for (int view = 0; view < kept; ++view) {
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
      const BoardPose pose = poseAt(board, pointSeenAt(K, u, v, distance), turn);
      if (inBothViews(board, model, rig, pose)) {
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
  const RigPoses rig = posesInLeftCameraFrame(model);
  // A wide-angle rig's views stay all random: its accuracy was measured on them.
  const bool stretch = !model.left.fisheye && count >= kFewestViewsToStretch;
  const std::vector<BoardPose> stretching =
      stretch ? stretchingViews(board, model, rig, nearest) : std::vector<BoardPose>();
  if (stretch && stretching.empty()) {
    return {};
  }
  const int random = count - static_cast<int>(stretching.size());
  std::vector<BoardPose> poses = randomViews(board, model, rig, nearest, count, random);
  if (static_cast<int>(poses.size()) != random) {
    return {};
  }
  poses.insert(poses.end(), stretching.begin(), stretching.end());
  return poses;
}

// Casts 640 * 480 * 16 rays, about 4.9 million or 59 MB, for each camera. Distortion is undone
// only here, and the model is not needed afterwards.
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
  // The board's plane is the set of points X with normal.dot(X) = offset. across and down are
  // perpendicular unit vectors, so normal has unit length too.
  const float offset = normal.dot(first);
  const float square = static_cast<float>(board_.squareMm);
  const BoardOutline o = outlineInSquares(board_);
  const int cols = board_.cols;
  const int rows = board_.rows;
  const auto shade = [&](const cv::Vec3f& origin, const cv::Vec3f& direction) {
    const float t = rayPlaneDistance(origin, direction, normal, offset);
    // Written as a negated comparison so that a NaN distance also counts as a miss.
    if (!(t > 0.0f)) {
      return kBackdrop;
    }
    const cv::Vec3f onBoard = origin + t * direction - first;
    // across is a unit vector, so the dot product is in mm and the division gives squares from the
    // first inner corner, the units of the outline.
    const float u = across.dot(onBoard) / square;
    const float v = down.dot(onBoard) / square;
    if (u < o.left || v < o.top || u > o.right || v > o.bottom) {
      return kBackdrop;
    }
    // floor rather than a plain cast, which would round -0.5 to 0 and merge the squares on both
    // sides of the first corner.
    const int column = static_cast<int>(std::floor(u));
    const int row = static_cast<int>(std::floor(v));
    if (column < -1 || row < -1 || column >= cols || row >= rows) {
      return kWhite;  // the margin
    }
    // Comparing with 0 keeps the pattern right for negative indices: square (-1, 0) gives -1 and
    // is white, (-1, -1) gives 0 and is black. Testing for 1 would miss the -1.
    return ((column + row) % 2 == 0) ? kBlack : kWhite;
  };
  renderRegion(rays, cv::Rect(cv::Point(0, 0), rays.imageSize), shade, image);
}

}  // namespace stereo
