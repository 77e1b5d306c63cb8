#pragma once

// A true disparity map and how far a matcher's map is from it.
//
// Files read as a truth (rectified left image, disparity in pixels, one value per pixel):
//   16-bit PNG  disparity x 16 (the matcher's fixed point), 0 where the truth is unknown; what
//               scenegen writes for every frame (truth/disparity_NNNN.png)
//   8-bit PNG   disparity in whole pixels, 0 unknown (the full-size aloe map, aloeGT.png)
//   .npz        NumPy's archive holding one float32 or float64 array (rows x columns, C order),
//               infinite, NaN or 0 unknown (motorcycle_disp.npz); read with libzip, its first
//               member inflated no further than the array its header declares (at most 100000
//               a side and 100 million pixels, and no more than its compressed bytes can hold)
//   .pfm        the portable float map one grey channel ("Pf"), rows stored bottom to top, a
//               negative scale for little-endian; infinite, NaN or 0 unknown (Middlebury's
//               disp0GT.pfm, ETH3D's disp0GT.pfm)
//
// A FIFO, device or folder is refused before any decoder opens it.

#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// The truth in pixels (CV_32F), NaN where it is unknown; empty with a reason when the file cannot
// be read.
struct TruthMap {
  cv::Mat disparity;
  std::string error;  // Spanish, names what is wrong with the file; "" when read
};

TruthMap readTruthDisparity(const std::string& path);

// Leaves out of the truth (NaN) the pixels where mask, an 8-bit grey image of the truth's size,
// is not 255: with Middlebury's mask0nocc.png, the left pixels the right camera does not see.
// False, with the truth untouched, when the mask is not such an image.
bool keepWhereMasked(cv::Mat& truth, const cv::Mat& mask);

// The truth of a scene folder as tests/data/real holds them (Middlebury 2014, ETH3D):
// truth_disparity16.png, kept where mask0nocc.png (when the folder has one) says the right camera
// sees the pixel too.
TruthMap readSceneTruth(const std::string& folder);

// What a matcher's map scores against the truth, over the pixels whose truth is known.
struct TruthScore {
  long long known = 0;      // pixels with a known truth
  long long estimated = 0;  // of those, the pixels the matcher gave a disparity
  long long bad1 = 0;       // of those, off the truth by more than 1 px
  long long bad2 = 0;       // ... by more than 2 px
  double bad1Rate() const { return estimated > 0 ? double(bad1) / double(estimated) : 0.0; }
  double bad2Rate() const { return estimated > 0 ? double(bad2) / double(estimated) : 0.0; }
  double density() const { return known > 0 ? double(estimated) / double(known) : 0.0; }
  // The same rates with the pixels left without a disparity counted as bad, over the known ones.
  double bad1AllRate() const { return rateOfKnown(bad1); }
  double bad2AllRate() const { return rateOfKnown(bad2); }

 private:
  double rateOfKnown(long long bad) const {
    return known > 0 ? double(bad + known - estimated) / double(known) : 0.0;
  }
};

// Scores a matcher's CV_16S map (16 x disparity; below 16 x minDisparity means none) against a
// truth of the same size. The bad-pixel rates count the pixels that have both a truth and an
// estimate; the density is the share of the known pixels that have an estimate.
TruthScore scoreDisparity(const cv::Mat& disp, int minDisparity, const cv::Mat& truth);

// "mal >1 px 3.2 %, mal >2 px 1.1 %, densidad 91.0 %" (the rates among the matched pixels).
std::string describeScore(const TruthScore& score);

}  // namespace stereo
