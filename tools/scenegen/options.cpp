#include "options.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "scene.hpp"

namespace {

constexpr int kMinBoardCorners = 3;  // the chessboard finder needs more than two either way
constexpr int kMaxBoardCorners = 30;
constexpr double kMinSquareMm = 5.0;
constexpr double kMaxSquareMm = 200.0;

std::optional<long> wholeNumber(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> realNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string rejected(const std::string& option, const std::string& value,
                     const std::string& accepted) {
  return "ERROR en la opcion " + option + ": '" + value + "' no vale; se acepta " + accepted;
}

std::string numberText(double value) {
  return std::to_string(std::lround(value));
}

// "9x6": inner corners per row, then per column.
bool readBoardSize(const std::string& text, BoardSpec& board) {
  const size_t cross = text.find('x');
  if (cross == std::string::npos) {
    return false;
  }
  const std::optional<long> cols = wholeNumber(text.substr(0, cross));
  const std::optional<long> rows = wholeNumber(text.substr(cross + 1));
  const auto fits = [](const std::optional<long>& n) {
    return n && *n >= kMinBoardCorners && *n <= kMaxBoardCorners;
  };
  if (!fits(cols) || !fits(rows)) {
    return false;
  }
  board.cols = static_cast<int>(*cols);
  board.rows = static_cast<int>(*rows);
  return true;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  bool boardGiven = false;
  bool squareGiven = false;
  bool hueGiven = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& option = args[k];
    if (option == "--help" || option == "-h") {
      o.help = true;
      continue;
    }
    if (option == "--chessboard") {
      o.chessboard = true;
      continue;
    }
    const bool takesValue = option == "--out" || option == "--frames" || option == "--depth" ||
                            option == "--board" || option == "--square" || option == "--plate-hue";
    if (!takesValue) {
      parsed.error = "ERROR: opcion desconocida '" + option +
                     "'; se aceptan --out DIR, --frames N, --depth MM, --chessboard, "
                     "--board COLSxROWS, --square MM y --plate-hue H";
      return parsed;
    }
    if (k + 1 == args.size()) {
      parsed.error = "ERROR: falta el valor de la opcion " + option + " (" + kUsage + ")";
      return parsed;
    }
    const std::string& value = args[++k];
    if (option == "--out") {
      if (value.empty()) {
        parsed.error = rejected(option, value, "el nombre de una carpeta");
        return parsed;
      }
      o.outDir = value;
    } else if (option == "--frames") {
      const std::optional<long> n = wholeNumber(value);
      if (!n || *n < 1 || *n > kMaxFrames) {
        parsed.error = rejected(option, value, "un entero entre 1 y " + std::to_string(kMaxFrames));
        return parsed;
      }
      o.frames = static_cast<int>(*n);
      o.framesGiven = true;
    } else if (option == "--depth") {
      const std::optional<double> mm = realNumber(value);
      if (!mm || *mm < kMinHeldDepth || *mm > kMaxHeldDepth) {
        parsed.error = rejected(option, value,
                                "una profundidad en mm entre " + numberText(kMinHeldDepth) + " y " +
                                    numberText(kMaxHeldDepth));
        return parsed;
      }
      o.heldDepth = *mm;
    } else if (option == "--board") {
      if (!readBoardSize(value, o.board)) {
        parsed.error =
            rejected(option, value,
                     "COLSxROWS, esquinas interiores entre " + std::to_string(kMinBoardCorners) +
                         " y " + std::to_string(kMaxBoardCorners) + " (por ejemplo 9x6)");
        return parsed;
      }
      boardGiven = true;
    } else if (option == "--plate-hue") {
      const std::optional<long> hue = wholeNumber(value);
      if (!hue || *hue < 0 || *hue > 179) {
        parsed.error = rejected(option, value, "un tono entero entre 0 y 179 (escala de OpenCV)");
        return parsed;
      }
      o.plateHue = static_cast<int>(*hue);
      hueGiven = true;
    } else {
      const std::optional<double> mm = realNumber(value);
      if (!mm || *mm < kMinSquareMm || *mm > kMaxSquareMm) {
        parsed.error = rejected(option, value,
                                "el lado del cuadro en mm entre " + numberText(kMinSquareMm) +
                                    " y " + numberText(kMaxSquareMm));
        return parsed;
      }
      o.board.squareMm = *mm;
      squareGiven = true;
    }
  }
  if (o.chessboard && o.heldDepth) {
    parsed.error = "ERROR en la opcion --depth: no se usa con --chessboard; se acepta sin ella";
  } else if (!o.chessboard && boardGiven) {
    parsed.error = "ERROR en la opcion --board: solo se usa con --chessboard";
  } else if (!o.chessboard && squareGiven) {
    parsed.error = "ERROR en la opcion --square: solo se usa con --chessboard";
  } else if (o.chessboard && hueGiven) {
    parsed.error = "ERROR en la opcion --plate-hue: no se usa con --chessboard; se acepta sin ella";
  }
  if (o.chessboard && !o.framesGiven) {
    o.frames = kDefaultChessboardViews;
  }
  return parsed;
}
