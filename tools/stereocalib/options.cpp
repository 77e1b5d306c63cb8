#include "options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "safe_write.hpp"
#include "shell_quote.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kDescription =
    "stereocalib: calcula la calibracion de la camara estereo a partir de vistas de un tablero de "
    "ajedrez impreso, de pares de imagenes IZDA DCHA o, sin imagenes, en vivo de las dos camaras.";

const char* const kFooter = R"(Ficheros:
  Lee los pares IZDA DCHA dados (la imagen derecha del reves, como la da su camara, salvo con
  --right-upright) o, sin imagenes, toma los pares en vivo de las camaras 0 (izquierda) y 1
  (derecha), o de las grabaciones que nombran STEREO_CAMERA_0 y STEREO_CAMERA_1.
  Escribe --out (Q, map_l1, map_l2, map_r1, map_r2 y, como referencia, K1 D1 K2 D2 R T E F R1 R2
  P1 P2, tamano de imagen, tablero y errores) y a su lado la imagen de comprobacion
  <out>_rectificado.png: el primer par aceptado, rectificado y lado a lado, con lineas
  horizontales cada 32 px y las esquinas encontradas; en un buen calibrado las filas coinciden.
  Lee ../Data/ParametrosStereo.xml (minDisparity, numDisparity), si existe, para el informe final
  de lo que puede medir la camara; sin el supone 64 disparidades.
  Con --save CARPETA, en vivo, guarda cada par tomado como CARPETA/left_NNNN.png y
  CARPETA/right_NNNN.png (la derecha del reves, como la da la camara) y al final escribe la orden
  que recalcula la calibracion con ellos.
En vivo (ventanas "Izquierda" y "Derecha"):
  Espacio toma el par si las dos camaras ven el tablero entero; Esc o Intro calcula.
Estado de salida:
  0 calibracion escrita; 2 linea de ordenes erronea; 3 imagenes inutiles, menos de 3 poses, camara
  derecha girada al reves de lo indicado o filas rectificadas demasiado separadas (no se escribe
  nada); 4 no se pudo escribir un fichero (la calibracion anterior sigue intacta); 1 fallo
  inesperado o, en vivo, sin pantalla.)";

CLI::Validator squareSide() {
  std::ostringstream accepted;
  accepted << "el lado de un cuadro en mm, entre " << kMinSquareMm << " y " << kMaxSquareMm;
  return CLI::Validator(
      [accepted = accepted.str()](std::string& value) {
        const std::optional<double> side = readDecimalNumber(value);
        if (!side || *side < kMinSquareMm || *side > kMaxSquareMm) {
          return "'" + value + "' no vale; se acepta " + accepted;
        }
        return std::string();
      },
      "");
}

std::optional<int> refuse(const std::string& line) {
  std::cout << line << std::endl;
  return kUsageStatus;
}

// Whether two names lead to the same file: the same inode when both exist (hard and symbolic
// links included), otherwise the same canonical path.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) {
    const bool same = fs::equivalent(a, b, error);
    return same && !error;
  }
  const fs::path canonicalA = fs::weakly_canonical(a, error);
  if (error) {
    return false;
  }
  const fs::path canonicalB = fs::weakly_canonical(b, error);
  return !error && canonicalA == canonicalB;
}

std::optional<int> refuseOutputOverInput(const CalibrationOptions& options) {
  const std::string picture = checkPicturePath(options.outputPath);
  for (const ImagePairPaths& pair : options.pairs) {
    for (const std::string& image : {pair.left, pair.right}) {
      if (sameFile(options.outputPath, image)) {
        return refuse("ERROR en --out: " + options.outputPath + " es la imagen de entrada " +
                      image +
                      " y se borraria; se acepta un fichero que no sea una de las imagenes");
      }
      if (sameFile(picture, image)) {
        return refuse("ERROR en --out: la imagen de comprobacion " + picture +
                      " seria la imagen de entrada " + image +
                      " y se borraria; se acepta otro nombre para --out");
      }
    }
  }
  return std::nullopt;
}

std::optional<int> refuseUnusableSaveFolder(const std::string& folder) {
  std::error_code error;
  if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
    return refuse("ERROR en --save: " + folder + " es un fichero; se acepta una carpeta");
  }
  if (!fs::is_directory(folder, error)) {
    return std::nullopt;  // made when the first pair is taken
  }
  static const std::regex pairName(R"((left|right)_\d{4}\.png)");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (std::regex_match(entry.path().filename().string(), pairName)) {
      return refuse("ERROR en --save: la carpeta " + folder + " ya tiene pares guardados (" +
                    entry.path().filename().string() +
                    ") que se mezclarian con los nuevos; se acepta una carpeta sin ellos");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> readCommandLine(const std::vector<std::string>& args,
                                   CalibrationOptions& options) {
  CLI::App app{kDescription, "stereocalib"};
  describeCommandLine(app, kFooter);
  std::string boardText = "9x6";
  std::vector<std::string> images;
  app.add_option("--board", boardText, "esquinas interiores del tablero, columnas x filas")
      ->check(boardSize())
      ->type_name("COLSxFILAS")
      ->capture_default_str();
  app.add_option("--square", options.squareText,
                 "lado de un cuadro del tablero impreso, en mm, entre 0.1 y 1000; la calibracion "
                 "y toda distancia salen en esta unidad")
      ->check(squareSide())
      ->type_name("MM")
      ->required();
  app.add_option("--out", options.outputPath,
                 "fichero de calibracion que se escribe (.yml, .yaml o .xml)")
      ->type_name("FICHERO")
      ->capture_default_str();
  app.add_flag("--right-upright", options.rightUpright,
               "las imagenes derechas dadas ya estan derechas (por defecto vienen del reves, "
               "como las da la camara)");
  app.add_option("--save", options.saveFolder,
                 "en vivo: carpeta donde se guarda cada par tomado, para recalcular despues")
      ->type_name("CARPETA");
  app.add_option("IMAGENES", images,
                 "pares IZDA1 DCHA1 IZDA2 DCHA2 ...; sin imagenes, captura en vivo")
      ->type_name("IMAGEN");

  std::vector<const char*> argv{"stereocalib"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  if (const auto status = parseCommandLine(app, static_cast<int>(argv.size()), argv.data())) {
    return status;
  }
  options.board = *readBoardSize(boardText);
  options.squareSize = std::strtod(options.squareText.c_str(), nullptr);

  if (images.size() % 2 != 0) {
    return refuse("ERROR: hay " + std::to_string(images.size()) +
                  " imagenes; se esperan pares IZDA DCHA (un numero par) o ninguna para capturar "
                  "en vivo");
  }
  if (images.empty() && options.rightUpright) {
    return refuse(
        "ERROR: --right-upright solo vale con imagenes; en vivo la imagen derecha se gira "
        "siempre, como en los programas");
  }
  if (!images.empty() && !options.saveFolder.empty()) {
    return refuse(
        "ERROR: --save solo vale en vivo (sin imagenes); con imagenes los pares ya estan en "
        "ficheros");
  }
  options.pairs.clear();
  for (std::size_t i = 0; i < images.size(); i += 2) {
    options.pairs.push_back({images[i], images[i + 1]});
  }
  if (const auto status = refuseOutputOverInput(options)) {
    return status;
  }
  if (options.outputPath.empty() || !hasStorageExtension(options.outputPath)) {
    return refuse("ERROR en --out: '" + options.outputPath +
                  "' no vale; se acepta un fichero .yml, .yaml o .xml");
  }
  if (!options.saveFolder.empty()) {
    return refuseUnusableSaveFolder(options.saveFolder);
  }
  return std::nullopt;
}

std::string checkPicturePath(const std::string& calibrationPath) {
  fs::path picture(calibrationPath);
  picture.replace_extension();
  picture += "_rectificado.png";
  return picture.string();
}

std::string recalibrationCommand(const std::string& program, const CalibrationOptions& options,
                                 const std::vector<ImagePairPaths>& pairs) {
  std::string command = shellQuoted(program);
  command += " --board " + std::to_string(options.board.width) + "x" +
             std::to_string(options.board.height);
  command += " --square " + shellQuoted(options.squareText);
  command += " --out " + shellQuoted(options.outputPath);
  const bool optionLike = std::any_of(pairs.begin(), pairs.end(), [](const ImagePairPaths& p) {
    return p.left.rfind('-', 0) == 0 || p.right.rfind('-', 0) == 0;
  });
  if (optionLike) {
    command += " --";  // what follows are images, whatever they start with
  }
  for (const ImagePairPaths& pair : pairs) {
    command += " " + shellQuoted(pair.left) + " " + shellQuoted(pair.right);
  }
  return command;
}
