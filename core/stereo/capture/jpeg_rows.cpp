#include "stereo/capture/jpeg_rows.hpp"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace stereo {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// decode's setjmp with libjpeg's message kept.
struct JumpingErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's warnings (a stream that ends early, whose missing rows it fills as a whole decode
// does) are not printed: the pixels are what a whole decode gives.
void keepQuiet(j_common_ptr) {}

void jumpBack(j_common_ptr info) {
  JumpingErrors* errors = reinterpret_cast<JumpingErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->back, 1);
}

// Columns of decoded context kept on each side of the region: one iMCU of the widest sampling
// (16 px at 4:2:0), so that the fancy upsampling of the region's edge pixels sees the same
// neighbours as in a whole decode.
constexpr int kContextColumns = 16;

// The libjpeg part, with no C++ object alive across its setjmp: out (pre-allocated, region's
// size) receives the region. false with message set on libjpeg's error.
bool decodeInto(const std::vector<unsigned char>& bytes, const cv::Rect& region, cv::Mat& out,
                std::vector<unsigned char>& row, std::string& message) {
  jpeg_decompress_struct info;
  JumpingErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.output_message = keepQuiet;
  errors.message[0] = '\0';
  jpeg_create_decompress(&info);
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&info);
    message = errors.message;
    return false;
  }
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const int x0 = std::max(0, region.x - kContextColumns);
  const int x1 = std::min(static_cast<int>(info.output_width), region.br().x + kContextColumns);
  JDIMENSION cropX = static_cast<JDIMENSION>(x0);
  JDIMENSION cropWidth = static_cast<JDIMENSION>(x1 - x0);
  jpeg_crop_scanline(&info, &cropX, &cropWidth);
  row.resize(static_cast<std::size_t>(cropWidth) * 3);
  JSAMPROW rows[1] = {row.data()};
  if (region.y > 0) {
    jpeg_skip_scanlines(&info, static_cast<JDIMENSION>(region.y));
  }
  const std::size_t from = static_cast<std::size_t>(region.x - static_cast<int>(cropX)) * 3;
  for (int y = 0; y < region.height; ++y) {
    jpeg_read_scanlines(&info, rows, 1);
    std::copy_n(row.data() + from, static_cast<std::size_t>(region.width) * 3, out.ptr(y));
  }
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

Result<cv::Size> jpegSize(const std::vector<unsigned char>& bytes) {
  if (bytes.empty()) {
    return Refusal::file("ERROR al leer la imagen JPEG: no tiene ningun byte");
  }
  jpeg_decompress_struct info;
  JumpingErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.output_message = keepQuiet;
  jpeg_create_decompress(&info);
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&info);
    return Refusal::file(std::string("ERROR al leer la imagen JPEG: ") + errors.message);
  }
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const cv::Size size(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
  jpeg_destroy_decompress(&info);
  return size;
}

Result<cv::Mat> decodeJpegRegion(const std::vector<unsigned char>& bytes, const cv::Rect& region) {
  Result<cv::Size> size = region.empty() ? Result<cv::Size>(cv::Size()) : jpegSize(bytes);
  if (!size) {
    return size.refusal();
  }
  const cv::Rect inside = region & cv::Rect(cv::Point(0, 0), size.value());
  cv::Mat out(inside.size(), CV_8UC3);
  if (inside.empty()) {
    return out;
  }
  std::vector<unsigned char> row;
  std::string message;
  if (!decodeInto(bytes, inside, out, row, message)) {
    return Refusal::file("ERROR al leer la imagen JPEG: " + message);
  }
  return out;
}

cv::Range rawRowsRead(const cv::Mat& map, const cv::Rect& window, int rawRows) {
  const cv::Rect inside = window & cv::Rect(cv::Point(0, 0), map.size());
  if (inside.empty() || rawRows <= 0) {
    return cv::Range(0, 0);
  }
  cv::Mat y = map(inside);
  if (map.channels() == 2) {
    cv::extractChannel(y, y, 1);
  }
  y.convertTo(y, CV_32F);
  double lowest = 0.0, highest = 0.0;
  cv::minMaxLoc(y, &lowest, &highest);
  const int first = std::clamp(static_cast<int>(std::floor(lowest)) - 1, 0, rawRows);
  const int last = std::clamp(static_cast<int>(std::ceil(highest)) + 2, 0, rawRows);
  return cv::Range(first, std::max(first, last));
}

}  // namespace stereo
