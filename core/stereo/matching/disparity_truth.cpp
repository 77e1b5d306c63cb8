#include "stereo/matching/disparity_truth.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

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

TruthMap failed(const std::string& path, const std::string& reason) {
  TruthMap truth;
  truth.error = "ERROR en --truth " + path + ": " + reason +
                "; se acepta un PNG de 16 bits (disparidad x 16, 0 desconocida), uno de 8 bits "
                "(disparidad en pixeles, 0 desconocida) o un .npz de numpy con un array float";
  return truth;
}

}  // namespace

TruthMap readTruthDisparity(const std::string& path) {
  const bool npz = path.size() >= 4 && path.compare(path.size() - 4, 4, ".npz") == 0;
  TruthMap truth;
  if (npz) {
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
    // Unknown: infinite, NaN or not positive.
    cv::Mat known =
        (truth.disparity > 0.0f) & (truth.disparity < std::numeric_limits<float>::max());
    truth.disparity.setTo(std::numeric_limits<float>::quiet_NaN(), ~known);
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
