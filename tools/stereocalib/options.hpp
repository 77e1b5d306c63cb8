#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stereo/base/exit_status.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/command_line.hpp"

namespace stereo {

// Besides the statuses every tool shares (ExitStatus: kInputRefused when images are unusable or
// too few and nothing is written, kWriteFailed when the calibration could not be written),
// stereocalib has one verdict of its own.
// The side of a square, mm: from a tenth of a millimetre (a board under a microscope) to a metre.
// Outside, the calibration's numbers leave what OpenCV computes with.
constexpr double kMinSquareMm = 0.1;
constexpr double kMaxSquareMm = 1000.0;

// --check says BIEN when the mean epipolar error after rectification is at most kCheckEpipolarPx
// and the square measured through Q is within kCheckSquarePercent of --square; otherwise REVISAR.
constexpr double kCheckEpipolarPx = 0.5;
constexpr double kCheckSquarePercent = 2.0;
constexpr int kReviseStatus = verdictCode(0);  // --check: REVISAR (5)

struct ImagePairPaths {
  std::string left;
  std::string right;
};

struct CalibrationOptions {
  cv::Size board{9, 6};     // inner corners: columns x rows
  double squareSize = 0.0;  // side of a square in mm; Q and every depth come out in this unit
  std::string squareText;   // --square as given, to repeat it in a command line
  std::string outputPath = kCalibrationFile;
  bool rightUpright = false;  // right images already turned, instead of as the device delivers
  bool swap = false;          // the first file of each pair is the right camera's (--swap)
  std::string saveFolder;     // live: where each pair taken is also written; "" for none
  std::string pairsFolder;    // --pairs: the folder the pairs were read from; "" for none
  std::vector<ImagePairPaths> pairs;  // empty: pairs are taken live from the cameras
  bool keepAll = false;               // keep the pairs whose reprojection error stands out
  bool fisheye = false;               // OpenCV's fisheye model, for wide-angle lenses
  bool autoCapture = true;            // live: take a pair by itself when it is worth taking
  bool check = false;                 // check an existing calibration instead of making one
  std::string calibrationPath = kCalibrationFile;  // the calibration --check reads
  // Other tools' formats: --export-ros writes DIR/left.yaml and DIR/right.yaml from
  // --calibration; --import-ros LEFT RIGHT and --import-kalibr FILE write --out from them.
  std::string exportRosFolder;
  std::vector<std::string> importRos;  // LEFT.yaml RIGHT.yaml
  std::string importKalibr;
  bool convertsFormat() const {
    return !exportRosFolder.empty() || !importRos.empty() || !importKalibr.empty();
  }
};

// The pairs of a folder as the rig's recordings and --save name them: DIR/left_NNNN.* with
// DIR/right_NNNN.* of the same number, in the order of the numbers. A number with only one side
// is left out after one line naming the file. Returns "" or the line that says why the folder
// gives no pairs (missing, not a folder, no pair in it, one number with two files for one side).
std::string pairsInFolder(const std::string& folder, std::vector<ImagePairPaths>& pairs);

// The camera a file name says it comes from, by how its name starts ("left"/"izq" or
// "right"/"dch"/"der", any case): 'L', 'R', or 0 when the name does not say.
char sideInName(const std::string& path);

// Reads the arguments that follow the program name. Returns nothing when the tool goes on;
// otherwise the status to end with: 0 after printing the usage (--help, -h), kUsageStatus after
// printing one line that names the argument at fault and what is accepted. Nothing is written.
std::optional<int> readCommandLine(const std::vector<std::string>& args,
                                   CalibrationOptions& options);

// The check picture written beside the calibration: "../Data/Calibracion.yml" gives
// "../Data/Calibracion_rectificado.png".
std::string checkPicturePath(const std::string& calibrationPath);

// The command line that calibrates again from these files with the same board, square and
// output, each argument quoted for a POSIX shell when it needs it.
std::string recalibrationCommand(const std::string& program, const CalibrationOptions& options,
                                 const std::vector<ImagePairPaths>& pairs);

}  // namespace stereo
