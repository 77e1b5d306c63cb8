#include "bench/snapshots.hpp"

#include <iostream>
#include <string>

#include "stereo/io/safe_write.hpp"

namespace stereo {

namespace {

// Through the shared safe write, so that a failed write leaves the earlier snapshot whole.
bool writePng(const std::string& path, const cv::Mat& image) {
  const bool written = writeImageSafely(path, image).empty();
  if (!written) {
    std::cout << "ERROR al guardar " << path
              << ": compruebe que la carpeta de trabajo admite escritura" << std::endl;
  }
  return written;
}

}  // namespace

bool saveSnapshots(const cv::Mat& input, const cv::Mat& result) {
  const bool inputWritten = writePng("./Entrada.png", input);
  const bool resultWritten = writePng("./Resultado.png", result);
  return inputWritten && resultWritten;
}

}  // namespace stereo
