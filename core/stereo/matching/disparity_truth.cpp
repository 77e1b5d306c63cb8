#include "stereo/matching/disparity_truth.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>
#include <utility>

#include <zlib.h>

#include <opencv2/imgcodecs.hpp>

namespace stereo {

namespace {

// The matcher's fixed point: 16 steps per pixel of disparity.
constexpr float kDisparityScale = 16.0f;
constexpr std::uint32_t kZipLocalHeader = 0x04034b50;
constexpr int kZipStored = 0;
constexpr int kZipDeflated = 8;

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int k = count - 1; k >= 0; --k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  }
  return value;
}

std::string readWholeFile(const std::string& path, bool& read) {
  std::ifstream in(path, std::ios::binary);
  read = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first member of a zip archive, stored or deflated; "" with a reason when it cannot be had.
std::string firstZipMember(const std::string& zip, std::string& reason) {
  if (zip.size() < 30 || littleEndian(zip, 0, 4) != kZipLocalHeader) {
    reason = "no es un archivo .npz (zip)";
    return std::string();
  }
  const int method = static_cast<int>(littleEndian(zip, 8, 2));
  const std::size_t nameLength = littleEndian(zip, 26, 2);
  const std::size_t extraLength = littleEndian(zip, 28, 2);
  const std::size_t start = 30 + nameLength + extraLength;
  if (start > zip.size()) {
    reason = "el archivo .npz esta cortado";
    return std::string();
  }
  if (method == kZipStored) {
    // A stored member: the rest of the file is at least the member (numpy writes no encryption).
    return zip.substr(start);
  }
  if (method != kZipDeflated) {
    reason = "su compresion no es la de numpy (deflate)";
    return std::string();
  }
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    reason = "no se pudo descomprimir";
    return std::string();
  }
  std::string out;
  char buffer[1 << 16];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + start));
  stream.avail_in = static_cast<uInt>(zip.size() - start);
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    reason = "su contenido comprimido esta danado o cortado";
    return std::string();
  }
  return out;
}

// A 2-D float array of a .npy file as CV_32F; empty with a reason otherwise.
cv::Mat npyArray(const std::string& npy, std::string& reason) {
  if (npy.size() < 10 || npy.compare(0, 6, "\x93NUMPY") != 0) {
    reason = "no contiene un array de numpy";
    return cv::Mat();
  }
  const int major = static_cast<unsigned char>(npy[6]);
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  if (npy.size() < 8 + lengthBytes) {
    reason = "la cabecera del array esta cortada";
    return cv::Mat();
  }
  const std::size_t headerLength = littleEndian(npy, 8, static_cast<int>(lengthBytes));
  const std::size_t dataStart = 8 + lengthBytes + headerLength;
  if (dataStart > npy.size()) {
    reason = "la cabecera del array esta cortada";
    return cv::Mat();
  }
  const std::string header = npy.substr(8 + lengthBytes, headerLength);
  static const std::regex descr(R"('descr':\s*'([<>|]?)(f4|f8)')");
  static const std::regex fortran(R"('fortran_order':\s*False)");
  static const std::regex shape(R"('shape':\s*\((\d+),\s*(\d+),?\s*\))");
  std::smatch type;
  std::smatch size;
  if (!std::regex_search(header, type, descr) || type[1] == ">" ||
      !std::regex_search(header, fortran) || !std::regex_search(header, size, shape)) {
    reason = "el array no es de float32 o float64 en dos dimensiones, en orden de filas: " +
             header.substr(0, header.find('}') + 1);
    return cv::Mat();
  }
  const long long rows = std::stoll(size[1]);
  const long long cols = std::stoll(size[2]);
  const bool doubles = type[2] == "f8";
  const long long bytes = rows * cols * (doubles ? 8 : 4);
  if (rows <= 0 || cols <= 0 || rows > 100000 || cols > 100000 ||
      static_cast<long long>(npy.size() - dataStart) < bytes) {
    reason = "el array de " + size[1].str() + "x" + size[2].str() + " no cabe en el archivo";
    return cv::Mat();
  }
  const cv::Mat view(static_cast<int>(rows), static_cast<int>(cols), doubles ? CV_64F : CV_32F,
                     const_cast<char*>(npy.data() + dataStart));
  cv::Mat array;
  view.convertTo(array, CV_32F);
  return array;
}

// A grey portable float map ("Pf"): a header of three text lines (type, width and height, scale),
// then the rows from the bottom up, little-endian when the scale is negative.
cv::Mat pfmImage(const std::string& pfm, std::string& reason) {
  std::istringstream header(pfm);
  std::string type;
  long long width = 0;
  long long height = 0;
  double scale = 0.0;
  if (!(header >> type >> width >> height >> scale) || (type != "Pf" && type != "PF")) {
    reason = "no es un PFM (cabecera Pf, anchura, altura, escala)";
    return cv::Mat();
  }
  if (type == "PF") {
    reason = "el PFM tiene tres canales y la verdad es de uno (Pf)";
    return cv::Mat();
  }
  header.get();  // the single white space after the scale
  const long long start = static_cast<long long>(header.tellg());
  if (width <= 0 || height <= 0 || width > 100000 || height > 100000 || scale == 0.0 || start < 0 ||
      static_cast<long long>(pfm.size()) - start < width * height * 4) {
    reason = "el PFM de " + std::to_string(width) + "x" + std::to_string(height) +
             " no cabe en el archivo";
    return cv::Mat();
  }
  cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_32F);
  const bool swap = scale > 0.0;  // big-endian values on this little-endian machine
  for (int row = 0; row < image.rows; ++row) {
    const char* from = pfm.data() + start + 4LL * width * (height - 1 - row);
    unsigned char* to = image.ptr<unsigned char>(row);
    std::memcpy(to, from, static_cast<std::size_t>(4 * width));
    for (long long x = 0; swap && x < width; ++x) {
      std::swap(to[4 * x], to[4 * x + 3]);
      std::swap(to[4 * x + 1], to[4 * x + 2]);
    }
  }
  return image;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Unknown: infinite, NaN or not positive.
void markUnknown(cv::Mat& disparity) {
  const cv::Mat known = (disparity > 0.0f) & (disparity < std::numeric_limits<float>::max());
  disparity.setTo(std::numeric_limits<float>::quiet_NaN(), ~known);
}

TruthMap failed(const std::string& path, const std::string& reason) {
  TruthMap truth;
  truth.error = "ERROR en --truth " + path + ": " + reason +
                "; se acepta un PNG de 16 bits (disparidad x 16, 0 desconocida), uno de 8 bits "
                "(disparidad en pixeles, 0 desconocida), un .npz de numpy con un array float o un "
                ".pfm gris (Pf)";
  return truth;
}

}  // namespace

TruthMap readTruthDisparity(const std::string& path) {
  TruthMap truth;
  if (endsWith(path, ".pfm")) {
    bool read = false;
    const std::string pfm = readWholeFile(path, read);
    if (!read) {
      return failed(path, "no se puede leer");
    }
    std::string reason;
    truth.disparity = pfmImage(pfm, reason);
    if (!reason.empty()) {
      return failed(path, reason);
    }
    markUnknown(truth.disparity);
    return truth;
  }
  if (endsWith(path, ".npz")) {
    bool read = false;
    const std::string zip = readWholeFile(path, read);
    if (!read) {
      return failed(path, "no se puede leer");
    }
    std::string reason;
    const std::string npy = firstZipMember(zip, reason);
    if (!reason.empty()) {
      return failed(path, reason);
    }
    truth.disparity = npyArray(npy, reason);
    if (!reason.empty()) {
      return failed(path, reason);
    }
    markUnknown(truth.disparity);
    return truth;
  }
  const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    return failed(path, "no se puede leer como imagen");
  }
  if (image.channels() != 1 || (image.depth() != CV_16U && image.depth() != CV_8U)) {
    return failed(path, "no es una imagen gris de 8 o 16 bits");
  }
  image.convertTo(truth.disparity, CV_32F, image.depth() == CV_16U ? 1.0 / kDisparityScale : 1.0);
  truth.disparity.setTo(std::numeric_limits<float>::quiet_NaN(), image == 0);
  return truth;
}

bool keepWhereMasked(cv::Mat& truth, const cv::Mat& mask) {
  if (mask.type() != CV_8UC1 || mask.size() != truth.size()) {
    return false;
  }
  truth.setTo(std::numeric_limits<float>::quiet_NaN(), mask != 255);
  return true;
}

TruthMap readSceneTruth(const std::string& folder) {
  TruthMap truth = readTruthDisparity(folder + "/truth_disparity16.png");
  const std::string maskPath = folder + "/mask0nocc.png";
  if (!truth.error.empty() || !std::ifstream(maskPath)) {
    return truth;
  }
  const cv::Mat mask = cv::imread(maskPath, cv::IMREAD_UNCHANGED);
  if (!keepWhereMasked(truth.disparity, mask)) {
    return failed(maskPath, "no es una mascara gris de 8 bits del tamano de la verdad");
  }
  return truth;
}

TruthScore scoreDisparity(const cv::Mat& disp, int minDisparity, const cv::Mat& truth) {
  CV_Assert(disp.type() == CV_16SC1 && truth.type() == CV_32FC1 && disp.size() == truth.size());
  TruthScore score;
  const int lowestValid = minDisparity * static_cast<int>(kDisparityScale);
  for (int y = 0; y < disp.rows; ++y) {
    const std::int16_t* estimate = disp.ptr<std::int16_t>(y);
    const float* known = truth.ptr<float>(y);
    for (int x = 0; x < disp.cols; ++x) {
      if (!std::isfinite(known[x])) {
        continue;
      }
      ++score.known;
      if (estimate[x] < lowestValid) {
        continue;
      }
      ++score.estimated;
      const float error = std::abs(estimate[x] / kDisparityScale - known[x]);
      score.bad1 += error > 1.0f ? 1 : 0;
      score.bad2 += error > 2.0f ? 1 : 0;
    }
  }
  return score;
}

std::string describeScore(const TruthScore& score) {
  char text[120];
  std::snprintf(text, sizeof text, "mal >1 px %.1f %%, mal >2 px %.1f %%, densidad %.1f %%",
                100.0 * score.bad1Rate(), 100.0 * score.bad2Rate(), 100.0 * score.density());
  return text;
}

}  // namespace stereo
