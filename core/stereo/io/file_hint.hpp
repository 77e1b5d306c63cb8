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

// The line printed after the hint when a program's file of ../Data is missing or is not what it
// reads. Nothing at the path (most often the program runs from another folder than the one
// beside Data/): "El fichero no existe: ejecute el programa desde la carpeta que esta junto a
// Data/ (los ficheros se leen en ../Data/)". Something there: "El fichero existe pero no es "
// followed by kind ("una calibracion: ...").
std::string fileStateLine(const std::string& path, const std::string& kind);

}  // namespace stereo
