#pragma once

// Decoding only the part of a JPEG frame that a turn reads.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// The image size a JPEG stream's header gives, or a refusal naming what could not be read.
Result<cv::Size> jpegSize(const std::vector<unsigned char>& bytes);

// What a JPEG stream's header says of its image.
struct JpegHeader {
  cv::Size size;
  int components = 0;  // 1 grey, 3 colour (YCbCr or RGB), 4 CMYK or YCCK
};
// The header of a JPEG stream, or a refusal naming what could not be read.
Result<JpegHeader> jpegHeader(const std::vector<unsigned char>& bytes);

// Decodes region (cut to the image) of a JPEG stream held in memory, as BGR CV_8UC3 of the
// region's size, with the pixels a whole decode of the stream gives them (libjpeg-turbo's own
// colour conversion and upsampling, as cv::imdecode). Only the rows and columns the region needs
// are decoded: the rows above it are skipped (jpeg_skip_scanlines), the rows below it never read,
// and each row is decoded only over the columns of the iMCUs the region and its neighbours cover
// (jpeg_crop_scanline; the neighbours give the chroma upsampling its context). A grey stream
// gives three equal channels. An empty region gives an empty image. A stream libjpeg cannot read
// (truncated, not a JPEG) is refused with libjpeg's own message.
Result<cv::Mat> decodeJpegRegion(const std::vector<unsigned char>& bytes, const cv::Rect& region);

// The rows of the raw image that remapping a window of the rectified image reads: those of the
// map's y over the window, widened by one row on each side for the bilinear interpolation's
// neighbour, cut to rawRows. map is the map that holds y: a CV_32FC1 map of y (the second of a
// pair of CV_32FC1 maps), or the first map of a pair whose first is two-channel (CV_32FC2, or
// CV_16SC2 whose second map only adds a fraction of a pixel). An empty range when the window
// reads nothing of the image.
cv::Range rawRowsRead(const cv::Mat& map, const cv::Rect& window, int rawRows);

// The same from a pair of rectification maps as the rig's remap takes them (map1 two-channel, or
// two CV_32FC1 maps of x and y).
cv::Range rawRowsRead(const cv::Mat& map1, const cv::Mat& map2, const cv::Rect& window,
                      int rawRows);

// A colour camera's frame kept as its JPEG stream and decoded only over the rows asked for, once
// each: what a turn that rectifies only windows of the image reads, instead of the whole frame.
// The pixels of the rows given are those a whole decode (cv::imdecode) gives, turned by 180
// degrees when the camera is mounted upside down, as the rig turns it. rows and whole may be
// called from several threads at once (two bands of one image); each decode happens once.
class JpegImage {
 public:
  // bytes: a stream whose header gave size and three components (see jpegHeader).
  JpegImage(std::vector<unsigned char> bytes, cv::Size size, bool turned);
  JpegImage(const JpegImage&) = delete;
  JpegImage& operator=(const JpegImage&) = delete;

  cv::Size size() const { return image_.size(); }
  // The image, 8-bit BGR of the frame's size, holding the decoded pixels in rows (cut to the
  // image) and in every row decoded before; the other rows hold nothing defined. A stream whose
  // data libjpeg cannot read after its header leaves the rows black.
  const cv::Mat& rows(cv::Range rows);
  const cv::Mat& whole() { return rows(cv::Range(0, image_.rows)); }
  // Decodes rows ahead of a turn that will likely ask for them, as rows does, without counting
  // them as asked for.
  void prefetch(cv::Range rows) { decodeRows(rows); }
  // The rows decoded so far (contiguous; empty before the first call).
  cv::Range decoded();
  // The image as decoded so far (see rows).
  const cv::Mat& image() const { return image_; }
  // The rows asked for by rows and whole so far (the range that holds them all; empty before).
  cv::Range asked();
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  void decodeRows(cv::Range rows);
  void decode(cv::Range rows);  // with mutex_ held: rows not decoded before
  // With mutex_ held: rows, which hold the decoded rows, in one pass; only those not decoded
  // before are written.
  void decodeAround(cv::Range rows);

  std::mutex mutex_;
  const std::vector<unsigned char> bytes_;
  const bool turned_;
  cv::Mat image_;
  cv::Range decoded_{0, 0};
  cv::Range asked_{0, 0};
};

// Whether two frames kept as JPEG streams give the same pixels, decoding no more than it must: the
// same bytes give the same pixels; otherwise the rows either has decoded are compared first, and
// only when they are equal are both frames decoded whole and compared.
bool samePixels(JpegImage& left, JpegImage& right);

}  // namespace stereo
