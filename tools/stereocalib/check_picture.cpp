/*
 * Turns a calibrated pair into one picture in which matching corners can be compared row by row.
 * Both images are remapped with the maps in rig, while the corner circles are placed from the
 * matrices in result, so the two arguments must describe the same calibration. Circles go on the
 * halves before they are joined; the row lines come last and cross both.
 */
#include "stereocalib/check_picture.hpp"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

const cv::Scalar kLineColour(0, 200, 0);
const cv::Scalar kCornerColour(0, 0, 255);
constexpr int kCornerRadiusPx = 4;

cv::Mat rectifiedBgr(const cv::Mat& image, const cv::Mat& map1, const cv::Mat& map2) {
  cv::Mat bgr;
  // Grey input gets three channels so that circles and lines can be coloured. A BGR input is only
  // shared, and remap writes to a new matrix, leaving the caller's pixels alone.
  if (image.channels() == 1) {
    cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
  } else {
    bgr = image;
  }
  cv::Mat rectified;
  cv::remap(bgr, rectified, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
  return rectified;
}

void markCorners(cv::Mat& half, const std::vector<cv::Point2f>& corners, const cv::Mat& K,
                 const cv::Mat& D, const cv::Mat& R, const cv::Mat& P) {
  if (corners.empty()) {
    return;
  }
  std::vector<cv::Point2f> rectified;
  cv::undistortPoints(corners, rectified, K, D, R, P);
  // Drawn with a fraction of a pixel (4 bits), so the circle is centred where the corner is.
  constexpr int kShift = 4;
  for (const cv::Point2f& corner : rectified) {
    // With kShift 4, x = 100.5 is passed as 1608 sixteenths, and the radius is shifted too: 4
    // becomes 64.
    const cv::Point centre(cvRound(corner.x * (1 << kShift)), cvRound(corner.y * (1 << kShift)));
    cv::circle(half, centre, kCornerRadiusPx << kShift, kCornerColour, 1, cv::LINE_AA, kShift);
  }
}

}  // namespace

cv::Mat checkPicture(const cv::Mat& left, const cv::Mat& rightUpright,
                     const std::vector<cv::Point2f>& leftCorners,
                     const std::vector<cv::Point2f>& rightCorners,
                     const StereoCalibrationResult& result, const StereoCalibration& rig) {
  cv::Mat leftHalf = rectifiedBgr(left, rig.map_l1, rig.map_l2);
  cv::Mat rightHalf = rectifiedBgr(rightUpright, rig.map_r1, rig.map_r2);
  markCorners(leftHalf, leftCorners, result.K1, result.D1, result.R1, result.P1);
  markCorners(rightHalf, rightCorners, result.K2, result.D2, result.R2, result.P2);
  cv::Mat picture;
  cv::hconcat(leftHalf, rightHalf, picture);
  for (int row = 0; row < picture.rows; row += kCheckLineSpacingPx) {
    cv::line(picture, cv::Point(0, row), cv::Point(picture.cols - 1, row), kLineColour, 1);
  }
  return picture;
}

}  // namespace stereo
