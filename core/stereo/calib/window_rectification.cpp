#include "stereo/calib/window_rectification.hpp"

#include <opencv2/imgproc.hpp>

namespace stereo {

void rectifyWindow(const cv::Mat& raw, const cv::Mat& map1, const cv::Mat& map2,
                   const cv::Rect& window, cv::Mat& rectified) {
  cv::remap(raw, rectified, map1(window), map2(window), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
}

cv::Mat windowDepthMatrix(const cv::Mat& Q, cv::Point offset) {
  CV_Assert(Q.rows == 4 && Q.cols == 4 && Q.channels() == 1);
  cv::Mat q;
  Q.convertTo(q, CV_64F);
  // Q applied to (x + ox, y + oy, d, 1) is Q x shift applied to (x, y, d, 1).
  cv::Mat shift = cv::Mat::eye(4, 4, CV_64F);
  shift.at<double>(0, 3) = offset.x;
  shift.at<double>(1, 3) = offset.y;
  return q * shift;
}

}  // namespace stereo
