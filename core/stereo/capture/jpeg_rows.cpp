#include "stereo/capture/jpeg_rows.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>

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

Result<JpegHeader> jpegHeader(const std::vector<unsigned char>& bytes) {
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
  JpegHeader header;
  header.size = cv::Size(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
  header.components = info.num_components;
  jpeg_destroy_decompress(&info);
  return header;
}

Result<cv::Size> jpegSize(const std::vector<unsigned char>& bytes) {
  Result<JpegHeader> header = jpegHeader(bytes);
  if (!header) {
    return header.refusal();
  }
  return header.value().size;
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

cv::Range rawRowsRead(const cv::Mat& map1, const cv::Mat& map2, const cv::Rect& window,
                      int rawRows) {
  return rawRowsRead(map1.channels() == 2 ? map1 : map2, window, rawRows);
}

JpegImage::JpegImage(std::vector<unsigned char> bytes, cv::Size size, bool turned)
    : bytes_(std::move(bytes)), turned_(turned), image_(size, CV_8UC3) {}

cv::Range JpegImage::decoded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_;
}

cv::Range JpegImage::asked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

namespace {

// Rows rows of a and b (8-bit BGR, one size) hold the same pixels; stops at the first row that
// differs.
bool sameRows(const cv::Mat& a, const cv::Mat& b, const cv::Range& rows) {
  const std::size_t bytes = static_cast<std::size_t>(a.cols) * a.elemSize();
  for (int y = rows.start; y < rows.end; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), bytes) != 0) {
      return false;
    }
  }
  return true;
}

cv::Range hull(const cv::Range& a, const cv::Range& b) {
  return a.empty()   ? b
         : b.empty() ? a
                     : cv::Range(std::min(a.start, b.start), std::max(a.end, b.end));
}

}  // namespace

const cv::Mat& JpegImage::rows(cv::Range rows) {
  const int first = std::clamp(rows.start, 0, image_.rows);
  const int last = std::clamp(rows.end, first, image_.rows);
  if (first < last) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = hull(asked_, cv::Range(first, last));
  }
  decodeRows(cv::Range(first, last));
  return image_;
}

void JpegImage::decodeRows(cv::Range rows) {
  const int first = std::clamp(rows.start, 0, image_.rows);
  const int last = std::clamp(rows.end, first, image_.rows);
  std::lock_guard<std::mutex> lock(mutex_);
  if (first == last || (first >= decoded_.start && last <= decoded_.end)) {
    return;
  }
  if (decoded_.empty()) {
    decode(cv::Range(first, last));
    decoded_ = cv::Range(first, last);
    return;
  }
  // The decoded rows stay as they are (another thread may be reading them): only the rows
  // above and below them are written, so that they stay one range. Rows on both sides are
  // decoded in one pass, which costs less than a second pass that skips down to the rows below.
  const cv::Range above(first, std::max(first, decoded_.start));
  const cv::Range below(std::min(last, decoded_.end), last);
  if (!above.empty() && !below.empty()) {
    decodeAround(cv::Range(first, last));
  } else if (!above.empty()) {
    decode(above);
  } else {
    decode(below);
  }
  decoded_ = cv::Range(std::min(first, decoded_.start), std::max(last, decoded_.end));
}

void JpegImage::decode(cv::Range rows) {
  // A turned image's rows [a, b) are the stream's rows [H - b, H - a), mirrored.
  const int height = image_.rows;
  const cv::Rect region(0, turned_ ? height - rows.end : rows.start, image_.cols, rows.size());
  cv::Mat into = image_.rowRange(rows);
  cv::Mat band = turned_ ? cv::Mat(region.size(), CV_8UC3) : into;
  std::vector<unsigned char> row;
  std::string message;
  if (!decodeInto(bytes_, region, band, row, message)) {
    into.setTo(cv::Scalar::all(0));
    return;
  }
  if (turned_) {
    cv::flip(band, into, -1);
  }
}

void JpegImage::decodeAround(cv::Range rows) {
  cv::Mat pass(rows.size(), image_.cols, CV_8UC3);
  const cv::Rect region(0, turned_ ? image_.rows - rows.end : rows.start, image_.cols, rows.size());
  std::vector<unsigned char> row;
  std::string message;
  if (!decodeInto(bytes_, region, pass, row, message)) {
    pass.setTo(cv::Scalar::all(0));
  }
  if (turned_) {
    cv::flip(pass, pass, -1);
  }
  pass.rowRange(0, decoded_.start - rows.start).copyTo(image_.rowRange(rows.start, decoded_.start));
  pass.rowRange(decoded_.end - rows.start, rows.size())
      .copyTo(image_.rowRange(decoded_.end, rows.end));
}

bool samePixels(JpegImage& left, JpegImage& right) {
  if (left.size() != right.size()) {
    return false;
  }
  if (left.bytes() == right.bytes()) {
    return true;
  }
  // The rows both have decoded, or those one has decoded decoded in the other too.
  const cv::Range a = left.decoded();
  const cv::Range b = right.decoded();
  cv::Range both(std::max(a.start, b.start), std::min(a.end, b.end));
  if (a.empty() || b.empty() || both.end <= both.start) {
    both = a.empty() ? b : a;
  }
  if (!both.empty()) {
    left.prefetch(both);
    right.prefetch(both);
    if (!sameRows(left.image(), right.image(), both)) {
      return false;
    }
  }
  return sameRows(left.whole(), right.whole(), cv::Range(0, left.size().height));
}

}  // namespace stereo
