#pragma once

// The census matcher: semi-global matching of census-transformed grey images, for rigs whose two
// cameras see light differently (cheap webcams with their own exposure and white balance). A
// census transform keeps only which neighbours are brighter than the centre, so a change of gain
// or offset between the cameras leaves the matching cost unchanged; the intensity costs of
// cv::StereoSGBM are not so. Measured on the real scenes of tests/data/real (benchmarks/matchers,
// docs/matchers.md): a third fewer bad pixels than MODE_HH on the same settings and as fast.

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace stereo {

// The mode value of the census matcher in StereoParams::mode (key "mode" "CENSUS"), apart from
// OpenCV's MODE_SGBM (0), MODE_HH (1), MODE_SGBM_3WAY (2) and MODE_HH4 (3).
inline constexpr int kCensusMode = 16;

// sigma_d, the disparity error of the census matcher with the sample settings on flat,
// non-occluded real surfaces, px: the 68th percentile of |disparity - truth| over the 610511
// matched pixels of the four Middlebury 2014 quarter-size scenes of tests/data/real (Adirondack,
// Motorcycle, Piano, PianoL) whose 9x9 neighbourhood is all known, non-occluded and within 0.1 px
// of a plane fitted to the truth there, was 0.31 px (1.4826 x the median |error|: 0.28 px; per
// scene 0.19 to 0.46). The measuring takes it as the error of one disparity (z_err_mm).
inline constexpr double kDisparityErrorPx = 0.3;

// The penalties P1 and P2 are written for the colour matcher (the rule 8 x 3 x block^2 and
// 32 x 3 x block^2 of 3-channel images); the census matcher compares one grey image and takes
// this share of each.
inline constexpr int kCensusPenaltyDivisor = 3;

// Sets to "no disparity" (16 x (minDisparity - 1)) the disparities of a CV_16S map (16 x
// disparity) that cannot be trusted:
// - those within one pixel of either end of the range searched (minDisparity .. minDisparity +
//   numDisparities - 1), where the best match lies outside the range or the cost has no minimum
//   of its own (on the lighting pair PianoL, 4 points of density held 4 points of bad pixels);
// - those whose match, x - disparity, leaves less than half the block (effectiveBlockSize) on
//   the right image, and those of the last -minDisparity columns when it is negative.
// Unlike cv::StereoSGBM, the columns before minDisparity + numDisparities keep the disparities
// that fit there: a pixel the right camera sees has a disparity no larger than its column.
// The other untrusted disparities, whose best cost barely beats the second, the matcher leaves
// out itself by uniquenessRatio.
void invalidateUntrusted(cv::Mat& disparity, int minDisparity, int numDisparities, int blockSize);

// A census matcher with the settings of a cv::StereoSGBM (numDisparities and speckleRange as
// OpenCV takes them): it matches 8-bit grey or BGR pairs (BGR turned grey) with OpenCV contrib's
// StereoBinarySGBM (modified census transform, 5 directions, symmetric sub-pixel interpolation),
// then invalidateUntrusted. Its map is CV_16S, 16 x disparity, as cv::StereoSGBM's. getMode()
// gives kCensusMode.
cv::Ptr<cv::StereoSGBM> createCensusMatcher();

}  // namespace stereo
