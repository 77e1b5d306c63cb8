#pragma once

// The readers of every input file, each fed one input as libFuzzer gives it. The same functions
// run under libFuzzer (fuzz_main.cpp, built with clang when STEREO_FUZZ is on) and in the normal
// tests, which replay the committed corpus through them (fuzz_replay_test.cpp).
//
// Each writes the input where its reader looks, in folder (a scratch folder of its own), runs
// the reader and returns what it printed: either nothing or "OK" when the input was taken, or
// one refusal line that starts with "ERROR" (the readers of the Data files add the hint line
// "Fichero buscado en ...", and the calibration's reader then whether the file is there).

#include <cstddef>
#include <cstdint>
#include <string>

namespace stereo {

struct FuzzTarget {
  const char* name;  // the corpus folder's name under tests/fuzz/corpus/
  std::string (*run)(const std::string& folder, const std::uint8_t* data, std::size_t size);
};

// npz (sgbmtune --truth), cameras (Camaras.yml), settings (ParametrosStereo.xml,
// ColorDetecta.xml and Calibracion.yml read from the same bytes) and recording (stereorecord
// --append's check of a recording folder: the first byte sets how many pairs of images are
// there, the rest is frames.csv).
const FuzzTarget* fuzzTarget(const std::string& name);

inline constexpr const char* kFuzzTargetNames[] = {"npz", "cameras", "settings", "recording"};

}  // namespace stereo
