#pragma once

#include <optional>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "stereo/base/refusal.hpp"
#include "stereo/matching/census_matcher.hpp"
#include "stereo/matching/matcher_settings.hpp"

namespace stereo {

// Where the programs read the matcher parameters, relative to their working directory.
inline const std::string kStereoParamsFile = "../Data/ParametrosStereo.xml";

// The names of the key "mode" with the matcher's mode each stands for.
struct MatcherModeName {
  const char* name;
  int mode;
};
inline constexpr MatcherModeName kMatcherModeNames[] = {
    {"HH", cv::StereoSGBM::MODE_HH},
    {"SGBM", cv::StereoSGBM::MODE_SGBM},
    {"3WAY", cv::StereoSGBM::MODE_SGBM_3WAY},
    {"CENSUS", kCensusMode},
};

// The name of a mode as the key "mode" writes it ("HH", "SGBM", "3WAY", "CENSUS"); "HH" for any
// other value.
std::string matcherModeName(int mode);

// Reads the settings of kMatcherSettings, each a whole number as written (see settings_file.hpp);
// a missing key gives its default, and numDisparity must be there. Reads the optional key "mode"
// too (missing gives MODE_HH). Refuses (Refusal::Kind::kFile, its line "ERROR..." naming the file,
// its hint where the file was looked for and that sgbmtune makes it) a missing file, one that is
// not a readable storage file, a missing numDisparity, a value that is not a whole number or does
// not fit in an int, and a mode other than HH, SGBM, 3WAY and CENSUS. Prints nothing.
Result<StereoParams> readStereoParams(const std::string& path = kStereoParamsFile);

// Writes the settings and "mode" under the names readStereoParams reads, with a comment line first,
// through the safe-write path. Returns "" or what failed (see safe_write.hpp); prints nothing.
std::string writeStereoParams(const StereoParams& params, const std::string& path,
                              const std::string& comment = std::string());

// Why the installed semi-global matcher (OpenCV 4.6, MODE_HH) could not compute with these
// parameters on rectified images of imageSize, or an empty string when it can. A short Spanish
// sentence that names the value at fault and what would be accepted; cheap enough to call on
// every change of a setting (arithmetic only: nothing is allocated or matched). The rows of
// kMatcherSettings are asked in order, then the memory. Refused:
// - a disparity count (16 x numDisparity) that is not positive or does not fit in an int, or
//   minDisparity plus that count past INT_MAX: the matcher fails, in part with an abort;
// - a block size whose half reaches the number of columns the matcher computes (imageSize.width
//   less the disparity range): the matcher then reads past the end of its cost row, which
//   crashed the programs from SADWindowSize 15001 at 640x480 with 64 disparities (the largest
//   safe size there is 1151);
// - a working memory (sgbmWorkingBytes) larger than the machine's physical memory: the system
//   refuses such an allocation and OpenCV 4.6 then aborts.
// Every other value is accepted, including a range wider than the image (no pixel gets a
// disparity then).
std::string sgbmRefusal(const StereoParams& params, cv::Size imageSize);

// The refusal of the file's settings when sgbmRefusal finds a problem at this image size (the
// size of the rectification maps): "ERROR en PATH: " and the reason, with the file's hint.
std::optional<Refusal> stereoParamsRefusal(const StereoParams& params, cv::Size imageSize,
                                           const std::string& path = kStereoParamsFile);

// The largest block size the matcher can use on images of this width with this disparity range
// (2 x the columns it computes, less 1), or nothing when it computes no column at all.
std::optional<int> largestSgbmBlockSize(const StereoParams& params, int imageWidth);

// The bytes one compute of the matcher allocates at this image size, in MODE_HH with 8-bit
// 3-channel images: its working buffer (two costs of 2 bytes per pixel and disparity, the block's
// row sums, the path costs), the disparity map, the median filter's copy of it and, when
// speckleWindow > 0, the speckle filter's buffer. Below OpenCV 4.6's allocations by less than
// 2 KB (the blocks' headers; counted in tests/sgbm_limits).
double sgbmWorkingBytes(const StereoParams& params, cv::Size imageSize);

// The machine's physical memory, bytes.
double physicalMemoryBytes();

// A new semi-global matcher in MODE_HH with every setting of kMatcherSettings (16 x numDisparity
// disparities), whatever params.mode says: the measuring programs are defined on that mode.
cv::Ptr<cv::StereoSGBM> createSgbm(const StereoParams& params);

// The same matcher in params.mode, for the tools that honour the file's "mode" key: in kCensusMode
// the census matcher (census_matcher.hpp) with the same settings.
cv::Ptr<cv::StereoSGBM> createSgbmInMode(const StereoParams& params);

// The 8-bit display form of a disparity map: min-max normalised to 0..255.
void toDisplay(const cv::Mat& disp, cv::Mat& disp8);

// The disparity in pixels: the matcher's CV_16S fixed point (16 times the true value) as CV_32F.
void toPixels(const cv::Mat& disp, cv::Mat& disp_compute);

}  // namespace stereo
