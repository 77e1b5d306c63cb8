/*
 * Turns an OpenCV storage file into a list of zones, or into a refusal if a single one is unfit.
 * loadZonesFile takes each entry through readZone, which fills a Zone from its keys, then
 * zoneFault, which holds the values against the image, and last a search for its name among the
 * zones accepted so far. These steps report by a string, empty for success, and the first fault
 * ends the load, so no shortened list is returned.
 */
#include "stereo/measure/zone_file.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace stereo {

namespace {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// A required whole number of a zone's map, or what is wrong with it.
std::string readWhole(const cv::FileNode& map, const char* key, int& value) {
  const cv::FileNode node = map[key];
  if (node.empty() || node.isNone()) {
    return std::string("le falta la clave ") + key;
  }
  // A number written as 320.0 is stored as a real and is refused here, not truncated.
  if (!node.isInt()) {
    return std::string(key) + " debe ser un numero entero de pixeles";
  }
  value = static_cast<int>(node);
  return std::string();
}

// An optional number of a zone's map (kept as it is when missing), or what is wrong with it.
std::string readNumber(const cv::FileNode& map, const char* key, double& value) {
  const cv::FileNode node = map[key];
  if (node.empty() || node.isNone()) {
    return std::string();
  }
  if (!node.isInt() && !node.isReal()) {
    return std::string(key) + " debe ser un numero (mm)";
  }
  value = static_cast<double>(node);
  // YAML's .inf and .nan are read as reals, so they get this far. A NaN would pass both order
  // checks in zoneFault, since its comparisons are false. To leave far_mm open the key is left
  // out, which keeps Zone's infinity.
  if (!std::isfinite(value)) {
    return std::string(key) + " debe ser un numero finito (mm)";
  }
  return std::string();
}

std::string readZone(const cv::FileNode& map, Zone& zone) {
  if (!map.isMap()) {
    return "no es un mapa con name, x, y, width y height";
  }
  // The name is read before the numbers so that the refusal for a bad number can still show it. An
  // unquoted 12 is stored as an integer and does not pass as a name.
  const cv::FileNode name = map["name"];
  if (!name.isString()) {
    return "le falta la clave name (un texto)";
  }
  zone.name = static_cast<std::string>(name);
  for (const auto& [key, value] : {std::pair<const char*, int*>{"x", &zone.rect.x},
                                   {"y", &zone.rect.y},
                                   {"width", &zone.rect.width},
                                   {"height", &zone.rect.height}}) {
    if (std::string fault = readWhole(map, key, *value); !fault.empty()) {
      return fault;
    }
  }
  for (const auto& [key, value] : {std::pair<const char*, double*>{"near_mm", &zone.nearMm},
                                   {"far_mm", &zone.farMm},
                                   {"y_min_mm", &zone.yMinMm},
                                   {"y_max_mm", &zone.yMaxMm}}) {
    if (std::string fault = readNumber(map, key, *value); !fault.empty()) {
      return fault;
    }
  }
  return std::string();
}

}  // namespace

std::string zoneFault(const Zone& zone, cv::Size imageSize) {
  const bool badName =
      zone.name.empty() || std::any_of(zone.name.begin(), zone.name.end(), [](char c) {
        // The cast keeps UTF-8 names usable: where char is signed, the bytes of an accented letter
        // are negative and would count as below 0x20.
        return c == ',' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
      });
  if (badName) {
    return "el nombre \"" + zone.name +
           "\" no vale: no puede estar vacio ni llevar comas, comillas, barras invertidas o "
           "caracteres de control";
  }
  const cv::Rect image(cv::Point(0, 0), imageSize);
  const cv::Rect& r = zone.rect;
  // The intersection equals r only when r lies wholly inside: in an image 640 px wide, x 600 with
  // width 100 is cut to width 40 and differs. The sizes need their own test because an all-zero
  // rectangle equals its intersection.
  if (r.width <= 0 || r.height <= 0 || (r & image) != r) {
    return "el rectangulo " + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
           std::to_string(r.width) + "," + std::to_string(r.height) +
           " debe tener ancho y alto positivos y estar dentro de la imagen de " +
           sizeText(imageSize);
  }
  if (zone.nearMm > zone.farMm) {
    return "near_mm debe ser menor o igual que far_mm";
  }
  if (zone.yMinMm > zone.yMaxMm) {
    return "y_min_mm debe ser menor o igual que y_max_mm";
  }
  return std::string();
}

Result<std::vector<Zone>> loadZonesFile(const std::string& path, cv::Size imageSize) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return Refusal::file("ERROR: no existe el fichero de zonas " + path +
                         "; escribalo como explica objectdepth --help");
  }
  cv::FileStorage storage;
  try {
    storage.open(path, cv::FileStorage::READ);
  } catch (const cv::Exception&) {
    // A syntax error makes open throw; releasing the storage leaves isOpened false, so it ends in
    // the same refusal as a file that did not open.
    storage.release();
  }
  const std::string prefix = "ERROR en el fichero de zonas " + path + ": ";
  if (!storage.isOpened()) {
    return Refusal::file(prefix + "no se puede leer como YAML de OpenCV (%YAML:1.0)");
  }
  const cv::FileNode list = storage["zones"];
  if (!list.isSeq() || list.size() == 0) {
    return Refusal::file(prefix +
                         "la clave zones debe ser una lista de zonas (name, x, y, "
                         "width, height y, si se quiere, near_mm, far_mm, y_min_mm, "
                         "y_max_mm)");
  }
  std::vector<Zone> zones;
  for (std::size_t k = 0; k < list.size(); ++k) {
    Zone zone;
    std::string fault = readZone(list[static_cast<int>(k)], zone);
    // Values are judged only after a full read, as a failed one leaves zone partly filled.
    if (fault.empty()) {
      fault = zoneFault(zone, imageSize);
    }
    if (fault.empty() && std::any_of(zones.begin(), zones.end(),
                                     [&](const Zone& z) { return z.name == zone.name; })) {
      fault = "el nombre " + zone.name + " ya es de otra zona; cada zona lleva el suyo";
    }
    if (!fault.empty()) {
      return Refusal::file(prefix + "la zona " + std::to_string(k + 1) +
                           (zone.name.empty() ? "" : " (" + zone.name + ")") + ": " + fault);
    }
    zones.push_back(zone);
  }
  return zones;
}

}  // namespace stereo
