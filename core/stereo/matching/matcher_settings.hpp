#pragma once

// The semi-global matcher's settings, each declared once in kMatcherSettings: the key of
// ParametrosStereo.xml, the StereoParams field, the unit, a one-line description, the value a
// missing key gives, the sliders' range and step, the value handed to the matcher and the rule
// that refuses what the matcher cannot compute with. The file reader and writer, the matcher
// (createSgbm), the refusals (sgbmRefusal), all in disparity.hpp, and sgbmtune's sliders go
// through this table: a new setting is a new field and a new row.

#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace stereo {

// Parameters of the semi-global matcher, each read from the key of the same name (see
// kMatcherSettings for units, defaults and ranges). A default-constructed StereoParams has every
// setting 0 and MODE_HH; defaultStereoParams() gives the table's defaults.
struct StereoParams {
  int minDisparity = 0;
  int numDisparity = 0;
  int SADWindowSize = 0;
  int P1 = 0;
  int P2 = 0;
  int disp12MaxDiff = 0;
  int preFilterCap = 0;
  int uniquenessRatio = 0;
  int speckleWindow = 0;
  int speckleRange = 0;
  // The matcher's mode, optional key "mode": "HH" (cv::StereoSGBM::MODE_HH, full 8 directions),
  // "SGBM" (MODE_SGBM, 5 directions), "3WAY" (MODE_SGBM_3WAY, 3 directions, parallel) or
  // "CENSUS" (kCensusMode, the census matcher of census_matcher.hpp). Only the tools that say so
  // match in it (createSgbmInMode); the others always use MODE_HH.
  int mode = cv::StereoSGBM::MODE_HH;
};

// How a slider's position becomes its setting's value.
enum class SliderScale {
  kValue,     // step 1: the position is the value
  kOddBlock,  // step 2: position n gives the odd block size 2n + 1
};

// A rule on the settings at an image size: "" when they pass, else the Spanish sentence that
// names the value at fault and what would be accepted.
using SettingRule = std::string (*)(const StereoParams& params, cv::Size imageSize);

// One setting of the matcher.
struct MatcherSetting {
  const char* key;           // the key in ParametrosStereo.xml
  int StereoParams::*field;  // where its value goes
  const char* unit;          // of the value in the file
  const char* description;   // one line, Spanish
  int defaultValue;          // what a missing key gives (when it is not required)
  const char* required;      // nullptr, or what the value must be when the key is required
  int sliderLowest;          // the sliders' range, real values, before it is widened to take
  int sliderHighest;         // in the file's value
  int (*sliderHighestAt)(cv::Size imageSize);  // nullptr, or the highest at this image size
  SliderScale sliderStep;                      // how a slider position becomes a value
  const char* sliderName;                      // the slider's title in "Parametros SGBM"
  void (cv::StereoSGBM::*set)(int);            // how the matcher takes it
  int matcherScale;                            // the matcher gets matcherScale x value
  SettingRule refusal;        // nullptr, or what the installed matcher cannot compute with
  SettingRule sliderRefusal;  // nullptr, or what sgbmtune's sliders refuse besides (tuningRefusal)
};

// What numDisparity must be, in the refusals that name it.
inline constexpr const char* kPositiveCount = "un entero positivo (1 da 16 disparidades, 4 da 64)";

// The rows' refusal rules and image-dependent slider ends (disparity.cpp and
// matcher_settings.cpp say why).
std::string minDisparityRefusal(const StereoParams& params, cv::Size imageSize);
std::string numDisparityRefusal(const StereoParams& params, cv::Size imageSize);
std::string blockSizeRefusal(const StereoParams& params, cv::Size imageSize);
int disparityStepsInWidth(cv::Size imageSize);
int oddBlockPastSmallerSide(cv::Size imageSize);
// A block larger than the image's smaller side, or whose half reaches the columns searched.
std::string blockSizeSliderRefusal(const StereoParams& params, cv::Size imageSize);

// The block size the matcher works with for a SADWindowSize value: 5 for 0 or less (its default),
// the odd size just above an even one (it uses a window of 2 x (size / 2) + 1).
int effectiveBlockSize(int sadWindowSize);

// The columns of the left image for which the matcher searches the whole disparity range (OpenCV
// 4.6): from max(minDisparity + 16 x numDisparity, 0) to the width plus min(minDisparity, 0);
// 0 when none is left.
int searchedColumns(const StereoParams& params, int imageWidth);

// The settings in the order the tools write them and the sliders show them.
//
// Each row's comment says what the values do; the sliders' ranges are widened to take in the
// value the file starts them with.
inline constexpr MatcherSetting kMatcherSettings[] = {
    // The slider starts below 0, as the value may be negative.
    {"minDisparity", &StereoParams::minDisparity, "px", "la disparidad mas pequena buscada", 0,
     nullptr, -128, 128, nullptr, SliderScale::kValue, "minDisparity",
     &cv::StereoSGBM::setMinDisparity, 1, minDisparityRefusal, nullptr},
    // In steps of 16 disparities: at 640x480 the slider ends at 40 (640 disparities).
    {"numDisparity", &StereoParams::numDisparity, "x16 disparidades",
     "la anchura del rango de disparidades, en pasos de 16 (4 da 64)", 0, kPositiveCount, 1, 1,
     disparityStepsInWidth, SliderScale::kValue, "numDisparity (x16)",
     &cv::StereoSGBM::setNumDisparities, 16, numDisparityRefusal, nullptr},
    // The slider gives 1, 3, 5 .. one odd size past the image's smaller side (481 at 640x480),
    // which is refused (blockSizeSliderRefusal).
    {"SADWindowSize", &StereoParams::SADWindowSize, "px",
     "el lado del bloque que se compara (0 o menos da 5; un tamano par, el impar siguiente)", 0,
     nullptr, 1, 1, oddBlockPastSmallerSide, SliderScale::kOddBlock, "SADWindowSize (2n+1)",
     &cv::StereoSGBM::setBlockSize, 1, blockSizeRefusal, blockSizeSliderRefusal},
    // Rule of thumb 8 x 3 x size^2 (600 for 5, 2904 for 11).
    {"P1", &StereoParams::P1, "",
     "la penalizacion de un cambio de disparidad de 1 (unos 8 x 3 x bloque^2)", 0, nullptr, 0, 8000,
     nullptr, SliderScale::kValue, "P1", &cv::StereoSGBM::setP1, 1, nullptr, nullptr},
    // Rule of thumb 32 x 3 x size^2 (2400 for 5, 11616 for 11); the matcher keeps its costs in
    // 16 bits: above 32767 the penalties wrap around.
    {"P2", &StereoParams::P2, "",
     "la penalizacion de un cambio de disparidad mayor (unos 32 x 3 x bloque^2; por encima de "
     "32767 da la vuelta)",
     0, nullptr, 0, 32000, nullptr, SliderScale::kValue, "P2", &cv::StereoSGBM::setP2, 1, nullptr,
     nullptr},
    // -1 (any negative value) turns the left-right check off.
    {"disp12MaxDiff", &StereoParams::disp12MaxDiff, "px",
     "la diferencia admitida entre las disparidades izquierda-derecha; negativa la desactiva", 0,
     nullptr, -1, 64, nullptr, SliderScale::kValue, "disp12MaxDiff",
     &cv::StereoSGBM::setDisp12MaxDiff, 1, nullptr, nullptr},
    // The matcher uses at least 15; above 127 its 8-bit prefiltered image wraps around.
    {"preFilterCap", &StereoParams::preFilterCap, "",
     "el recorte de la imagen prefiltrada (se usa al menos 15; por encima de 127 da la vuelta)", 0,
     nullptr, 0, 127, nullptr, SliderScale::kValue, "preFilterCap",
     &cv::StereoSGBM::setPreFilterCap, 1, nullptr, nullptr},
    // Percent; above 100 no pixel gets a disparity.
    {"uniquenessRatio", &StereoParams::uniquenessRatio, "%",
     "el margen del mejor coste sobre el segundo (por encima de 100 no queda disparidad)", 0,
     nullptr, 0, 100, nullptr, SliderScale::kValue, "uniquenessRatio",
     &cv::StereoSGBM::setUniquenessRatio, 1, nullptr, nullptr},
    // 0 turns the speckle filter off.
    {"speckleWindow", &StereoParams::speckleWindow, "px",
     "la mayor mancha que se filtra; 0 desactiva el filtro", 0, nullptr, 0, 1000, nullptr,
     SliderScale::kValue, "speckleWindow", &cv::StereoSGBM::setSpeckleWindowSize, 1, nullptr,
     nullptr},
    // Disparity steps of a speckle (x16 inside the matcher).
    {"speckleRange", &StereoParams::speckleRange, "pasos de disparidad",
     "la mayor variacion de disparidad dentro de una mancha (x16 en el emparejador)", 0, nullptr, 0,
     32, nullptr, SliderScale::kValue, "speckleRange", &cv::StereoSGBM::setSpeckleRange, 1, nullptr,
     nullptr},
};

// Every setting at its table default, mode MODE_HH.
StereoParams defaultStereoParams();

// The settings a rig without a settings file starts from (sgbmtune), at its image size: block 5
// with P1 and P2 by the rule 8 x 3 x block^2 and 32 x 3 x block^2 (600, 2400), uniquenessRatio
// 15, speckle 100 / 2, disp12MaxDiff 1, preFilterCap 31, mode CENSUS (measured best on real
// scenes: docs/matchers.md), and disparities from 0 over an eighth of the width, in steps of 16
// (80 at 640x480: depths down to f x baseline / 80).
StereoParams startingStereoParams(cv::Size imageSize);

// The keys that may be left out, as the refusal of a missing file lists them:
// "minDisparity, SADWindowSize, ... y speckleRange".
std::string optionalSettingKeys();

}  // namespace stereo
