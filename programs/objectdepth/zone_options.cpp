/*
 * Turns the zone arguments into one checked list. gatherZones runs each --zone text through
 * parseZone, then appends the sector zones and the file's zones, and stops at the first refusal,
 * so a caller gets either the whole list or one message. Names are compared once the three sources
 * are joined, since a clash may span two of them.
 */
#include "objectdepth/zone_options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "stereo/measure/zone_file.hpp"

namespace stereo {

namespace {

// At most nine digits, so the largest value, 999999999, fits an int and atoi cannot overflow.
// Signs, spaces and decimal points fail the digit test, and value is left untouched on failure.
bool readWhole(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

Refusal argument(const std::string& line) {
  return {Refusal::Kind::kArgument, line, {}};
}

}  // namespace

Result<Zone> parseZone(const std::string& text, cv::Size imageSize) {
  const std::string accepted =
      "; se acepta NOMBRE:X,Y,ANCHO,ALTO en pixeles enteros de la imagen izquierda rectificada "
      "(de " +
      std::to_string(imageSize.width) + "x" + std::to_string(imageSize.height) + ")";
  // Splitting at the last colon lets the name hold colons itself: "a:b:1,2,3,4" splits into "a:b"
  // and the four numbers.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    return argument("ERROR en --zone " + text + ": falta el nombre y los dos puntos" + accepted);
  }
  Zone zone;
  zone.name = text.substr(0, colon);
  std::istringstream numbers(text.substr(colon + 1));
  int* fields[4] = {&zone.rect.x, &zone.rect.y, &zone.rect.width, &zone.rect.height};
  std::string cell;
  int read = 0;
  while (std::getline(numbers, cell, ',')) {
    // The count is tested first, which keeps a fifth cell from indexing past the end of fields.
    if (read >= 4 || !readWhole(cell, *fields[read])) {
      return argument("ERROR en --zone " + text + ": " + cell + " no vale" + accepted);
    }
    ++read;
  }
  if (read != 4) {
    return argument("ERROR en --zone " + text + ": faltan numeros" + accepted);
  }
  if (const std::string fault = zoneFault(zone, imageSize); !fault.empty()) {
    return argument("ERROR en --zone " + text + ": " + fault);
  }
  return zone;
}

Result<std::vector<Zone>> gatherZones(const ZoneOptions& options, cv::Size imageSize) {
  std::vector<Zone> zones;
  for (const std::string& text : options.zones) {
    Result<Zone> zone = parseZone(text, imageSize);
    if (!zone) {
      return zone.refusal();
    }
    zones.push_back(zone.value());
  }
  if (options.sectors > 0) {
    // With more sectors than columns, some sector would be left without a whole column of its own.
    if (options.sectors > imageSize.width) {
      return argument("ERROR en --sectors " + std::to_string(options.sectors) +
                      ": la imagen tiene " + std::to_string(imageSize.width) +
                      " columnas; se acepta de 1 a su ancho");
    }
    const std::vector<Zone> sectors = sectorZones(options.sectors, imageSize);
    zones.insert(zones.end(), sectors.begin(), sectors.end());
  }
  if (!options.file.empty()) {
    Result<std::vector<Zone>> fromFile = loadZonesFile(options.file, imageSize);
    if (!fromFile) {
      return fromFile.refusal();
    }
    zones.insert(zones.end(), fromFile.value().begin(), fromFile.value().end());
  }
  // Each name is compared with the ones before it, so the message gives the first name that
  // repeats an earlier one.
  for (std::size_t k = 0; k < zones.size(); ++k) {
    for (std::size_t j = 0; j < k; ++j) {
      if (zones[j].name == zones[k].name) {
        return argument("ERROR: dos zonas se llaman " + zones[k].name +
                        " (--zone, --sectors o el fichero de zonas); cada zona lleva un nombre "
                        "distinto");
      }
    }
  }
  return zones;
}

}  // namespace stereo
