#pragma once

// The census matcher: semi-global matching of census-transformed grey images, for rigs whose two
// cameras see light differently (cheap webcams with their own exposure and white balance). A
// census transform keeps only which neighbours are brighter than the centre, so a change of gain
// or offset between the cameras leaves the matching cost unchanged; the intensity costs of
// cv::StereoSGBM are not so. Measured on the real scenes of tests/data/real (benchmarks/matchers,
// docs/matchers.md): 45 % fewer bad pixels than MODE_HH on the same settings; on one core no
// slower than MODE_HH (85-94 against 90-100 ms per Middlebury pair), on two or more of OpenCV's
// threads faster (it spreads over them, HH does not).

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace stereo {

// The mode value of the census matcher in StereoParams::mode (key "mode" "CENSUS"), apart from
// OpenCV's MODE_SGBM (0), MODE_HH (1), MODE_SGBM_3WAY (2) and MODE_HH4 (3).
inline constexpr int kCensusMode = 16;

// sigma_d, the disparity error of the census matcher with the sample settings on flat,
// non-occluded real surfaces, px: the 68th percentile of |disparity - truth| over the matched
// pixels of the four Middlebury 2014 quarter-size scenes of tests/data/real (Adirondack,
// Motorcycle, Piano, PianoL) whose 9x9 neighbourhood is all known, non-occluded and within 0.1 px
// of a plane fitted to the truth there. With the dense census, quadratic interpolation and the
// small regions left out it is 0.25 px over 615152 pixels (1.4826 x the median |error|: 0.28 px;
// per scene 0.19 to 0.25; the errors come in steps of 1/16 px);
// with the earlier modified census it was 0.31 px, and 0.3 is kept: the larger of the two, so
// that z_err_mm does not promise more than either matcher gives. The measuring takes it as the
// error of one disparity (z_err_mm).
inline constexpr double kDisparityErrorPx = 0.3;

// The penalties P1 and P2 are written for the colour matcher (the rule 8 x 3 x block^2 and
// 32 x 3 x block^2 of 3-channel images); the census matcher compares one grey image and takes
// this share of each.
inline constexpr int kCensusPenaltyDivisor = 3;

// The uniquenessRatio too is written for the colour matcher; the census matcher takes this
// percentage of it (15 gives 10). Its costs are counts of census bits, whose best and second
// differ by less: with the sample's 15 and the small regions left out, PianoL kept 74.1 % of its
// pixels; at 10, 76.9 % with 6.3 % bad > 2 px among them (docs/matchers.md).
inline constexpr int kCensusUniquenessPercent = 67;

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

// The block the census matcher compares for a SADWindowSize: the matcher's effective block
// (effectiveBlockSize: 5 for 0 or less, the odd size above an even one), from
// kSmallestCensusBlock to kLargestCensusBlock. Contrib's matcher throws on an even block or 0, and
// on blocks past 5 with the dense census and past 9 with the modified one, which it uses from 7;
// a census of one pixel has no neighbour to compare, and matched nothing.
inline constexpr int kSmallestCensusBlock = 3;
inline constexpr int kLargestDenseCensusBlock = 5;
inline constexpr int kLargestCensusBlock = 9;
int censusBlockSize(int blockSize);

// The small regions of the census map that are left out (leaveOutSmallRegions): those of at most
// width x width / kSmallestRegionShare of the map (1600 at a width of 720, 1264 at
// 640), a region being the pixels joined through neighbours whose disparities differ by at most
// kRegionStepPx. The width, not the area, so that a band of rows of a frame
// (whole_frame_matching.hpp) is held to the same size as the whole frame. On the real scenes of
// tests/data/real such islands held the clicks that read a depth 10 to 81 % off (PianoL: 10 of
// 100 clicks where the truth is smooth, 1 left after).
inline constexpr int kSmallestRegionShare = 324;
inline constexpr int kRegionStepPx = 1;

// Sets to "no disparity" (16 x (minDisparity - 1)) every region of a CV_16S map (16 x disparity)
// of at most width x width / kSmallestRegionShare pixels (cv::filterSpeckles with a step of
// kRegionStepPx): a few hundred pixels whose disparity stands apart from all around them are a
// false match far more often than a thing of their own.
void leaveOutSmallRegions(cv::Mat& disparity, int minDisparity);

// Within kEdgeReach pixels of a disparity jump, the census map is decided again by the pixels' own
// colour (refineEdges): the census window there sees both sides, and where the two sides differ in
// colour more than in grey it gave the side with the stronger grey texture, a pixel or two past
// where the colour changes (a red ball on a green wall: its outline columns invalid or given the
// wall's disparity).
inline constexpr int kEdgeReach = 2;
// A jump is a step of more than kEdgeStepPx between neighbours on a row, or a disparity beside
// none.
inline constexpr int kEdgeStepPx = 2;

// Decides again the pixels of a CV_16S map (16 x disparity) near its jumps by their own colour,
// along the rows and then along the columns, each pass reading the map before it (nothing spreads
// farther than kEdgeReach). The colour cost of a disparity is the sum of absolute differences of
// the left image's pixel and the right image's at x - disparity (read to the 1/16 px between its
// two columns there), over all channels, on the pixel and its two neighbours across the pass (the
// rows above and below in the row pass).
// - A pixel with a disparity within kEdgeReach of a jump takes the nearest other disparity on
//   either side within kEdgeReach (or one a pixel either side of it) when that costs less than
//   half its own.
// - In the row pass, a pixel without a disparity whose right neighbour has one, nearer by more
//   than kEdgeStepPx than the pixel before the run of pixels without (the band of the background
//   a thing hides from the right camera, whose last pixel is the thing's outline), takes the
//   neighbour's (or one a pixel either side) when that costs at most the neighbour's own plus
//   kEdgeCostFloor, and at most kOutlineCostCap, per channel and pixel. Without the cap, on the
//   lighting pair PianoL, whose costs are high everywhere, such fills raised the bad pixels among
//   the matched from 6.4 to 7.4 % (the ball needed 12 or more; the real scenes kept their figures
//   with caps up to 30).
inline constexpr int kEdgeCostFloor = 3;
inline constexpr int kOutlineCostCap = 20;
void refineEdges(cv::Mat& disparity, const cv::Mat& left, const cv::Mat& right, int minDisparity);

// A census matcher with the settings of a cv::StereoSGBM (numDisparities and speckleRange as
// OpenCV takes them): it matches 8-bit grey or BGR pairs (BGR turned grey) with OpenCV contrib's
// StereoBinarySGBM (dense census transform of the block, 5 directions, quadratic sub-pixel
// interpolation), then refineEdges, invalidateUntrusted and leaveOutSmallRegions. Its map is
// CV_16S, 16 x disparity, as cv::StereoSGBM's. getMode() gives kCensusMode.
cv::Ptr<cv::StereoSGBM> createCensusMatcher();

}  // namespace stereo
