/*
 * Turns chessboard corners seen by two cameras into a rectified stereo calibration and measures
 * how good it is. Corners are detected, refined, numbered alike in both images and gathered in
 * StereoViews; calibrateStereo then solves each camera alone, the pair starting from those
 * estimates, and the rectification. The fisheye flag stored in the result picks the lens model in
 * the later steps, which must not mix the two. Row errors need R1, R2, P1 and P2, so they come
 * after rectifyRig. The pose errors are indexed like the views, which lets outlierPairs name poses
 * for withoutPoses to remove.
 */
#include "stereocalib/calibration.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

// Spacing of the closest two neighbouring corners, px.
double closestCornerSpacing(cv::Size corners, const std::vector<cv::Point2f>& found) {
  // found must hold the whole board row by row, corners.area() points, as the indices below are
  // not checked.
  double closest = HUGE_VAL;
  for (int row = 0; row < corners.height; ++row) {
    for (int col = 0; col < corners.width; ++col) {
      const int index = row * corners.width + col;
      // Looking only right and down meets each pair of horizontal or vertical neighbours once.
      if (col + 1 < corners.width) {
        closest = std::min(closest, cv::norm(found[index + 1] - found[index]));
      }
      if (row + 1 < corners.height) {
        closest = std::min(closest, cv::norm(found[index + corners.width] - found[index]));
      }
    }
  }
  return closest;
}

// The refinement window must stay inside the squares around each corner: a window reaching the
// next corner pulls both towards each other. Three tenths of the closest spacing as half-size
// gave the lowest reprojection error on real 640x480 boards.
cv::Size refinementWindow(cv::Size corners, const std::vector<cv::Point2f>& found) {
  const double spacing = closestCornerSpacing(corners, found);
  // The size is a half-width: a spacing of 20 px gives 6, a window of 13 x 13. Small boards are
  // held at 2 (a spacing of 4 px would give 1) and large ones at 11 (40 px would give 12).
  const int half = std::clamp(static_cast<int>(std::lround(0.3 * spacing)), 2, 11);
  return cv::Size(half, half);
}

double meanDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  // Lists that cannot be compared count as infinitely far apart, so samePoseIndex never takes them
  // for the same pose.
  if (a.empty() || a.size() != b.size()) {
    return HUGE_VAL;
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += cv::norm(a[i] - b[i]);
  }
  return sum / static_cast<double>(a.size());
}

// Takes its own copy because nth_element reorders it. There must be at least one value;
// outlierPairs makes sure of three.
double median(std::vector<double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
  if (values.size() % 2 == 1) {
    return values[middle];
  }
  // After nth_element nothing before the middle is larger than it, so the largest of that part is
  // the other middle value: for 4, 1, 3, 2 the upper is 3, the lower 2 and the median 2.5.
  const double upper = values[middle];
  return (upper + *std::max_element(values.begin(), values.begin() + static_cast<long>(middle))) /
         2.0;
}

std::vector<std::vector<cv::Point3f>> objectPointsFor(const StereoViews& views,
                                                      const BoardGeometry& board) {
  // Every view gets the same board points; the count comes from the left views, so the right ones
  // must be as many.
  return std::vector<std::vector<cv::Point3f>>(views.left.size(), boardPoints(board));
}

// Refining the intrinsics together with the pose, from the single-camera estimates, left a
// lower reprojection and row error on real pairs than keeping the intrinsics fixed.
void calibratePinhole(const StereoViews& views, const BoardGeometry& board,
                      StereoCalibrationResult& result, const StageDone& stageDone) {
  const auto objectPoints = objectPointsFor(views, board);
  std::vector<cv::Mat> rotations;
  std::vector<cv::Mat> translations;
  result.rmsLeft = cv::calibrateCamera(objectPoints, views.left, views.imageSize, result.K1,
                                       result.D1, rotations, translations);
  stageDone(kLeftAlone);
  // The pose vectors are overwritten here: this model takes its pose errors from the pair stage
  // and needs neither camera's own poses.
  result.rmsRight = cv::calibrateCamera(objectPoints, views.right, views.imageSize, result.K2,
                                        result.D2, rotations, translations);
  stageDone(kRightAlone);
  const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6);
  cv::Mat perView;  // one row per pose: RMS error in the left and in the right image
  // With the intrinsic guess flag the solver starts from K1, D1, K2 and D2 and writes refined ones
  // back, so rmsLeft and rmsRight describe the earlier estimates, not the final matrices.
  result.rmsStereo =
      cv::stereoCalibrate(objectPoints, views.left, views.right, result.K1, result.D1, result.K2,
                          result.D2, views.imageSize, result.R, result.T, result.E, result.F,
                          perView, cv::CALIB_USE_INTRINSIC_GUESS, stop);
  stageDone(kPairTogether);
  result.pairErrors.clear();
  for (int pose = 0; pose < perView.rows; ++pose) {
    const double left = perView.at<double>(pose, 0);
    const double right = perView.at<double>(pose, 1);
    // Both images of a pose have the same number of corners, so the mean of the two squares is the
    // error over all of them: 0.3 and 0.4 px give sqrt(0.125) = 0.35.
    result.pairErrors.push_back(std::sqrt((left * left + right * right) / 2.0));
  }
}

}  // namespace

std::vector<double> rowDifferences(const StereoViews& views,
                                   const StereoCalibrationResult& result) {
  std::vector<double> differences;
  for (std::size_t pose = 0; pose < views.left.size(); ++pose) {
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    // The distortion numbers mean different things in the two models, so the corners must go
    // through the one that calibrated them. Passing R1 and P1 (R2 and P2) gives rectified pixels
    // instead of normalised coordinates, which makes the y differences pixels.
    if (result.fisheye) {
      cv::fisheye::undistortPoints(views.left[pose], left, result.K1, result.D1, result.R1,
                                   result.P1);
      cv::fisheye::undistortPoints(views.right[pose], right, result.K2, result.D2, result.R2,
                                   result.P2);
    } else {
      cv::undistortPoints(views.left[pose], left, result.K1, result.D1, result.R1, result.P1);
      cv::undistortPoints(views.right[pose], right, result.K2, result.D2, result.R2, result.P2);
    }
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
      differences.push_back(std::abs(left[i].y - right[i].y));
    }
  }
  return differences;
}

std::vector<cv::Point3f> boardPoints(const BoardGeometry& board) {
  std::vector<cv::Point3f> points;
  points.reserve(static_cast<std::size_t>(board.corners.area()));
  for (int row = 0; row < board.corners.height; ++row) {
    for (int col = 0; col < board.corners.width; ++col) {
      // The column runs fastest, matching the detector's numbering: with 25 mm squares, column 2
      // of row 1 lies at (50, 25, 0).
      points.emplace_back(static_cast<float>(col * board.squareSize),
                          static_cast<float>(row * board.squareSize), 0.0f);
    }
  }
  return points;
}

bool findBoardCorners(const cv::Mat& image, cv::Size corners, std::vector<cv::Point2f>& found,
                      bool quickCheck) {
  found.clear();
  if (image.empty()) {
    return false;
  }
  cv::Mat grey;
  if (image.channels() == 1) {
    // Shares the caller's pixels instead of copying them; the detector and the refinement only
    // read them.
    grey = image;
  } else {
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  }
  int flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
  if (quickCheck) {
    flags |= cv::CALIB_CB_FAST_CHECK;
  }
  if (!cv::findChessboardCorners(grey, corners, found, flags)) {
    // The detector may leave part of a board in found when it fails; clearing it keeps the rule
    // that found is either a whole board or empty.
    found.clear();
    return false;
  }
  const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01);
  // The (-1, -1) means no dead zone in the middle of the window. Each corner stops after 30
  // iterations or once it moves less than 0.01 px.
  cv::cornerSubPix(grey, found, refinementWindow(corners, found), cv::Size(-1, -1), stop);
  return true;
}

void matchCornerOrder(cv::Size corners, const std::vector<cv::Point2f>& left,
                      std::vector<cv::Point2f>& right) {
  // A 9 x 6 board adds up to 15 and is left as it is; a 7 x 5 one adds up to 12 and may need
  // turning.
  const bool turnSymmetric = (corners.width + corners.height) % 2 == 0;
  if (!turnSymmetric || left.empty() || right.size() != left.size()) {
    return;
  }
  const cv::Point2f leftRun = left.back() - left.front();
  const cv::Point2f rightRun = right.back() - right.front();
  // The runs go from the first corner to the last, across the board. Left (200, 100) against right
  // (-190, -105) gives -48500, so the right numbering starts at the opposite end. Reversing the
  // whole list is exactly a half turn of the board, since corner i becomes corner n - 1 - i.
  if (leftRun.dot(rightRun) < 0.0f) {
    std::reverse(right.begin(), right.end());
  }
}

int samePoseIndex(const StereoViews& views, const std::vector<cv::Point2f>& left,
                  const std::vector<cv::Point2f>& right, double tolerancePx) {
  for (std::size_t pose = 0; pose < views.left.size(); ++pose) {
    // Both images must match: a board moved along one camera's line of sight may change little
    // there and clearly in the other.
    if (meanDistance(views.left[pose], left) < tolerancePx &&
        meanDistance(views.right[pose], right) < tolerancePx) {
      return static_cast<int>(pose);
    }
  }
  return -1;
}

namespace {

// RMS reprojection error of each pose over both cameras, px, the board placed by the left
// camera's own pose of it and the right camera by R and T.
std::vector<double> fisheyePairErrors(const StereoViews& views, const BoardGeometry& board,
                                      const StereoCalibrationResult& result,
                                      const std::vector<cv::Vec3d>& rotations,
                                      const std::vector<cv::Vec3d>& translations) {
  std::vector<double> errors;
  const std::vector<cv::Point3f> points = boardPoints(board);
  const cv::Matx33d R(result.R);  // CV_64F from the solver
  const cv::Vec3d T(result.T);
  for (std::size_t pose = 0; pose < views.left.size(); ++pose) {
    cv::Matx33d leftRotation;
    cv::Rodrigues(rotations[pose], leftRotation);
    const cv::Vec3d leftTranslation = translations[pose];
    cv::Vec3d rightRotation;
    // A board point X is at Rl X + tl for the left camera and at R (Rl X + tl) + T for the right
    // one, so the right pose has rotation R Rl and translation R tl + T.
    cv::Rodrigues(cv::Mat(R * leftRotation), rightRotation);
    const cv::Vec3d rightTranslation = R * leftTranslation + T;
    std::vector<cv::Point2f> left;
    std::vector<cv::Point2f> right;
    cv::fisheye::projectPoints(points, left, rotations[pose], translations[pose], result.K1,
                               result.D1);
    cv::fisheye::projectPoints(points, right, rightRotation, rightTranslation, result.K2,
                               result.D2);
    double sum = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      sum += std::pow(cv::norm(left[i] - views.left[pose][i]), 2) +
             std::pow(cv::norm(right[i] - views.right[pose][i]), 2);
    }
    // The sum holds one squared distance per corner and camera, hence twice the points: 54 corners
    // divide by 108.
    errors.push_back(std::sqrt(sum / (2.0 * static_cast<double>(points.size()))));
  }
  return errors;
}

double rmsOf(const std::vector<double>& errors) {
  double sum = 0.0;
  for (const double e : errors) {
    sum += e * e;
  }
  // With the same number of corners in every pose, the RMS of the pose errors equals the RMS over
  // all the corners at once.
  return errors.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(errors.size()));
}

constexpr int kFisheyeFlags = cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_FIX_SKEW;

void calibrateFisheye(const StereoViews& views, const BoardGeometry& board,
                      StereoCalibrationResult& result, const StageDone& stageDone) {
  const auto objectPoints = objectPointsFor(views, board);
  const cv::TermCriteria stop(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6);
  std::vector<cv::Vec3d> rotations;
  std::vector<cv::Vec3d> translations;
  std::vector<cv::Vec3d> rightRotations;
  std::vector<cv::Vec3d> rightTranslations;
  // The right camera's poses get vectors of their own, since the left ones are still needed for
  // the pair errors after the joint solve.
  result.rmsRight =
      cv::fisheye::calibrate(objectPoints, views.right, views.imageSize, result.K2, result.D2,
                             rightRotations, rightTranslations, kFisheyeFlags, stop);
  stageDone(kRightAlone);
  result.rmsLeft = cv::fisheye::calibrate(objectPoints, views.left, views.imageSize, result.K1,
                                          result.D1, rotations, translations, kFisheyeFlags, stop);
  stageDone(kLeftAlone);
  result.rmsStereo =
      cv::fisheye::stereoCalibrate(objectPoints, views.left, views.right, result.K1, result.D1,
                                   result.K2, result.D2, views.imageSize, result.R, result.T,
                                   kFisheyeFlags | cv::fisheye::CALIB_USE_INTRINSIC_GUESS, stop);
  stageDone(kPairTogether);
  result.pairErrors = fisheyePairErrors(views, board, result, rotations, translations);
  // Replaces the solver's own figure, so that rmsStereo is the RMS of the very pose errors listed
  // in pairErrors.
  result.rmsStereo = rmsOf(result.pairErrors);
}

}  // namespace

void boardPosesAlone(const std::vector<std::vector<cv::Point2f>>& corners, cv::Size imageSize,
                     const BoardGeometry& board, std::vector<cv::Mat>& rotations,
                     std::vector<cv::Mat>& translations) {
  const std::vector<cv::Point3f> points = boardPoints(board);
  cv::Mat K;
  cv::Mat D;
  // Up to the limit, the calibration already returns the pose of every view, and no separate
  // solving is needed.
  if (corners.size() <= kPoseCalibrationViews) {
    const std::vector<std::vector<cv::Point3f>> objectPoints(corners.size(), points);
    cv::calibrateCamera(objectPoints, corners, imageSize, K, D, rotations, translations);
    return;
  }
  // A calibration's time grows fast with its views (7 s for 100 of scenegen's, 0.6 s for 40):
  // the camera is calibrated on views spread evenly over the set, and every view's pose is then
  // solved with it alone. With 20 or 30 such views one far board of those 100 came out more than a
  // tenth of the baseline off and was taken for a pair of two instants.
  std::vector<std::vector<cv::Point2f>> spread;
  for (std::size_t k = 0; k < kPoseCalibrationViews; ++k) {
    // Multiplying before dividing spreads the picks over the whole set: of 100 views it takes 0,
    // 2, 5, 7 and so on up to 97. With more views than picks, no view is taken twice and the index
    // stays in range.
    spread.push_back(corners[k * corners.size() / kPoseCalibrationViews]);
  }
  const std::vector<std::vector<cv::Point3f>> objectPoints(spread.size(), points);
  std::vector<cv::Mat> spreadRotations;
  std::vector<cv::Mat> spreadTranslations;
  cv::calibrateCamera(objectPoints, spread, imageSize, K, D, spreadRotations, spreadTranslations);
  // Sized before the loop because each pose is written into its view's own place. Views used for
  // the calibration are solved again too, so all the poses come from the same method.
  rotations.assign(corners.size(), cv::Mat());
  translations.assign(corners.size(), cv::Mat());
  for (std::size_t view = 0; view < corners.size(); ++view) {
    cv::solvePnP(points, corners[view], K, D, rotations[view], translations[view]);
  }
}

const char* calibrationStageName(int stage) {
  switch (stage) {
    case kLeftAlone:
      return "camara izquierda sola";
    case kRightAlone:
      return "camara derecha sola";
    case kPairTogether:
      return "las dos juntas";
    case kRectification:
      return "rectificacion";
    default:
      return "";
  }
}

StereoCalibrationResult calibrateStereo(const StereoViews& views, const BoardGeometry& board,
                                        bool fisheye, const StageDone& given) {
  // An empty std::function throws when called, so a function that does nothing stands in and the
  // stages can report without checking.
  const StageDone stageDone = given ? given : [](CalibrationStage) {};
  StereoCalibrationResult result;
  result.imageSize = views.imageSize;
  result.fisheye = fisheye;
  if (fisheye) {
    try {
      calibrateFisheye(views, board, result, stageDone);
    } catch (const cv::Exception&) {
      // The fisheye solver asserts on views it cannot solve: no calibration comes of them.
      result.rowError = result.worstRowError = HUGE_VAL;
      // The infinite row errors are the sign of failure. Rectification has not run, so R1, R2, P1,
      // P2 and Q are empty, and kRectification is not reported; other fields may hold what was
      // solved before the exception.
      return result;
    }
  } else {
    // Exceptions of the pinhole solver are not caught here and reach the caller.
    calibratePinhole(views, board, result, stageDone);
  }
  // Must come before the row errors, which project the corners with the R1, R2, P1 and P2 it fills
  // in.
  rectifyRig(result);
  result.rowError = meanRowError(views, result);
  result.worstRowError = worstRowError(views, result);
  stageDone(kRectification);
  return result;
}

double meanRowError(const StereoViews& views, const StereoCalibrationResult& result) {
  // All corners of all poses are pooled, so each corner weighs the same.
  const std::vector<double> differences = rowDifferences(views, result);
  double sum = 0.0;
  for (const double d : differences) {
    sum += d;
  }
  return differences.empty() ? 0.0 : sum / static_cast<double>(differences.size());
}

double worstRowError(const StereoViews& views, const StereoCalibrationResult& result) {
  const std::vector<double> differences = rowDifferences(views, result);
  return differences.empty() ? 0.0 : *std::max_element(differences.begin(), differences.end());
}

std::vector<std::size_t> outlierPairs(const std::vector<double>& errors) {
  // Two errors lie equally far from their median, so neither could be told to be the odd one.
  if (errors.size() < 3) {
    return {};
  }
  const double middle = median(errors);
  std::vector<double> deviations;
  for (const double e : errors) {
    deviations.push_back(std::abs(e - middle));
  }
  // 1.4826 makes the median absolute deviation a standard deviation for normal errors.
  const double robustDeviation = 1.4826 * median(deviations);
  // For errors 0.2, 0.2, 0.25, 0.3 and 1.0 the median is 0.25 and the median deviation 0.05, a
  // robust deviation of 0.074. The bounds are 0.25 + 4 x 0.074 = 0.55 and 2 x 0.25 = 0.5; the
  // larger, 0.55, leaves out only the last pair.
  const double bound =
      std::max(middle + kOutlierDeviations * robustDeviation, kOutlierMedianFactor * middle);
  std::vector<std::size_t> outliers;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // Strictly greater, so a set whose errors are all zero, and whose bound is then zero, loses
    // nothing.
    if (errors[i] > bound) {
      outliers.push_back(i);
    }
  }
  return outliers;
}

StereoViews withoutPoses(const StereoViews& views, const std::vector<std::size_t>& dropped) {
  StereoViews kept;
  kept.imageSize = views.imageSize;
  for (std::size_t pose = 0; pose < views.left.size(); ++pose) {
    // The places may come in any order or repeated, but they refer to views as given: after a
    // removal the later poses move up, so places from an earlier calibration no longer fit the
    // result.
    if (std::find(dropped.begin(), dropped.end(), pose) != dropped.end()) {
      continue;
    }
    kept.left.push_back(views.left[pose]);
    kept.right.push_back(views.right[pose]);
    // Views made from corners alone (no images, no names) stay so.
    if (pose < views.leftImages.size() && pose < views.rightImages.size()) {
      kept.leftImages.push_back(views.leftImages[pose]);
      kept.rightImages.push_back(views.rightImages[pose]);
    }
    if (pose < views.names.size()) {
      kept.names.push_back(views.names[pose]);
    }
  }
  return kept;
}

void addPose(StereoViews& views, const cv::Mat& left, const cv::Mat& rightUpright,
             const std::vector<cv::Point2f>& leftCorners,
             const std::vector<cv::Point2f>& rightCorners, const std::string& name) {
  // One entry goes into each list, so that the same index means the same pose in all of them. The
  // image size is not set here. The cv::Mat copies share their pixels with the caller, who must
  // not write new frames into the same buffers.
  views.leftImages.push_back(left);
  views.rightImages.push_back(rightUpright);
  views.left.push_back(leftCorners);
  views.right.push_back(rightCorners);
  views.names.push_back(name);
}

bool baselineNegligible(const StereoCalibrationResult& result, double square) {
  // A result without a translation, such as one never solved, counts as having no baseline.
  if (result.T.empty()) {
    return true;
  }
  const double baseline = cv::norm(result.T);
  // With 25 mm squares the baseline must exceed 0.25 mm; NaN and infinity fail the finite test and
  // count as negligible too.
  return !(std::isfinite(baseline) && baseline > kNegligibleBaselineSquares * square);
}

bool baselineNegative(const StereoCalibrationResult& result) {
  // Q(3,2) is -1 / Tx of the rectified pair: a right camera 60 mm to the right has Tx = -60 and
  // gives +1/60. Without a Q there is no sign to judge, and the answer is false.
  return !result.Q.empty() && result.Q.at<double>(3, 2) < 0.0;
}

double relativeTurnDegrees(const StereoCalibrationResult& result) {
  cv::Mat axisAngle;
  cv::Rodrigues(result.R, axisAngle);
  // The length of the axis-angle vector is the turn in radians about whatever axis, so a tilt, a
  // pan and a roll all count: 0.0175 gives about 1 degree.
  return cv::norm(axisAngle) * 180.0 / CV_PI;
}

void rectifyRig(StereoCalibrationResult& result) {
  // alpha (balance) 0: the rectified images hold only valid pixels, so the matcher never sees
  // the black borders of the undistortion.
  if (result.fisheye) {
    // The two calls order their last arguments differently: here the new image size, then balance
    // 0 and a field-of-view scale of 1; in the pinhole call alpha 0 comes before the size.
    cv::fisheye::stereoRectify(result.K1, result.D1, result.K2, result.D2, result.imageSize,
                               result.R, result.T, result.R1, result.R2, result.P1, result.P2,
                               result.Q, cv::CALIB_ZERO_DISPARITY, result.imageSize, 0.0, 1.0);
    return;
  }
  cv::stereoRectify(result.K1, result.D1, result.K2, result.D2, result.imageSize, result.R,
                    result.T, result.R1, result.R2, result.P1, result.P2, result.Q,
                    cv::CALIB_ZERO_DISPARITY, 0.0, result.imageSize);
}

StereoCalibration rigCalibration(const StereoCalibrationResult& result) {
  if (result.fisheye) {
    StereoCalibration calibration;
    calibration.Q = result.Q;
    // Needs rectifyRig to have filled in the rotations and projections. CV_16SC2 gives fixed-point
    // maps, whole pixels in the first and the interpolation index in the second, so the two maps
    // of a camera must be used together.
    cv::fisheye::initUndistortRectifyMap(result.K1, result.D1, result.R1, result.P1,
                                         result.imageSize, CV_16SC2, calibration.map_l1,
                                         calibration.map_l2);
    cv::fisheye::initUndistortRectifyMap(result.K2, result.D2, result.R2, result.P2,
                                         result.imageSize, CV_16SC2, calibration.map_r1,
                                         calibration.map_r2);
    return calibration;
  }
  return rectifiedCalibration({result.K1, result.D1, result.R1, result.P1},
                              {result.K2, result.D2, result.R2, result.P2}, result.Q,
                              result.imageSize);
}

}  // namespace stereo
