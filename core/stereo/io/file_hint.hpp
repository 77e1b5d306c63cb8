#pragma once

#include <string>

namespace stereo {

// The tools that make the files the programs read, named in the hint after a refusal.
inline const std::string kCalibrationMaker = "stereocalib";
inline const std::string kStereoParamsMaker = "sgbmtune";
inline const std::string kColorFilterMaker = "colorpick";

// The line printed after the refusal of a file that is missing or unusable: the absolute path
// tried (the programs read ../Data from the folder they run in, which a newcomer cannot see in a
// relative path) and the tool that makes the file:
// "Fichero buscado en /abs/Data/Calibracion.yml; lo crea stereocalib".
std::string fileHint(const std::string& path, const std::string& maker);

}  // namespace stereo
