#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/capture/stereo_rig.hpp"

namespace stereo {

// The printed chessboard: its inner corners and the side of a square.
struct BoardGeometry {
  cv::Size corners{9, 6};    // inner corners: columns x rows
  double squareSize = 25.0;  // the unit of every length in the calibration (mm)
};

// Corner positions of the board in its own plane (z = 0), row by row, in the order the detector
// returns them.
std::vector<cv::Point3f> boardPoints(const BoardGeometry& board);

// Finds the inner corners in an 8-bit image (grey or BGR) and refines them to subpixel accuracy.
// quickCheck skips images without a board sooner, for the live preview. False when the whole
// board was not found.
bool findBoardCorners(const cv::Mat& image, cv::Size corners, std::vector<cv::Point2f>& found,
                      bool quickCheck = false);

// The detector cannot tell the orientation of a board whose pattern looks the same turned by 180
// degrees (inner corner counts both odd or both even), so the two views of one pose may number
// the corners from opposite ends. With the cameras side by side the board runs the same way in
// both images: the right corners are reversed when they run against the left ones.
void matchCornerOrder(cv::Size corners, const std::vector<cv::Point2f>& left,
                      std::vector<cv::Point2f>& right);

// The corners of every pose seen by both cameras, in the same order in the two images.
struct StereoViews {
  cv::Size imageSize;
  std::vector<std::vector<cv::Point2f>> left;
  std::vector<std::vector<cv::Point2f>> right;
  // For each pose, what names it in messages: "3 (left_0003.png, right_0003.png)" for files, the
  // place it was taken in live.
  std::vector<std::string> names;
  // The images of every pose, the right ones upright: the first pose used gives the check
  // picture.
  std::vector<cv::Mat> leftImages;
  std::vector<cv::Mat> rightImages;
};

// Adds a pose seen in both images (the right one upright), its corners in the same order.
void addPose(StereoViews& views, const cv::Mat& left, const cv::Mat& rightUpright,
             const std::vector<cv::Point2f>& leftCorners,
             const std::vector<cv::Point2f>& rightCorners, const std::string& name);

// The index of a pose already in views whose corners lie within tolerancePx (mean distance) of
// these in both images, or -1. A pose taken twice adds nothing and, alone, leaves the cameras
// undetermined.
int samePoseIndex(const StereoViews& views, const std::vector<cv::Point2f>& left,
                  const std::vector<cv::Point2f>& right, double tolerancePx);

struct StereoCalibrationResult {
  cv::Size imageSize;
  cv::Mat K1, D1, K2, D2;  // intrinsics and distortion of the left and right cameras
  cv::Mat R, T, E, F;      // right camera relative to the left one
  cv::Mat R1, R2, P1, P2;  // rectifying rotations and projections
  cv::Mat Q;               // disparity-to-depth matrix, CV_64F 4x4
  double rmsLeft = 0.0;    // reprojection errors, px
  double rmsRight = 0.0;
  double rmsStereo = 0.0;
  double rowError = 0.0;       // mean |y_left - y_right| of the rectified corners, px
  double worstRowError = 0.0;  // the largest of them, px
  // RMS reprojection error of each pose over both cameras, px, in the order of the views.
  std::vector<double> pairErrors;
  // OpenCV's fisheye model (cv::fisheye, 4 distortion numbers) instead of the pinhole one.
  bool fisheye = false;
};

// R1, R2, P1, P2 and Q from the cameras and their relative pose (K1, D1, K2, D2, R, T at
// imageSize): both principal points on the same place (zero disparity at infinity) and only
// valid pixels kept (alpha or balance 0), with the model the result names.
void rectifyRig(StereoCalibrationResult& result);

// The stages of a calibration, in order: each camera alone, the pair, the rectification.
enum CalibrationStage { kLeftAlone, kRightAlone, kPairTogether, kRectification };
constexpr int kCalibrationStages = 4;
// "camara izquierda sola", "camara derecha sola", "las dos juntas", "rectificacion"; "" for
// another number.
const char* calibrationStageName(int stage);
// Called as each stage ends, on the calling thread.
using StageDone = std::function<void(CalibrationStage)>;

// Calibrates each camera alone, refines both together with the relative pose, and rectifies with
// both principal points on the same place (zero disparity at infinity) and only valid pixels kept
// (alpha 0). Needs at least three poses. With fisheye, OpenCV's fisheye model (cv::fisheye:
// equidistant projection, four distortion numbers) for lenses of 100 degrees and more; when its
// solver gives up, the result's rowError is infinite. stageDone, when given, is called as each
// stage ends (the fisheye solver does the right camera first).
StereoCalibrationResult calibrateStereo(const StereoViews& views, const BoardGeometry& board,
                                        bool fisheye = false, const StageDone& stageDone = {});

// The board's pose in each view of one camera calibrated alone (x_camera = R x_board + t), with
// the pinhole model: rough for a wide-angle lens, but enough to tell pairs of two instants apart
// (the fisheye solver's own poses run away on views it fits badly). Beyond
// kPoseCalibrationViews views the camera is calibrated on that many spread over the set, and each
// view's pose solved with that calibration (cv::solvePnP).
constexpr std::size_t kPoseCalibrationViews = 40;
void boardPosesAlone(const std::vector<std::vector<cv::Point2f>>& corners, cv::Size imageSize,
                     const BoardGeometry& board, std::vector<cv::Mat>& rotations,
                     std::vector<cv::Mat>& translations);

// The mean |y_left - y_right| of corresponding corners after undistorting and rectifying them
// with R1/P1 and R2/P2; 0 when there are none.
double meanRowError(const StereoViews& views, const StereoCalibrationResult& result);

// |y_left - y_right| of every pair of corresponding corners after undistorting and rectifying.
std::vector<double> rowDifferences(const StereoViews& views, const StereoCalibrationResult& result);

// The largest |y_left - y_right| of corresponding corners after rectification; 0 when none.
double worstRowError(const StereoViews& views, const StereoCalibrationResult& result);

// Pairs whose reprojection error stands out are left out and the calibration computed again: a
// pair whose RMS error exceeds both the median of all pairs plus kOutlierDeviations robust
// deviations (1.4826 times the median absolute deviation) and kOutlierMedianFactor times the
// median. The second bound keeps near-perfect sets, whose deviation is tiny, from losing pairs to
// noise. The help says these figures. Returns the places of those errors; none for fewer than 3.
constexpr double kOutlierDeviations = 4.0;
constexpr double kOutlierMedianFactor = 2.0;
std::vector<std::size_t> outlierPairs(const std::vector<double>& errors);

// The views without the poses at the given places.
StereoViews withoutPoses(const StereoViews& views, const std::vector<std::size_t>& dropped);

// A calibration that cannot be true: a baseline that is not a positive number or is under
// kNegligibleBaselineSquares of the board's square (the same camera twice). Nothing would ever be
// measured with it.
constexpr double kNegligibleBaselineSquares = 0.01;
bool baselineNegligible(const StereoCalibrationResult& result, double square);

// A rig whose right camera sits to the left of the left one (the files or cameras given the
// other way round): Q(3,2), the inverse of the rectified baseline, is negative and every depth
// would come out negative.
bool baselineNegative(const StereoCalibrationResult& result);

// How far the right camera is turned from the left one, in degrees.
double relativeTurnDegrees(const StereoCalibrationResult& result);

// What the rig reads: Q and the rectification maps at the image size, made with the result's
// model.
StereoCalibration rigCalibration(const StereoCalibrationResult& result);

}  // namespace stereo
