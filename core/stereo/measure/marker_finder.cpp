/*
 * Finds square markers in a rectified stereo pair and works out their pose in the left camera's
 * frame. findMarkers detects them in both images, pairs them by id and sharpens their corners
 * against a drawing of the marker. A pose then comes either from triangulateMarker, which fits one
 * square to the corners of both images, or from markerFromDisparity, which needs only the left
 * corners and a disparity map. Both end in poseFromCorners. The corner order, top-left first and
 * then clockwise, has to hold all along the way, because corners are matched by index.
 */
#include "stereo/measure/marker_finder.hpp"
#include "stereo/measure/grey_image.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/matx.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "stereo/calib/window_rectification.hpp"
#include "stereo/measure/object_measurement.hpp"

namespace stereo {

namespace {

// Caps the solver's rounds in triangulateMarker; it may stop sooner.
constexpr int kSquareFitIterations = 50;

struct NamedDictionary {
  const char* name;
  int value;
};

// markerDictionary compares these names exactly, case included, and lists them in this order when
// it refuses one.
const NamedDictionary kDictionaries[] = {
    {"4X4_50", cv::aruco::DICT_4X4_50},
    {"4X4_100", cv::aruco::DICT_4X4_100},
    {"4X4_250", cv::aruco::DICT_4X4_250},
    {"4X4_1000", cv::aruco::DICT_4X4_1000},
    {"5X5_50", cv::aruco::DICT_5X5_50},
    {"5X5_100", cv::aruco::DICT_5X5_100},
    {"5X5_250", cv::aruco::DICT_5X5_250},
    {"5X5_1000", cv::aruco::DICT_5X5_1000},
    {"6X6_50", cv::aruco::DICT_6X6_50},
    {"6X6_100", cv::aruco::DICT_6X6_100},
    {"6X6_250", cv::aruco::DICT_6X6_250},
    {"6X6_1000", cv::aruco::DICT_6X6_1000},
    {"7X7_50", cv::aruco::DICT_7X7_50},
    {"7X7_100", cv::aruco::DICT_7X7_100},
    {"7X7_250", cv::aruco::DICT_7X7_250},
    {"7X7_1000", cv::aruco::DICT_7X7_1000},
    {"ARUCO_ORIGINAL", cv::aruco::DICT_ARUCO_ORIGINAL},
    {"APRILTAG_16h5", cv::aruco::DICT_APRILTAG_16h5},
    {"APRILTAG_25h9", cv::aruco::DICT_APRILTAG_25h9},
    {"APRILTAG_36h10", cv::aruco::DICT_APRILTAG_36h10},
    {"APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11},
};

using Detections = std::map<int, std::vector<MarkerCorners>>;

// Markers are grouped by id instead of overwriting one another, so that findMarkers can tell when
// an id was seen twice. The ordered map also makes the sightings come out by rising id.
Detections detect(const cv::Mat& image, const cv::Ptr<cv::aruco::Dictionary>& dictionary,
                  const cv::Ptr<cv::aruco::DetectorParameters>& parameters) {
  cv::Mat grey;
  if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  } else {
    grey = image;
  }
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  cv::aruco::detectMarkers(grey, dictionary, corners, ids, parameters);
  Detections found;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    MarkerCorners four;
    std::copy(corners[k].begin(), corners[k].end(), four.begin());
    found[ids[k]].push_back(four);
  }
  return found;
}

// Projects a point of the rectified left camera's frame into both images through the inverse of
// Q: (x, y, d, w) with the left pixel (x, y) / w and the disparity d / w.
struct PairProjection {
  cv::Matx44d toImage;
  // Rectified images share their rows, so the right point differs only by the disparity in x. For
  // h = (640, 480, 40, 2) the left point is (320, 240), the disparity 20 and the right point (300,
  // 240).
  void project(const cv::Point3d& point, cv::Point2d& left, cv::Point2d& right) const {
    const cv::Vec4d h = toImage * cv::Vec4d(point.x, point.y, point.z, 1.0);
    left = cv::Point2d(h[0] / h[3], h[1] / h[3]);
    right = cv::Point2d(left.x - h[2] / h[3], left.y);
  }
};

// The corners of a square of the given side turned by rvec and moved by tvec: top-left first,
// then clockwise as the cameras see it.
std::array<cv::Point3d, 4> squareAt(const cv::Vec3d& rvec, const cv::Vec3d& tvec, double side) {
  cv::Matx33d rotation;
  cv::Rodrigues(rvec, rotation);
  const double h = side / 2.0;
  // Y points down, so (-1, -1) is the top-left corner: with side 100 and no turn it lies at (-50,
  // -50, 0) from the centre.
  const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::array<cv::Point3d, 4> corners;
  for (int k = 0; k < 4; ++k) {
    corners[k] = cv::Point3d(rotation * cv::Vec3d(signs[k][0] * h, signs[k][1] * h, 0) + tvec);
  }
  return corners;
}

// The corners' reprojection errors in both images (16 values, px) of a square whose pose and
// side are the 7 parameters (rvec, tvec, side).
class SquareInBothImages : public cv::LMSolver::Callback {
 public:
  // Both arguments are kept as references and must outlive the solver's run. The sighting must
  // have its right corners, because errors() reads them without asking.
  SquareInBothImages(const MarkerSighting& sighting, const PairProjection& projection)
      : sighting_(sighting), projection_(projection) {}

  // The solver asks for the errors alone or for the Jacobian too. Each Jacobian column is a
  // central difference: the errors with one parameter moved ahead, less those with it moved
  // behind, over the distance between the two.
  bool compute(cv::InputArray param, cv::OutputArray err, cv::OutputArray J) const override {
    const cv::Mat p = param.getMat();
    errors(p).copyTo(err);
    if (J.needed()) {
      J.create(16, 7, CV_64F);
      cv::Mat jacobian = J.getMat();
      for (int k = 0; k < 7; ++k) {
        cv::Mat moved = p.clone();
        // The step grows with large parameters and has a floor for small ones: 0.0015 for a
        // distance of 1500, 1e-6 for an angle of 0.2.
        const double step = 1e-6 * std::max(1.0, std::abs(p.at<double>(k)));
        moved.at<double>(k) += step;
        const cv::Mat ahead = errors(moved);
        moved.at<double>(k) -= 2 * step;
        const cv::Mat behind = errors(moved);
        // col(k) is a view into the Jacobian, and copyTo writes through it because size and type
        // already match.
        cv::Mat((ahead - behind) / (2 * step)).copyTo(jacobian.col(k));
      }
    }
    return true;
  }

 private:
  cv::Mat errors(const cv::Mat& p) const {
    const std::array<cv::Point3d, 4> corners =
        squareAt(cv::Vec3d(p.ptr<double>(0)), cv::Vec3d(p.ptr<double>(3)), p.at<double>(6));
    // Each corner fills four rows, so corner 2 has rows 8 to 11. The model puts a corner on the
    // same row in both images, so a row difference between the seen corners remains as error that
    // the fit has to balance.
    cv::Mat out(16, 1, CV_64F);
    for (int k = 0; k < 4; ++k) {
      cv::Point2d left, right;
      projection_.project(corners[k], left, right);
      const cv::Point2d seenLeft = sighting_.left[k], seenRight = (*sighting_.right)[k];
      out.at<double>(4 * k) = left.x - seenLeft.x;
      out.at<double>(4 * k + 1) = left.y - seenLeft.y;
      out.at<double>(4 * k + 2) = right.x - seenRight.x;
      out.at<double>(4 * k + 3) = right.y - seenRight.y;
    }
    return out;
  }
  const MarkerSighting& sighting_;
  const PairProjection& projection_;
};

// The square's pose that the triangulated corners suggest, as the 7 parameters of
// SquareInBothImages.
cv::Mat startingSquare(const std::array<cv::Point3d, 4>& points) {
  // Opposite edges are added before normalising, so that the direction rests on all four corners.
  const cv::Vec3d across =
      cv::normalize(cv::Vec3d((points[1] - points[0]) + (points[2] - points[3])));
  cv::Vec3d down = cv::Vec3d((points[3] - points[0]) + (points[2] - points[1]));
  // Measured edges are seldom exactly perpendicular. Taking away the part of down that lies along
  // across makes the axes orthogonal, which a rotation matrix requires.
  down = cv::normalize(down - across * across.dot(down));
  const cv::Vec3d away = across.cross(down);
  // The axes are the matrix's columns, so it takes the square's own x to across and its y to down,
  // the way squareAt applies it.
  const cv::Matx33d rotation(across[0], down[0], away[0], across[1], down[1], away[1], across[2],
                             down[2], away[2]);
  cv::Vec3d rvec;
  cv::Rodrigues(rotation, rvec);
  cv::Point3d centre(0, 0, 0);
  double side = 0;
  for (int k = 0; k < 4; ++k) {
    centre += points[k] / 4.0;
    side += cv::norm(points[(k + 1) % 4] - points[k]) / 4.0;
  }
  return (cv::Mat_<double>(7, 1) << rvec[0], rvec[1], rvec[2], centre.x, centre.y, centre.z, side);
}

}  // namespace

// Draws the marker as it would be printed and aligns that drawing with the image, starting from
// the corners given, so the whole pattern settles the corners and not just their surroundings. The
// result is empty when the alignment fails or strays too far; findMarkers then keeps the detected
// corners.
std::optional<MarkerCorners> refineMarkerCorners(const cv::Mat& image, int dictionary, int id,
                                                 const MarkerCorners& corners) {
  const cv::Ptr<cv::aruco::Dictionary> words = cv::aruco::getPredefinedDictionary(dictionary);
  const int bits = words->markerSize + 2;  // with its black border
  const int side = bits * kTemplatePxPerBit;
  const int margin = kTemplatePxPerBit;  // one bit of white all round: the least a print keeps
  cv::Mat1b square;
  cv::aruco::drawMarker(words, id, side, square, 1);
  cv::Mat1b printed;
  cv::copyMakeBorder(square, printed, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                     cv::Scalar(255));
  // Pixel (0, 0) of the drawing covers -0.5..0.5: the square's edges lie half a pixel before
  // the first pixel of each side.
  const float m = static_cast<float>(margin) - 0.5f;
  // If kTemplatePxPerBit were 10, a 4x4 marker would have 6 bits and a side of 60, with its edges
  // at 9.5 and 69.5.
  const float far = static_cast<float>(margin + side) - 0.5f;
  const std::vector<cv::Point2f> ideal{{m, m}, {far, m}, {far, far}, {m, far}};
  const std::vector<cv::Point2f> found(corners.begin(), corners.end());
  // Only the part of the image round the marker is aligned with: its box grown by half.
  const cv::Rect box = cv::boundingRect(found);
  // A 40 x 40 box at (100, 100) grows to 80 x 80 at (80, 80). Clipping to the image can move the
  // top-left corner, so offsets are taken from around and not from the box.
  const cv::Rect around =
      cv::Rect(box.x - box.width / 2, box.y - box.height / 2, 2 * box.width, 2 * box.height) &
      cv::Rect(cv::Point(0, 0), image.size());
  std::vector<cv::Point2f> foundAround;
  for (const cv::Point2f& corner : found) {
    foundAround.push_back(corner - cv::Point2f(around.tl()));
  }
  // findTransformECC wants a warp from template to input coordinates, hence ideal to found; the
  // refined warp can then be applied to the ideal corners without inverting it. It also requires
  // 32-bit floats, while getPerspectiveTransform gives doubles.
  cv::Mat warp = cv::getPerspectiveTransform(ideal, foundAround);
  warp.convertTo(warp, CV_32F);
  cv::Mat templ, input;
  printed.convertTo(templ, CV_32F);
  greyOf(image(around)).convertTo(input, CV_32F);
  try {
    cv::findTransformECC(
        templ, input, warp, cv::MOTION_HOMOGRAPHY,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-6), cv::noArray(),
        3);
  } catch (const cv::Exception&) {
    return std::nullopt;  // it did not converge
  }
  std::vector<cv::Point2f> refined;
  cv::perspectiveTransform(ideal, refined, warp);
  for (cv::Point2f& corner : refined) {
    corner += cv::Point2f(around.tl());
  }
  // The diagonal over the root of 2 is the side: a diagonal of 84.85 px is a side of 60 px, or 10
  // px per bit when there are 6 bits.
  const double bitPx = cv::norm(found[2] - found[0]) / std::sqrt(2.0) / bits;
  MarkerCorners out;
  for (int k = 0; k < 4; ++k) {
    // A corner may move by one bit or kRefineMaxShiftPx, whichever is larger; beyond that the
    // pattern has probably locked on elsewhere. The negated comparison refuses NaN as well.
    if (!(cv::norm(refined[k] - found[k]) <= std::max(kRefineMaxShiftPx, bitPx))) {
      return std::nullopt;
    }
    out[k] = refined[k];
  }
  return out;
}

Result<int> markerDictionary(const std::string& name) {
  std::string accepted;
  for (const NamedDictionary& entry : kDictionaries) {
    if (name == entry.name) {
      return entry.value;
    }
    // The list is complete only when no name matched, which is the one case that uses it.
    accepted += std::string(accepted.empty() ? "" : ", ") + entry.name;
  }
  return Refusal{Refusal::Kind::kArgument,
                 "'" + name + "' no es un diccionario de marcadores; se acepta " + accepted, ""};
}

std::vector<MarkerSighting> findMarkers(const cv::Mat& left, const cv::Mat& right, int dictionary) {
  const cv::Ptr<cv::aruco::Dictionary> words = cv::aruco::getPredefinedDictionary(dictionary);
  cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
  // The detector's own refinement gives refineMarkerCorners a close start, and is what remains
  // when that returns nothing.
  parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  parameters->cornerRefinementMaxIterations = 100;
  parameters->cornerRefinementMinAccuracy = 0.01;
  const Detections inLeft = detect(left, words, parameters);
  const Detections inRight = detect(right, words, parameters);
  std::vector<MarkerSighting> sightings;
  for (const auto& [id, corners] : inLeft) {
    // An id repeated in the left image is ambiguous and dropped. A repeat in the right image only
    // leaves the right corners empty, and markerFromDisparity can still work from the left ones.
    if (corners.size() != 1) {
      continue;
    }
    MarkerSighting sighting{id, corners.front(), std::nullopt};
    sighting.left =
        refineMarkerCorners(left, dictionary, id, corners.front()).value_or(sighting.left);
    const auto other = inRight.find(id);
    if (other != inRight.end() && other->second.size() == 1) {
      sighting.right = refineMarkerCorners(right, dictionary, id, other->second.front())
                           .value_or(other->second.front());
    }
    sightings.push_back(sighting);
  }
  return sightings;
}

// The mean of the corners is the centre and the mean of the four edges the side, where (k + 1) % 4
// closes the loop from corner 3 to corner 0. Corners in another order would make diagonals count
// as edges.
MarkerPose poseFromCorners(const std::array<cv::Point3d, 4>& points) {
  MarkerPose pose;
  double side = 0;
  for (int k = 0; k < 4; ++k) {
    pose.centre += points[k] / 4.0;
    side += cv::norm(points[(k + 1) % 4] - points[k]) / 4.0;
  }
  pose.side = side;
  // The cross product of the diagonals is perpendicular to the square and draws on all four
  // corners.
  const cv::Vec3d diagonal1 = points[2] - points[0];
  const cv::Vec3d diagonal2 = points[3] - points[1];
  cv::Vec3d normal = cv::normalize(diagonal1.cross(diagonal2));
  // The sign depends on the corner order, so the normal is turned to the side of negative Z. The
  // tilt then stays within 0 to 90 degrees.
  if (normal[2] > 0) {
    normal = -normal;
  }
  pose.normal = normal;
  constexpr double kDegrees = 180.0 / CV_PI;
  // A normal of (0.5, 0, -0.866) gives yaw 30, pitch 0 and tilt 30.
  pose.yawDeg = std::atan2(normal[0], -normal[2]) * kDegrees;
  pose.pitchDeg = std::atan2(normal[1], -normal[2]) * kDegrees;
  // Rounding can leave a unit normal's component slightly above 1, for which acos gives NaN.
  pose.tiltDeg = std::acos(std::min(1.0, -normal[2])) * kDegrees;
  return pose;
}

// Triangulates corner k of the left image with corner k of the right one, then uses those points
// only as the start of a fit of a true square. One corner without a positive disparity ends the
// attempt.
std::optional<MarkerPose> triangulateMarker(const MarkerSighting& sighting, const cv::Mat& Q) {
  if (!sighting.right) {
    return std::nullopt;
  }
  cv::Matx44d q;
  Q.convertTo(q, CV_64F);
  std::array<cv::Point3d, 4> points;
  for (int k = 0; k < 4; ++k) {
    const cv::Point2f l = sighting.left[k];
    const cv::Point2f r = (*sighting.right)[k];
    const double disparity = l.x - r.x;
    if (!(disparity > 0)) {
      return std::nullopt;
    }
    // Rectified rows agree up to the calibration's error: the mean row of both.
    const cv::Vec4d h = q * cv::Vec4d(l.x, (l.y + r.y) / 2.0, disparity, 1.0);
    points[k] = cv::Point3d(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
  }
  // Each corner's own triangulation leans on its disparity alone; a square seen in both images
  // is held by all sixteen coordinates, its perspective in each image among them.
  const PairProjection projection{q.inv()};
  // The solver improves these seven values in place, so it needs a start near the solution.
  cv::Mat square = startingSquare(points);
  cv::LMSolver::create(cv::makePtr<SquareInBothImages>(sighting, projection), kSquareFitIterations)
      ->run(square);
  const std::array<cv::Point3d, 4> fitted = squareAt(
      cv::Vec3d(square.ptr<double>(0)), cv::Vec3d(square.ptr<double>(3)), square.at<double>(6));
  // A fit that ended behind the cameras, with a negative side or with NaN is discarded, and the
  // plain triangulated corners serve instead.
  if (!(fitted[0].z > 0 && fitted[2].z > 0 && square.at<double>(6) > 0)) {
    return poseFromCorners(points);
  }
  return poseFromCorners(fitted);
}

namespace {

// A disparity plane of the rectified image: d = a x + b y + c (px, image px).
struct DisparityPlane {
  // Q is a projective map, so a flat surface in space is also a plane in (x, y, d). With a = 0.01,
  // b = 0 and c = 20 the disparity at (300, 100) is 23.
  double a = 0, b = 0, c = 0;
  double at(cv::Point2d pixel) const { return a * pixel.x + b * pixel.y + c; }
};

// The plane fitted by least squares to the samples (x, y, d) of the rows given.
DisparityPlane fitPlane(const std::vector<cv::Vec3d>& samples, const std::vector<bool>& kept) {
  // Sums up the normal equations over the kept samples. The SVD still gives a solution when the
  // samples lie on one line and the matrix is singular.
  cv::Matx33d normal = cv::Matx33d::zeros();
  cv::Vec3d right(0, 0, 0);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (kept[k]) {
      const cv::Vec3d row(samples[k][0], samples[k][1], 1.0);
      normal += row * row.t();
      right += row * samples[k][2];
    }
  }
  cv::Vec3d abc;
  cv::solve(normal, right, abc, cv::DECOMP_SVD);
  return DisparityPlane{abc[0], abc[1], abc[2]};
}

// The plane of most samples: fitted, then refitted without those farther from it than
// kPlaneOutlierPx or three times the median distance, whichever is larger, until nothing changes.
std::optional<DisparityPlane> robustPlane(const std::vector<cv::Vec3d>& samples) {
  std::vector<bool> kept(samples.size(), true);
  DisparityPlane plane = fitPlane(samples, kept);
  // The limit on rounds ends the loop even if samples keep switching between kept and dropped.
  for (int round = 0; round < 10; ++round) {
    std::vector<double> distances;
    for (const cv::Vec3d& s : samples) {
      distances.push_back(std::abs(plane.at({s[0], s[1]}) - s[2]));
    }
    std::vector<double> sorted = distances;
    // nth_element reorders its input, so it works on a copy; distances must stay in step with
    // samples and kept. At least one sample is needed for the median.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    // A median of 0.2 px allows 0.6 px if that exceeds kPlaneOutlierPx. The fixed floor keeps a
    // very close fit from throwing out good samples.
    const double limit = std::max(kPlaneOutlierPx, 3.0 * sorted[sorted.size() / 2]);
    bool changed = false;
    int count = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
      // Each round judges the full set again, so a sample dropped earlier can return once the
      // plane has moved.
      const bool keep = distances[k] <= limit;
      changed = changed || keep != kept[k];
      kept[k] = keep;
      count += keep ? 1 : 0;
    }
    if (count < kLeastMarkerPoints) {
      return std::nullopt;
    }
    if (!changed) {
      break;
    }
    plane = fitPlane(samples, kept);
  }
  return plane;
}

}  // namespace

// The corners are in whole-image pixels, while the disparity map covers only the window. The plane
// is fitted to the disparities inside the marker and then evaluated at the corners, so the map
// needs no value at the corners themselves.
std::optional<MarkerPose> markerFromDisparity(const MarkerCorners& corners,
                                              const cv::Mat& disparity, const cv::Rect& window,
                                              const cv::Mat& Q, int minDisparity) {
  cv::Mat1b inside(disparity.size(), uchar(0));
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& corner : corners) {
    // With the window at (200, 100), a corner at (250.4, 130.2) falls on map pixel (50, 30).
    polygon.emplace_back(cvRound(corner.x - window.x), cvRound(corner.y - window.y));
  }
  cv::fillConvexPoly(inside, polygon, cv::Scalar(255));
  // Peels one pixel off the outline, where a disparity may belong to the background.
  cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 1);
  // The matcher's invalid value is (minDisparity - 1) x 16; below kLeastUsableDisparityPx a
  // disparity says little of depth.
  const int least = std::max(16 * minDisparity, static_cast<int>(16 * kLeastUsableDisparityPx));
  std::vector<cv::Vec3d> samples;
  for (int row = 0; row < disparity.rows; ++row) {
    const short* d = disparity.ptr<short>(row);
    const uchar* in = inside.ptr<uchar>(row);
    for (int col = 0; col < disparity.cols; ++col) {
      if (in[col] != 0 && d[col] >= least) {
        // Samples return to whole-image pixels, the coordinates in which the corners and Q are
        // given, and from sixteenths to pixels.
        samples.emplace_back(window.x + col, window.y + row, d[col] / 16.0);
      }
    }
  }
  if (static_cast<int>(samples.size()) < kLeastMarkerPoints) {
    return std::nullopt;
  }
  const std::optional<DisparityPlane> plane = robustPlane(samples);
  if (!plane) {
    return std::nullopt;
  }
  cv::Matx44d q;
  Q.convertTo(q, CV_64F);
  std::array<cv::Point3d, 4> cornerPoints;
  for (int k = 0; k < 4; ++k) {
    const double d = plane->at(corners[k]);
    const cv::Vec4d h = q * cv::Vec4d(corners[k].x, corners[k].y, d, 1.0);
    // Written as negations so that NaN is refused too.
    if (!(d > 0) || !(h[2] / h[3] > 0)) {
      return std::nullopt;  // the plane does not reach the corner in front of the cameras
    }
    cornerPoints[k] = cv::Point3d(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
  }
  return poseFromCorners(cornerPoints);
}

// The sign tells the direction: 102 measured for a true 100 gives 2, and 98 gives -2. trueSide
// must not be 0.
double sideScaleErrorPercent(double measuredSide, double trueSide) {
  return (measuredSide - trueSide) / trueSide * 100.0;
}

}  // namespace stereo
