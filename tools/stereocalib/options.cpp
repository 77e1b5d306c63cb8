#include "options.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

const char* const kBoardAccepted =
    "se acepta COLSxFILAS de esquinas interiores, distintas y cada una entre 3 y 100 (p. ej. 9x6)";
const char* const kSquareAccepted = "se acepta el lado del cuadro en mm, un numero mayor que 0";

// Strict whole-string integer: std::stoi would accept "9abc" and throw on overflow.
bool parseInt(const std::string& text, int& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 9) {
    return false;
  }
  value = std::atoi(text.c_str());
  return true;
}

bool parseBoard(const std::string& text, cv::Size& board) {
  const std::size_t separator = text.find_first_of("xX");
  if (separator == std::string::npos) {
    return false;
  }
  int cols = 0;
  int rows = 0;
  if (!parseInt(text.substr(0, separator), cols) || !parseInt(text.substr(separator + 1), rows)) {
    return false;
  }
  const auto inRange = [](int n) { return n >= kMinBoardCorners && n <= kMaxBoardCorners; };
  // A square board looks the same turned by 90 degrees, so its corners cannot be told apart.
  if (!inRange(cols) || !inRange(rows) || cols == rows) {
    return false;
  }
  board = cv::Size(cols, rows);
  return true;
}

bool parseSquare(const std::string& text, double& square) {
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0) {
    return false;
  }
  square = value;
  return true;
}

}  // namespace

std::string usageLine() {
  return "Uso: stereocalib [--board COLSxFILAS] [--square LADO_MM] [--out FICHERO] "
         "[--right-upright] [IZDA1 DCHA1 IZDA2 DCHA2 ...] (sin imagenes: captura en vivo)";
}

std::string parseOptions(const std::vector<std::string>& args, CalibrationOptions& options) {
  std::vector<std::string> images;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      images.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.helpRequested = true;
      continue;
    }
    if (arg == "--right-upright") {
      options.rightUpright = true;
      continue;
    }
    if (arg != "--board" && arg != "--square" && arg != "--out") {
      return "ERROR: opcion desconocida '" + arg +
             "'; se aceptan --board, --square, --out, --right-upright y --help";
    }
    if (i + 1 == args.size()) {
      return "ERROR: falta el valor de " + arg;
    }
    const std::string& value = args[++i];
    if (arg == "--board" && !parseBoard(value, options.board)) {
      return "ERROR en --board: '" + value + "' no vale; " + kBoardAccepted;
    }
    if (arg == "--square" && !parseSquare(value, options.squareSize)) {
      return "ERROR en --square: '" + value + "' no vale; " + kSquareAccepted;
    }
    if (arg == "--out") {
      if (value.empty()) {
        return "ERROR en --out: falta el nombre del fichero de salida";
      }
      options.outputPath = value;
    }
  }
  if (images.size() % 2 != 0) {
    return "ERROR: hay " + std::to_string(images.size()) +
           " imagenes; se esperan pares IZDA DCHA (un numero par) o ninguna para capturar en vivo";
  }
  if (images.empty() && options.rightUpright) {
    return "ERROR: --right-upright solo vale con imagenes; en vivo la imagen derecha se gira "
           "siempre, como en los programas";
  }
  options.pairs.clear();
  for (std::size_t i = 0; i < images.size(); i += 2) {
    options.pairs.push_back({images[i], images[i + 1]});
  }
  return std::string();
}
