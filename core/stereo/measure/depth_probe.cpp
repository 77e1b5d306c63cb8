/*
 * Measures the depth around a pressed point and words the result. matchDepth derives the display
 * map, its grey scaling and the 3D points from one raw disparity map; reportDepth averages Z over
 * a square of such points, and depthStatusText phrases the reading. A missing depth is
 * kMissingDepth in the points and the printed line, but an empty optional in the reading.
 */
#include "stereo/measure/depth_probe.hpp"

#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>

namespace stereo {

namespace {

// 255 where the depth is usable: finite and not the reprojection's mark for a missing value.
cv::Mat usableDepthMask(const cv::Mat& z) {
  cv::Mat usable(z.size(), CV_8UC1);
  for (int row = 0; row < z.rows; ++row) {
    const float* depth = z.ptr<float>(row);
    uchar* flag = usable.ptr<uchar>(row);
    for (int col = 0; col < z.cols; ++col) {
      flag[col] = std::isfinite(depth[col]) && depth[col] != kMissingDepth ? 255 : 0;
    }
  }
  return usable;
}

void printDepth(const cv::Scalar& mean, std::ostream& out) {
  out << "Depth: [" << mean[0] << ", " << mean[1] << ", " << mean[2] << ", " << mean[3] << "] mm"
      << std::endl;
}

}  // namespace

void reprojectDepth(const cv::Mat& disp_compute, const cv::Mat& Q, cv::Mat& ima3D) {
  cv::reprojectImageTo3D(disp_compute, ima3D, Q, true, -1);
}

std::optional<DepthReading> reportDepth(cv::Mat& ima3D, int h, cv::Point press, bool& make,
                                        std::ostream& out) {
  if (!make) {
    return std::nullopt;
  }
  // Cleared before the square is examined, so a press wholly outside the image is used up too.
  make = false;
  // With h = 5 and a press at (2, 100), the columns -3..6 are cut to 0..6 while the rows stay
  // 95..104.
  const cv::Rect square(press.x - h, press.y - h, 2 * h, 2 * h);
  const cv::Rect inside = square & cv::Rect(0, 0, ima3D.cols, ima3D.rows);
  if (inside.empty()) {
    return std::nullopt;
  }
  CV_Assert(ima3D.type() == CV_32FC3);
  // The caller's Mat now starts at the square's corner, so a later press needs the full map again.
  ima3D = ima3D(inside);

  cv::Mat z_roi(ima3D.size(), CV_32FC1);
  const int from_to[] = {2, 0};
  cv::mixChannels(&ima3D, 1, &z_roi, 1, from_to, 1);

  const cv::Mat usable = usableDepthMask(z_roi);
  const bool measured = cv::countNonZero(usable) > 0;
  // Under an empty mask cv::mean gives 0, which would read as a real depth.
  const cv::Scalar mean = measured ? cv::mean(z_roi, usable) : cv::Scalar(kMissingDepth, 0, 0, 0);
  printDepth(mean, out);
  DepthReading reading{press, std::nullopt};
  if (measured) {
    reading.depth = mean[0];
  }
  return reading;
}

DepthMaps matchDepth(const cv::Mat& left, const cv::Mat& right, const StereoParams& params,
                     const cv::Mat& Q) {
  DepthMaps maps;
  cv::Mat disp;
  cv::Mat disp_compute;
  createSgbm(params)->compute(left, right, disp);
  toDisplay(disp, maps.disp8);
  // This takes the fixed-point map, because minMaxScaling divides by 16 itself.
  maps.greys = minMaxScaling(disp);
  toPixels(disp, disp_compute);
  reprojectDepth(disp_compute, Q, maps.ima3D);
  return maps;
}

std::string depthStatusText(const std::optional<DepthReading>& last,
                            const std::string& probeWindow) {
  if (!last) {
    return "Haga clic en \"" + probeWindow + "\" para medir la distancia";
  }
  const std::string where = "Profundidad en (" + std::to_string(last->pixel.x) + ", " +
                            std::to_string(last->pixel.y) + "): ";
  if (!last->depth) {
    return where + "sin datos";
  }
  char depth[64];
  std::snprintf(depth, sizeof depth, "%.1f mm", *last->depth);
  return where + depth;
}

}  // namespace stereo
