#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo_rig.hpp"

// Exit statuses of stereocalib besides 0 (calibration written) and kUnexpectedFailureStatus.
constexpr int kUsageStatus = 2;   // bad command line
constexpr int kInputStatus = 3;   // images unusable or not enough of them: nothing written
constexpr int kOutputStatus = 4;  // the calibration could not be written

// The board size limits: the detector needs at least 3 inner corners each way.
constexpr int kMinBoardCorners = 3;
constexpr int kMaxBoardCorners = 100;

struct ImagePairPaths {
  std::string left;
  std::string right;
};

struct CalibrationOptions {
  cv::Size board{9, 6};      // inner corners: columns x rows
  double squareSize = 25.0;  // side of a square in mm; Q and every depth come out in this unit
  std::string outputPath = kCalibrationFile;
  bool rightUpright = false;  // right images already turned, instead of as the device delivers
  bool helpRequested = false;
  std::vector<ImagePairPaths> pairs;  // empty: pairs are taken live from the cameras
};

// One line on how to call the tool.
std::string usageLine();

// Reads the arguments that follow the program name. Returns an empty string when they are
// usable, otherwise the one line that says which argument is wrong and what is accepted.
std::string parseOptions(const std::vector<std::string>& args, CalibrationOptions& options);
