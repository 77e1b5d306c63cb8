/*
 * Reports an exception that reached the top of a program as one line on standard output, and
 * lowers OpenCV's own logging to errors.
 */
#include "stereo/cli/failure.hpp"

#include <iostream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

namespace stereo {

namespace {

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

}  // namespace

int reportUnexpectedFailure(const std::exception& failure) {
  // OpenCV's what() mixes in source locations, so its function and message are taken separately;
  // line breaks become spaces.
  if (const auto* opencv = dynamic_cast<const cv::Exception*>(&failure)) {
    std::cout << "ERROR inesperado de OpenCV en " << opencv->func << ": " << oneLine(opencv->err)
              << std::endl;
  } else {
    std::cout << "ERROR inesperado: " << oneLine(failure.what()) << std::endl;
  }
  return kUnexpectedFailureStatus;
}

void quietOpenCvLog() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
}

}  // namespace stereo
