/*
 * Turns the matcher's fixed-point disparity map into data that can be exported. framePoints
 * reprojects the map with Q and narrows the disparity mask to points that are finite and in front
 * of the camera. encodePointCloudPly and depthImage then walk xyz and usable side by side, so the
 * same mask decides what each of them may output. No state is kept between calls, and the results
 * are returned in memory as a byte string or an image.
 */
#include "stereo/measure/depth_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/calib3d.hpp>

namespace stereo {

namespace {

// The matcher's fixed point: 16 steps per pixel of disparity.
constexpr int kDisparityScale = 16;

// The shifts take the bytes by value, so the lowest comes first whatever the host's byte order,
// and memcpy reads the float's bits without an aliasing cast. 1.0f has the bits 0x3f800000 and is
// appended as 00 00 80 3f.
void appendLittleEndian(std::string& bytes, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const char little[4] = {static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                          static_cast<char>((bits >> 16) & 0xff),
                          static_cast<char>((bits >> 24) & 0xff)};
  bytes.append(little, sizeof little);
}

std::string plyHeader(int vertices) {
  return "ply\n"
         "format binary_little_endian 1.0\n"
         "comment sgbmtune: rectified left camera frame, X right, Y down, Z forward\n"
         "element vertex " +
         std::to_string(vertices) +
         "\n"
         "property float x\n"
         "property float y\n"
         "property float z\n"
         "property uchar red\n"
         "property uchar green\n"
         "property uchar blue\n"
         "end_header\n";
}

}  // namespace

cv::Mat validDisparityMask(const cv::Mat& disp, int minDisparity) {
  CV_Assert(disp.type() == CV_16SC1);
  cv::Mat valid;
  // The limit is in sixteenths like the map: for minDisparity 16 it is 256, and the mark for a
  // missing disparity, 240, falls below it.
  cv::compare(disp, cv::Scalar(static_cast<double>(minDisparity) * kDisparityScale), valid,
              cv::CMP_GE);
  return valid;
}

double validDisparityShare(const cv::Mat& disp, int minDisparity) {
  // Returning here avoids a division by zero, and also the type check in validDisparityMask, which
  // a default-constructed cv::Mat would fail.
  if (disp.empty()) {
    return 0.0;
  }
  return static_cast<double>(cv::countNonZero(validDisparityMask(disp, minDisparity))) /
         static_cast<double>(disp.total());
}

FramePoints framePoints(const cv::Mat& disp, int minDisparity, const cv::Mat& Q) {
  FramePoints points;
  cv::Mat pixels;
  // Q expects disparities in pixels: a stored 328 becomes 20.5.
  disp.convertTo(pixels, CV_32F, 1.0 / kDisparityScale);
  cv::reprojectImageTo3D(pixels, points.xyz, Q, false, CV_32F);
  points.usable = validDisparityMask(disp, minDisparity);
  for (int row = 0; row < disp.rows; ++row) {
    const cv::Vec3f* xyz = points.xyz.ptr<cv::Vec3f>(row);
    uchar* usable = points.usable.ptr<uchar>(row);
    for (int col = 0; col < disp.cols; ++col) {
      const cv::Vec3f& p = xyz[col];
      // The mask is only narrowed here: a flag can be cleared but not set, so a pixel without a
      // disparity stays out whatever its point looks like.
      if (usable[col] != 0 &&
          !(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && p[2] > 0.0f)) {
        usable[col] = 0;
      }
    }
  }
  return points;
}

std::string encodePointCloudPly(const FramePoints& points, const cv::Mat& colours) {
  CV_Assert(colours.type() == CV_8UC3 && colours.size() == points.xyz.size());
  const int count = cv::countNonZero(points.usable);
  // Three 4-byte floats and three colour bytes make 15 bytes without padding, which must match the
  // property list in plyHeader.
  constexpr std::size_t kVertexBytes = 3 * 4 + 3;
  std::string bytes = plyHeader(count);
  bytes.reserve(bytes.size() + static_cast<std::size_t>(count) * kVertexBytes);
  for (int row = 0; row < points.xyz.rows; ++row) {
    const cv::Vec3f* xyz = points.xyz.ptr<cv::Vec3f>(row);
    const uchar* usable = points.usable.ptr<uchar>(row);
    const cv::Vec3b* bgr = colours.ptr<cv::Vec3b>(row);
    for (int col = 0; col < points.xyz.cols; ++col) {
      if (usable[col] == 0) {
        continue;
      }
      appendLittleEndian(bytes, xyz[col][0]);
      appendLittleEndian(bytes, xyz[col][1]);
      appendLittleEndian(bytes, xyz[col][2]);
      // OpenCV keeps blue first while the header declares red first, so the channels are written
      // in reverse.
      const char rgb[3] = {static_cast<char>(bgr[col][2]), static_cast<char>(bgr[col][1]),
                           static_cast<char>(bgr[col][0])};
      bytes.append(rgb, sizeof rgb);
    }
  }
  return bytes;
}

cv::Mat depthImage(const FramePoints& points) {
  cv::Mat depth(points.xyz.size(), CV_16UC1, cv::Scalar(0));
  for (int row = 0; row < depth.rows; ++row) {
    const cv::Vec3f* xyz = points.xyz.ptr<cv::Vec3f>(row);
    const uchar* usable = points.usable.ptr<uchar>(row);
    std::uint16_t* out = depth.ptr<std::uint16_t>(row);
    for (int col = 0; col < depth.cols; ++col) {
      const double z = xyz[col][2];
      if (usable[col] != 0 && z <= kLargestImageDepth) {
        // A Z of 0.3 would round to 0, the mark for no depth, so it is lifted to 1; the limit
        // tested above keeps the cast within 16 bits.
        out[col] = static_cast<std::uint16_t>(std::max(1.0, std::round(z)));
      }
    }
  }
  return depth;
}

}  // namespace stereo
