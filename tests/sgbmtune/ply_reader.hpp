#pragma once

// A reader of the PLY files the exports write, written from the format's description and
// independent of the writer: it checks what a point-cloud viewer relies on.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

namespace plytest {

struct PlyPoint {
  cv::Point3f xyz;
  cv::Vec3b rgb;  // red, green, blue
};

struct PlyCloud {
  std::vector<PlyPoint> points;
  std::string error;  // empty when the file is a well-formed cloud of the expected layout
};

// Parses "ply", "format binary_little_endian 1.0", comments, one "element vertex N" with the
// properties float x, float y, float z, uchar red, uchar green, uchar blue in that order, and
// "end_header"; then exactly N records of 15 bytes and nothing after them.
PlyCloud parsePly(const std::string& bytes);
PlyCloud readPly(const std::string& path);

}  // namespace plytest

}  // namespace stereo
