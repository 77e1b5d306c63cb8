/*
 * Paints a disparity map in colour and sets a labelled scale bar under it. The bar is built as a
 * one-row disparity map and coloured by the same function as the picture, so the two always share
 * one scale. Tick labels turn disparities into depths through Q, which is read as doubles and so
 * must be CV_64F.
 */
#include "stereo/measure/colour_view.hpp"

#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

namespace stereo {

namespace {

constexpr double kDisparityScale = 16.0;  // the matcher's fixed point
constexpr int kBarHeight = 14;
constexpr int kTicks = 5;
const cv::Scalar kLegendBackground(40, 40, 40);
const cv::Scalar kLegendText(255, 255, 255);

// The 8-bit step of each value of the matcher's map on the settings' scale.
cv::Mat scaleSteps(const cv::Mat& disp, const StereoParams& params) {
  // In the map's fixed-point units: numDisparity = 4 spans 64 px, or 1024 units, so with
  // minDisparity 0 a disparity of 32 px (512) lands halfway up the 255 steps. The floor of 1
  // avoids a division by zero.
  const double range = kDisparityScale * 16.0 * std::max(params.numDisparity, 1);
  const double alpha = 255.0 / range;
  cv::Mat steps;
  disp.convertTo(steps, CV_8U, alpha, -alpha * kDisparityScale * params.minDisparity);
  return steps;
}

}  // namespace

cv::Mat colourDisparity(const cv::Mat& disp, const StereoParams& params) {
  CV_Assert(disp.type() == CV_16SC1);
  cv::Mat colour;
  cv::applyColorMap(scaleSteps(disp, params), colour, cv::COLORMAP_JET);
  cv::Mat none;
  // The conversion to 8 bits saturates, so pixels below the minimum would share the dark blue of
  // minDisparity itself; they are blacked out from the original values.
  cv::compare(disp, cv::Scalar(kDisparityScale * params.minDisparity), none, cv::CMP_LT);
  colour.setTo(cv::Scalar::all(0), none);
  return colour;
}

std::string legendDepth(const cv::Mat& Q, double disparity) {
  // Q maps (x, y, d, 1) to (X, Y, Z, W): Z = Q(2,3), W = Q(3,2) d + Q(3,3).
  const double w = Q.at<double>(3, 2) * disparity + Q.at<double>(3, 3);
  const double depth = Q.at<double>(2, 3) / w;
  // A zero w is a point at infinity and a negative depth lies behind the cameras. With Q(2,3) =
  // 700, Q(3,2) = 1/60 and Q(3,3) = 0, disparity 35 gives 1200 mm.
  if (!(w != 0.0) || !std::isfinite(depth) || depth <= 0.0) {
    return "lejos";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.0f mm", depth);
  return text;
}

cv::Mat tuningView(const cv::Mat& disp, const StereoParams& params, const cv::Mat& Q,
                   const std::optional<cv::Point>& marked) {
  cv::Mat view(disp.rows + kLegendHeight, disp.cols, CV_8UC3, kLegendBackground);
  // A view into the top rows, not a copy: whatever is drawn on map appears in view.
  cv::Mat map = view(cv::Rect(0, 0, disp.cols, disp.rows));
  colourDisparity(disp, params).copyTo(map);
  if (marked) {
    // The thin black ring goes over the thicker white one, so the mark shows on light and dark
    // colours.
    cv::circle(map, *marked, 7, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
    cv::circle(map, *marked, 7, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    cv::drawMarker(map, *marked, cv::Scalar(255, 255, 255), cv::MARKER_CROSS, 8, 1);
  }

  // The colour scale: column c shows the disparity at the same share of the range.
  const int range = 16 * std::max(params.numDisparity, 1);
  cv::Mat1s row(1, disp.cols);
  for (int c = 0; c < disp.cols; ++c) {
    // Sampled at the column's centre: 640 columns over 0..64 px run from 0.05 to 63.95, so none
    // falls below the minimum and turns black.
    const double disparity = params.minDisparity + range * (c + 0.5) / disp.cols;
    row(0, c) = cv::saturate_cast<short>(disparity * kDisparityScale);
  }
  cv::Mat bar;
  cv::repeat(colourDisparity(row, params), kBarHeight, 1, bar);
  bar.copyTo(view(cv::Rect(0, disp.rows + 2, disp.cols, kBarHeight)));

  // Baselines fall 28 and 42 rows below the map, within the 48 of kLegendHeight; a taller bar
  // needs a taller legend.
  const int textRow = disp.rows + 2 + kBarHeight + 12;
  for (int k = 0; k < kTicks; ++k) {
    const int disparity = params.minDisparity + range * k / (kTicks - 1);
    // The last tick would fall at disp.cols, one past the image, hence the limit.
    const int column = std::min(disp.cols - 1, disp.cols * k / (kTicks - 1));
    cv::line(view, cv::Point(column, disp.rows + 2), cv::Point(column, disp.rows + 2 + kBarHeight),
             kLegendText, 1);
    const std::string label = "d " + std::to_string(disparity) + ": " + legendDepth(Q, disparity);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.4, 1, &baseline);
    // Centred on its tick, kept inside the bar.
    const int left = std::clamp(column - size.width / 2, 2, disp.cols - size.width - 2);
    cv::putText(view, label, cv::Point(left, textRow), cv::FONT_HERSHEY_SIMPLEX, 0.4, kLegendText,
                1, cv::LINE_AA);
  }
  cv::putText(view, "disparidad (px): profundidad", cv::Point(4, textRow + 14),
              cv::FONT_HERSHEY_SIMPLEX, 0.35, kLegendText, 1, cv::LINE_AA);
  return view;
}

}  // namespace stereo
