/*
 * Turns the bytes of a point cloud file into points, or into an error text with no points. The
 * reader from a path loads the whole file and hands it to the parser, which cuts off the header,
 * compares it line by line with a fixed layout, checks the length of what follows against the
 * vertex count, and only then decodes records. Failures come back in the result's error field, so
 * callers check it before using the points.
 */
#include "ply_reader.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace stereo {

namespace plytest {
namespace {

// Building the bits by shifts gives the same value on any host byte order: 00 00 80 3F becomes
// 0x3F800000, which is 1.0. The copy avoids reading through a float pointer, as 15-byte records
// leave most floats unaligned.
float littleEndianFloat(const unsigned char* bytes) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

PlyCloud failure(const std::string& error) {
  PlyCloud cloud;
  cloud.error = error;
  return cloud;
}

}  // namespace

PlyCloud parsePly(const std::string& bytes) {
  const std::string endHeader = "end_header\n";
  const std::size_t headerEnd = bytes.find(endHeader);
  if (headerEnd == std::string::npos) {
    return failure("no end_header line");
  }
  std::istringstream header(bytes.substr(0, headerEnd));
  std::vector<std::string> lines;
  for (std::string line; std::getline(header, line);) {
    if (line.rfind("comment", 0) != 0) {
      lines.push_back(line);
    }
  }
  // Entry 2 only holds the place of the vertex line, whose number varies; the loop parses that
  // line instead of comparing it.
  const std::vector<std::string> layout = {"ply",
                                           "format binary_little_endian 1.0",
                                           "element vertex",
                                           "property float x",
                                           "property float y",
                                           "property float z",
                                           "property uchar red",
                                           "property uchar green",
                                           "property uchar blue"};
  // Must come before the loop, which indexes both lists by the same k.
  if (lines.size() != layout.size()) {
    return failure("the header has " + std::to_string(lines.size()) + " lines besides comments");
  }
  long long count = -1;
  for (std::size_t k = 0; k < layout.size(); ++k) {
    if (k == 2) {
      std::istringstream element(lines[k]);
      std::string word1, word2, rest;
      element >> word1 >> word2 >> count >> rest;
      if (word1 != "element" || word2 != "vertex" || count < 0 || !rest.empty()) {
        return failure("bad element line: " + lines[k]);
      }
    } else if (lines[k] != layout[k]) {
      return failure("expected '" + layout[k] + "', found '" + lines[k] + "'");
    }
  }
  const std::size_t dataStart = headerEnd + endHeader.size();
  constexpr std::size_t kRecord = 15;
  // Two vertices need exactly 30 bytes, so 29 or 31 are refused and the loop below stays inside
  // the data.
  if (bytes.size() - dataStart != static_cast<std::size_t>(count) * kRecord) {
    return failure("the header counts " + std::to_string(count) + " vertices but " +
                   std::to_string(bytes.size() - dataStart) + " bytes follow");
  }
  PlyCloud cloud;
  cloud.points.reserve(static_cast<std::size_t>(count));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + dataStart;
  for (long long k = 0; k < count; ++k, data += kRecord) {
    PlyPoint point;
    point.xyz = cv::Point3f(littleEndianFloat(data), littleEndianFloat(data + 4),
                            littleEndianFloat(data + 8));
    point.rgb = cv::Vec3b(data[12], data[13], data[14]);
    cloud.points.push_back(point);
  }
  return cloud;
}

PlyCloud readPly(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return failure("cannot open " + path);
  }
  std::ostringstream bytes;
  // An empty file gives an empty string, which the parser reports as lacking its header end.
  bytes << file.rdbuf();
  return parsePly(bytes.str());
}

}  // namespace plytest

}  // namespace stereo
