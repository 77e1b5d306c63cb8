#pragma once

// The census matcher: semi-global matching of census-transformed grey images, for rigs whose two
// cameras see light differently (cheap webcams with their own exposure and white balance). A
// census transform keeps only which neighbours are brighter than the centre, so a change of gain
// or offset between the cameras leaves the matching cost unchanged; the intensity costs of
// cv::StereoSGBM are not so. Measured on the real scenes of tests/data/real (benchmarks/matchers,
// docs/matchers.md): 45 % fewer bad pixels than MODE_HH on the same settings; on one core no
// slower than MODE_HH (85-94 against 90-100 ms per Middlebury pair), on two or more of OpenCV's
// threads faster (it spreads over them, HH does not). A census core of our own (experiments/census_sgm)
// matches a Middlebury pair in 33 to 36 ms on one core in contrib's place, but its maps are not yet
// as good after the passes below (median bad > 2 px 12.9 % against 11.3 %, PianoL 73.7 % dense
// against 77.0 %; docs/matchers.md), so contrib's matcher stays.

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
// per scene 0.19 to 0.25; the errors come in steps of 1/16 px; with the blank areas, the spread
// bands and the sub-pixel correction below, 0.25 px over 614207 pixels, 0.19 from the median);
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

// A blank area of the left image, one grey level over kBlankWindow x kBlankWindow pixels (a
// burnt-out highlight: on Piano a sloping wall clipped to 255 in the top right), gives the
// census nothing to match: the matcher carries a disparity into it from its edges, and on Piano it
// read whole rows at 26 to 28 px where the truth slopes from 28 to 38. Its pixels more than
// kBlankWindow / 2 from any change of the left image are left out (leaveOutBlankAreas); nearer
// ones keep theirs. On Piano that took 0.26 points of density, every pixel of them more than 2 px
// off the truth (bad > 2 px with the missing as bad stayed 15.64 %); a 7x7 window took 2.2 points.
inline constexpr int kBlankWindow = 51;

// Sets to "no disparity" (16 x (minDisparity - 1)) the pixels of a CV_16S map (16 x disparity)
// whose kBlankWindow x kBlankWindow neighbourhood in the 8-bit grey left image, of the map's size,
// holds no two neighbours of different grey (the part inside the image).
void leaveOutBlankAreas(cv::Mat& disparity, const cv::Mat& leftGrey, int minDisparity);

// Background beside a nearer thing often takes the thing's disparity some pixels past the thing's
// outline: the census block and the matcher's sums see the thing's texture from a few pixels away,
// and in a flat background nothing pulls the other way (on PianoL up to 16 px, where refineEdges
// looks within kEdgeReach). The colour cannot decide there: the right image at x - the thing's
// disparity shows the same flat background, which the right camera sees beside the thing. What
// tells such a band is where its jump lies: in the flat, a few pixels off the colour edge that
// is the true outline. leaveOutSpreadBands leaves out, along each row, the near side's pixels from
// a jump in the flat to the colour edge:
// - a jump: a step of more than kEdgeStepPx between neighbours, or a disparity beside none whose
//   run of pixels without one (at most kSpreadHoleReach) ends in a disparity farther by more than
//   kEdgeStepPx (a run that ends at the border, or nearer, leaves the side as it is);
// - in the flat: the near side's pixel at the jump and the left image kSpreadJumpGap pixels
//   across it differ by at most kSpreadJumpFlat in every channel;
// - the band: the near side's pixels from the jump on, while neighbours differ by at most
//   kSpreadFlatStep in every channel and the disparity stays within kEdgeStepPx of the jump's;
//   it is left out only when it ends, within kSpreadReach pixels, at an edge: a step of more than
//   kSpreadFlatStep that grows to kSpreadEdgeContrast or more over 3 pixels.
// Measured on the real scenes of tests/data/real (docs/matchers.md): it took the two clicks of
// Piano and PianoL on background given a nearer thing's disparity, for 0.05 to 0.31 points of
// density per scene (bad > 2 px with the missing as bad up by 0.03 to 0.10 points).
inline constexpr int kSpreadReach = 16;
inline constexpr int kSpreadHoleReach = 32;
inline constexpr int kSpreadJumpGap = 2;
inline constexpr int kSpreadJumpFlat = 2;
inline constexpr int kSpreadFlatStep = 4;
inline constexpr int kSpreadEdgeContrast = 32;
void leaveOutSpreadBands(cv::Mat& disparity, const cv::Mat& left, int minDisparity);

// The quadratic sub-pixel fit of contrib's matcher pulls its disparities toward whole pixels: on
// the flat surfaces of the four Middlebury scenes of tests/data/real the median error of the
// disparities read 1/16 to 7/16 px past a whole pixel is -0.06 to -0.19 px, of those read 9/16 to
// 15/16 past it +0.06 to +0.19 px. correctSubPixelLocking moves each disparity away from the
// nearest whole pixel by 0.15 px x sin(2 pi x its fraction), rounded to 1/16 px: the amplitude
// whose mean |error| over those surfaces was least (0.329 px; 0.343 uncorrected, 0.335 at 0.06,
// 0.330 at 0.1, 0.332 at 0.2, 0.341 at 0.25). On playground's far ground, read low, it left 4
// clicks more than 10 % off instead of 8 (4 at every amplitude from 0.1 to 0.3).
// Indexed by the fraction, 16 x (disparity - floor(disparity)); in 1/16 px.
inline constexpr int kSubPixelLocking[16] = {0, 1, 2, 2, 2, 2, 2, 1, 0, -1, -2, -2, -2, -2, -2, -1};

// Adds kSubPixelLocking of its fraction to every disparity of a CV_16S map (16 x disparity); the
// pixels without one (below 16 x minDisparity) stay as they are.
void correctSubPixelLocking(cv::Mat& disparity, int minDisparity);

// A census matcher with the settings of a cv::StereoSGBM (numDisparities and speckleRange as
// OpenCV takes them): it matches 8-bit grey or BGR pairs (BGR turned grey) with OpenCV contrib's
// StereoBinarySGBM (dense census transform of the block, 5 directions, quadratic sub-pixel
// interpolation), then refineEdges, invalidateUntrusted, leaveOutSpreadBands,
// leaveOutSmallRegions, leaveOutBlankAreas, leaveOutSpreadBands again and correctSubPixelLocking.
// Its map is
// CV_16S, 16 x disparity, as cv::StereoSGBM's. getMode() gives kCensusMode.
cv::Ptr<cv::StereoSGBM> createCensusMatcher();

}  // namespace stereo
