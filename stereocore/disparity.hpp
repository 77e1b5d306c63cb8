#pragma once

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

// Where the programs read the matcher parameters, relative to their working directory.
inline const std::string kStereoParamsFile = "../Data/ParametrosStereo.xml";

// Parameters of the semi-global matcher, each read from the key of the same name.
struct StereoParams {
  int minDisparity = 0;     // smallest disparity searched, px
  int numDisparity = 0;     // disparity range in steps of 16: 4 gives 64 disparities
  int SADWindowSize = 0;    // block size, px (the matcher takes 0 as 5)
  int P1 = 0;               // smoothness penalty for a disparity change of 1
  int P2 = 0;               // smoothness penalty for larger disparity changes
  int disp12MaxDiff = 0;    // left-right check tolerance, px; negative disables it
  int preFilterCap = 0;     // clip of the prefiltered image
  int uniquenessRatio = 0;  // margin of the best cost over the second best, percent
  int speckleWindow = 0;    // largest speckle region filtered out, px; 0 disables the filter
  int speckleRange = 0;     // largest disparity variation inside a speckle region
};

// Reads the ten keys; a missing file or key gives 0 without a message. Returns false, after
// printing a line naming the file, when the file exists but is not a readable storage file.
bool loadStereoParams(StereoParams& params, const std::string& path = kStereoParamsFile);

// Writes the ten keys under the names loadStereoParams reads, with a comment line first, through
// the safe-write path. Returns "" or what failed (see safe_write.hpp); prints nothing.
std::string writeStereoParams(const StereoParams& params, const std::string& path,
                              const std::string& comment = std::string());

// Why the installed semi-global matcher would refuse to compute with these parameters, or an
// empty string when it accepts them. OpenCV 4.6 fails, in part with an abort that cannot be
// caught, when the disparity count (16 x numDisparity) is not positive or does not fit in an int,
// or when minDisparity plus that count does not fit in an int. Every other value is accepted.
std::string sgbmRefusal(const StereoParams& params);

// Prints one line naming the file and the refused parameter and returns false when sgbmRefusal
// finds a problem.
bool checkStereoParams(const StereoParams& params, const std::string& path = kStereoParamsFile);

// A new semi-global matcher in MODE_HH with 16 x numDisparity disparities.
cv::Ptr<cv::StereoSGBM> createSgbm(const StereoParams& params);

// The 8-bit display form of a disparity map: min-max normalised to 0..255.
void toDisplay(const cv::Mat& disp, cv::Mat& disp8);

// The disparity in pixels: the matcher's CV_16S fixed point (16 times the true value) as CV_32F.
void toPixels(const cv::Mat& disp, cv::Mat& disp_compute);
