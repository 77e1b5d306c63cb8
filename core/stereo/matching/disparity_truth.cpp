#include "stereo/matching/disparity_truth.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include <opencv2/imgcodecs.hpp>

#include "stereo/io/input_file.hpp"

namespace stereo {

namespace {

// The whole file, or "" with read false when it cannot be opened.
std::string readWholeFile(const std::string& path, bool& read) {
  std::ifstream in(path, std::ios::binary);
  read = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The matcher's fixed point: 16 steps per pixel of disparity.
constexpr float kDisparityScale = 16.0f;
constexpr std::uint32_t kZipLocalHeader = 0x04034b50;
// The largest array read: a side of 100000 and 100 million pixels (400 MB of float32).
constexpr long long kMostSide = 100000;
constexpr long long kMostPixels = 100000000;
// A .npy header is a short Python dict padded to 64 bytes; a longer one is not numpy's.
constexpr std::uint32_t kMostHeaderBytes = 1 << 16;

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int k = count - 1; k >= 0; --k) {
    value = (value << 8) | bytes[k];
  }
  return value;
}

// An archive member being read: zip_fread until the count asked for, or false.
bool readExactly(zip_file_t* member, void* into, std::uint64_t bytes) {
  auto* at = static_cast<unsigned char*>(into);
  while (bytes > 0) {
    const zip_int64_t read = zip_fread(member, at, bytes);
    if (read <= 0) {
      return false;
    }
    at += read;
    bytes -= static_cast<std::uint64_t>(read);
  }
  return true;
}

std::size_t skipSpaces(const std::string& text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at;
}

// Where the value of the dict key ('descr', ...) starts in the header, or npos.
std::size_t valueOf(const std::string& header, const std::string& key) {
  const std::size_t found = header.find("'" + key + "'");
  if (found == std::string::npos) {
    return found;
  }
  const std::size_t colon = skipSpaces(header, found + key.size() + 2);
  if (colon >= header.size() || header[colon] != ':') {
    return std::string::npos;
  }
  return skipSpaces(header, colon + 1);
}

// What the header of a .npy array says, from the text of its dict.
struct NpyHeader {
  bool doubles = false;
  long long rows = 0;
  long long cols = 0;
  std::string shapeText;  // "500x741", as written
};

// The numbers of 'shape': (rows, cols), read digit by digit; "" or the reason.
std::string readShape(const std::string& header, NpyHeader& read) {
  std::size_t at = valueOf(header, "shape");
  if (at == std::string::npos || header[at] != '(') {
    return "falta su forma (shape)";
  }
  std::vector<long long> sides;
  at = skipSpaces(header, at + 1);
  while (at < header.size() && std::isdigit(static_cast<unsigned char>(header[at]))) {
    std::uint64_t side = 0;
    const std::size_t first = at;
    for (; at < header.size() && std::isdigit(static_cast<unsigned char>(header[at])); ++at) {
      const unsigned digit = static_cast<unsigned>(header[at] - '0');
      if (side > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return "su forma (shape) tiene un numero que no cabe en 64 bits: " +
               header.substr(first, 40);
      }
      side = side * 10 + digit;
    }
    // Beyond the largest side the exact number does not matter.
    sides.push_back(static_cast<long long>(std::min<std::uint64_t>(side, kMostSide + 1)));
    read.shapeText += (read.shapeText.empty() ? "" : "x") + header.substr(first, at - first);
    at = skipSpaces(header, at);
    if (at < header.size() && header[at] == ',') {
      at = skipSpaces(header, at + 1);
    }
  }
  if (at >= header.size() || header[at] != ')' || sides.size() != 2) {
    return "no es un array de dos dimensiones";
  }
  read.rows = sides[0];
  read.cols = sides[1];
  return std::string();
}

// The dict of a .npy header: float32 or float64, little-endian or one byte, C order, two
// dimensions. "" or the reason.
std::string readHeader(const std::string& header, NpyHeader& read) {
  const std::string refused =
      "el array no es de float32 o float64 en dos dimensiones, en orden "
      "de filas: " +
      header.substr(0, std::min<std::size_t>(header.find('}') + 1, 200));
  const std::size_t descr = valueOf(header, "descr");
  std::string type;
  if (descr != std::string::npos && header[descr] == '\'') {
    const std::size_t close = header.find('\'', descr + 1);
    type = header.substr(descr + 1, close == std::string::npos ? 0 : close - descr - 1);
  }
  if (!type.empty() && (type[0] == '<' || type[0] == '|')) {
    type.erase(0, 1);  // little-endian, or byte order not applicable
  }
  const std::size_t order = valueOf(header, "fortran_order");
  if ((type != "f4" && type != "f8") || order == std::string::npos ||
      header.compare(order, 5, "False") != 0) {
    return refused;
  }
  read.doubles = type == "f8";
  const std::string shape = readShape(header, read);
  return shape.empty() || shape.find("64 bits") != std::string::npos ? shape : refused;
}

// A 2-D float array of a .npy member as CV_32F; empty with a reason otherwise.
cv::Mat npyArray(zip_file_t* member, const zip_stat_t& stat, std::string& reason) {
  unsigned char start[12];
  if (!readExactly(member, start, 10) || std::memcmp(start, "\x93NUMPY", 6) != 0) {
    reason = "no contiene un array de numpy";
    return cv::Mat();
  }
  const int lengthBytes = start[6] == 1 ? 2 : 4;
  if (lengthBytes == 4 && !readExactly(member, start + 10, 2)) {
    reason = "la cabecera del array esta cortada";
    return cv::Mat();
  }
  const std::uint32_t headerLength = littleEndian(start + 8, lengthBytes);
  std::string header(std::min(headerLength, kMostHeaderBytes), '\0');
  if (headerLength > kMostHeaderBytes) {
    reason = "la cabecera del array mide " + std::to_string(headerLength) +
             " bytes y se aceptan hasta " + std::to_string(kMostHeaderBytes);
    return cv::Mat();
  }
  if (!readExactly(member, header.data(), header.size())) {
    reason = "la cabecera del array esta cortada";
    return cv::Mat();
  }
  NpyHeader read;
  reason = readHeader(header, read);
  if (!reason.empty()) {
    return cv::Mat();
  }
  const long long item = read.doubles ? 8 : 4;
  if (read.rows <= 0 || read.cols <= 0 || read.rows > kMostSide || read.cols > kMostSide ||
      read.rows * read.cols > kMostPixels) {
    reason = "el array de " + read.shapeText + " no vale: se aceptan hasta " +
             std::to_string(kMostSide) + " por lado y " + std::to_string(kMostPixels) + " pixeles";
    return cv::Mat();
  }
  const std::uint64_t bytes = static_cast<std::uint64_t>(read.rows * read.cols * item);
  const std::uint64_t offset = 8 + lengthBytes + headerLength;
  // Deflate packs at most 1032 bytes into one: an array that the member's compressed bytes
  // cannot hold is refused before its memory is taken, whatever the archive declares.
  const std::uint64_t mostPacked = stat.comp_method == ZIP_CM_STORE ? 1 : 1032;
  const bool sizes = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE);
  if (!sizes || stat.size < offset + bytes || stat.comp_size * mostPacked < offset + bytes) {
    reason = "el array de " + read.shapeText + " no cabe en el archivo";
    return cv::Mat();
  }
  cv::Mat array(static_cast<int>(read.rows), static_cast<int>(read.cols),
                read.doubles ? CV_64F : CV_32F);
  if (!readExactly(member, array.data, bytes)) {
    reason = "su contenido comprimido esta danado o cortado";
    return cv::Mat();
  }
  array.convertTo(array, CV_32F);
  return array;
}

// The array of the archive's first member, as numpy writes it; empty with a reason otherwise.
// Inflates no more than the header and the array it declares.
cv::Mat memberArray(zip_t* archive, std::string& reason) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_get_num_entries(archive, 0) < 1 || zip_stat_index(archive, 0, 0, &stat) != 0) {
    reason = "el archivo .npz esta vacio";
    return cv::Mat();
  }
  if (!(stat.valid & ZIP_STAT_COMP_METHOD) ||
      (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
    reason = "su compresion no es la de numpy (deflate)";
    return cv::Mat();
  }
  zip_file_t* member = zip_fopen_index(archive, 0, 0);
  if (member == nullptr) {
    reason = "no se pudo descomprimir";
    return cv::Mat();
  }
  const cv::Mat array = npyArray(member, stat, reason);
  zip_fclose(member);
  return array;
}

// The archive's first array; empty with a reason otherwise.
cv::Mat readNpz(const std::string& path, const InputFile& input, std::string& reason) {
  if (input.state == InputFile::State::kMissing) {
    reason = "no se puede leer";
    return cv::Mat();
  }
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // An archive with a zip's first bytes that libzip does not open is cut or damaged.
    unsigned char magic[4] = {0, 0, 0, 0};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(magic), 4);
    if (error == ZIP_ER_OPEN || error == ZIP_ER_READ) {
      reason = "no se puede leer";
    } else if (littleEndian(magic, 4) == kZipLocalHeader) {
      reason = "el archivo .npz esta danado o cortado";
    } else {
      reason = "no es un archivo .npz (zip)";
    }
    return cv::Mat();
  }
  const cv::Mat array = memberArray(archive, reason);
  zip_discard(archive);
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
  const InputFile input = checkInputFile(path);
  if (input.state == InputFile::State::kUnusable) {
    return failed(path, input.problem);
  }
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
    std::string reason;
    truth.disparity = readNpz(path, input, reason);
    if (truth.disparity.empty()) {
      return failed(path, reason);
    }
    markUnknown(truth.disparity);
    return truth;
  }
  // Without a file the decoder would only warn on the error stream.
  const cv::Mat image = input.state == InputFile::State::kRegular
                            ? cv::imread(path, cv::IMREAD_UNCHANGED)
                            : cv::Mat();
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
