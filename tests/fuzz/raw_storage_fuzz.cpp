// OpenCV's storage reader fed the raw bytes with no guard in front of it: a harness for finding
// the files on which FileStorage itself crashes or never ends, which the guarded readers
// (input_file.hpp) must then refuse. Built only with STEREO_FUZZ (fuzz_raw_storage); run it
// with -timeout=2 so that an input that makes the parse hang is kept as a timeout artifact.
// Each input is read as the Data files are: from a file, named once .yml and once .xml.

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

namespace {

// Visits every node so that the walk's branches give libFuzzer some guidance (OpenCV itself is
// not instrumented) and any lazy part of the tree is read.
int walk(const cv::FileNode& node, int depth) {
  if (depth > 64)
    return 0;
  int seen = 1;
  if (node.isMap() || node.isSeq()) {
    for (const cv::FileNode& child : node)
      seen += walk(child, depth + 1);
  } else if (node.isString()) {
    seen += static_cast<int>(node.string().size() % 3);
  } else if (node.isInt()) {
    seen += static_cast<int>(node) % 2;
  }
  return seen;
}

void readRaw(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (storage.isOpened())
      walk(storage.root(), 0);
  } catch (const cv::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string stem = "/dev/shm/stereo_raw_storage_" + std::to_string(getpid());
  readRaw(stem + ".yml", data, size);
  readRaw(stem + ".xml", data, size);
  return 0;
}
