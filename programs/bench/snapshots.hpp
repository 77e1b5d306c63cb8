#pragma once

#include <opencv2/core.hpp>

namespace stereo {

// Writes the input image to "./Entrada.png" and the result image to "./Resultado.png", replacing
// existing files. Returns false, after printing a line that names the file, when a file cannot be
// written.
bool saveSnapshots(const cv::Mat& input, const cv::Mat& result);

}  // namespace stereo
