#include "options.hpp"

#include <cstdlib>
#include <iostream>

#include "scene.hpp"

namespace {

constexpr int kMinBoardCorners = 3;  // the chessboard finder needs more than two either way
constexpr int kMaxBoardCorners = 30;
constexpr double kMinSquareMm = 5.0;
constexpr double kMaxSquareMm = 200.0;

const char* const kDescription =
    "scenegen: graba una escena sintetica con una camara estereo de modelo conocido, con todo lo "
    "que hace falta para pasarla por los programas y comparar sus profundidades con la verdad; o, "
    "con --chessboard, vistas de un tablero de ajedrez para calibrar.";

const char* const kFooter = R"(Ficheros que escribe en la carpeta de --out:
  Escena: Data/Calibracion.yml (Q y los mapas de rectificacion), Data/ParametrosStereo.xml
  (emparejador semiglobal), Data/ColorDetecta.xml (limites de color de la placa; si sus tonos
  cruzan el 179/0, solo limites BGR con los seis valores HSV a 0), rec/left_NNNN.png y
  rec/right_NNNN.png (la derecha del reves, como la da su camara), truth.csv (frame, point, x, y,
  depth_mm, disparity_px), camera_truth.yml (el modelo de las camaras) y work/ vacia, desde donde
  se ejecutan los programas.
  --chessboard: rec/ con las vistas del tablero y camera_truth.yml con el tablero.
  Cada fichero se escribe entero o no se escribe (el anterior queda intacto). La carpeta lleva la
  marca .scenegen; una carpeta con ficheros y sin esa marca no se toca salvo con --force.
Estado de salida:
  0 escrito; 1 fallo inesperado; 2 linea de ordenes erronea o carpeta ajena con ficheros (sin
  --force); 4 un fichero o una carpeta no se pudo escribir.)";

// "9x6": inner corners per row, then per column.
bool readBoardSize(const std::string& text, BoardSpec& board) {
  const size_t cross = text.find('x');
  if (cross == std::string::npos) {
    return false;
  }
  const std::string cols = text.substr(0, cross);
  const std::string rows = text.substr(cross + 1);
  const auto corners = [](const std::string& digits, int& count) {
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    count = std::atoi(digits.c_str());
    return count >= kMinBoardCorners && count <= kMaxBoardCorners;
  };
  return corners(cols, board.cols) && corners(rows, board.rows);
}

CLI::Validator boardSize() {
  return CLI::Validator(
      [](std::string& value) {
        BoardSpec board;
        if (readBoardSize(value, board)) {
          return std::string();
        }
        return "'" + value + "' no vale; se acepta COLSxROWS, esquinas interiores entre " +
               std::to_string(kMinBoardCorners) + " y " + std::to_string(kMaxBoardCorners) +
               " (por ejemplo 9x6)";
      },
      "");
}

std::optional<int> refuse(const std::string& line) {
  std::cout << line << std::endl;
  return kUsageStatus;
}

}  // namespace

std::optional<int> readCommandLine(const std::vector<std::string>& args, Options& options) {
  CLI::App app{kDescription, "scenegen"};
  describeCommandLine(app, kFooter);
  std::string boardText = "9x6";
  double heldDepth = 0.0;
  app.add_option("--out", options.outDir, "carpeta donde se escribe todo")
      ->type_name("CARPETA")
      ->capture_default_str();
  CLI::Option* frames =
      app.add_option("--frames", options.frames,
                     "pares de fotogramas (con --chessboard, vistas del tablero: 18 por defecto)")
          ->check(wholeNumberBetween(1, kMaxFrames))
          ->type_name("N")
          ->capture_default_str();
  CLI::Option* depth =
      app.add_option("--depth", heldDepth,
                     "profundidad fija de la placa en mm; sin ella la placa va y viene entre 600 y "
                     "1900 mm")
          ->check(numberBetween(kMinHeldDepth, kMaxHeldDepth))
          ->type_name("MM");
  CLI::Option* hue = app.add_option("--plate-hue", options.plateHue,
                                    "tono de la placa (escala de OpenCV, 0..179; 0 da un rojo "
                                    "cuyos tonos cruzan el 179/0)")
                         ->check(wholeNumberBetween(0, 179))
                         ->type_name("H")
                         ->capture_default_str();
  app.add_flag("--chessboard", options.chessboard,
               "vistas de un tablero de ajedrez para calibrar, en vez de la escena");
  CLI::Option* board = app.add_option("--board", boardText,
                                      "con --chessboard: esquinas interiores, columnas x filas")
                           ->check(boardSize())
                           ->type_name("COLSxROWS")
                           ->capture_default_str();
  CLI::Option* square = app.add_option("--square", options.board.squareMm,
                                       "con --chessboard: lado de un cuadro del tablero en mm")
                            ->check(numberBetween(kMinSquareMm, kMaxSquareMm))
                            ->type_name("MM")
                            ->capture_default_str();
  app.add_flag("--force", options.force,
               "escribe tambien en una carpeta con ficheros que no hizo scenegen (puede borrar "
               "grabaciones rec/left_NNNN.png y rec/right_NNNN.png que haya en ella)");

  std::vector<const char*> argv{"scenegen"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  if (const auto status = parseCommandLine(app, static_cast<int>(argv.size()), argv.data())) {
    return status;
  }
  readBoardSize(boardText, options.board);
  if (options.outDir.empty()) {
    return refuse("ERROR en --out: '' no vale; se acepta el nombre de una carpeta");
  }
  if (options.chessboard && depth->count() > 0) {
    return refuse("ERROR en la opcion --depth: no se usa con --chessboard; se acepta sin ella");
  }
  if (options.chessboard && hue->count() > 0) {
    return refuse("ERROR en la opcion --plate-hue: no se usa con --chessboard; se acepta sin ella");
  }
  if (!options.chessboard && board->count() > 0) {
    return refuse("ERROR en la opcion --board: solo se usa con --chessboard");
  }
  if (!options.chessboard && square->count() > 0) {
    return refuse("ERROR en la opcion --square: solo se usa con --chessboard");
  }
  if (depth->count() > 0) {
    options.heldDepth = heldDepth;
  }
  if (options.chessboard && frames->count() == 0) {
    options.frames = kDefaultChessboardViews;
  }
  return std::nullopt;
}
