#include "snapshots.hpp"

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace {

bool writePng(const std::string& path, const cv::Mat& image) {
  bool written = false;
  try {
    written = cv::imwrite(path, image, std::vector<int>());
  } catch (const cv::Exception&) {
    written = false;
  }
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
