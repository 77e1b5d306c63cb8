#pragma once

// Decoding only the part of a JPEG frame that a turn reads.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"

namespace stereo {

// The image size a JPEG stream's header gives, or a refusal naming what could not be read.
Result<cv::Size> jpegSize(const std::vector<unsigned char>& bytes);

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

}  // namespace stereo
