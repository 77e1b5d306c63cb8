/*
 * Turns the arguments of stereocalib into a CalibrationOptions, or prints in Spanish why they are
 * refused and returns a status. readCommandLine drives the work: it registers the options with
 * CLI11, parses, converts the texts that need it, then runs a chain of refusals in which an empty
 * optional means go on and a value stops the chain and becomes the result. The order matters: the
 * source checks must pass before the pairs are collected, and the pairs must be known before their
 * names are compared with each other and with the outputs. The remaining functions read a folder
 * of pairs, name the check picture and compose a command that calibrates given pairs again.
 */
#include "stereocalib/options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "stereo/base/shell_quote.hpp"
#include "stereo/io/safe_write.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

const char* const kDescription =
    "stereocalib: calcula la calibracion de la camara estereo a partir de vistas de un tablero de "
    "ajedrez impreso, de pares de imagenes IZDA DCHA o, sin imagenes, en vivo de las dos camaras.";

// Fixed text handed to describeCommandLine. Nothing in it is computed from the code, so the file
// names, options, limits and exit states it quotes have to be edited by hand when the code that
// implements them changes.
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
  Con --pairs CARPETA lee CARPETA/left_NNNN.* con CARPETA/right_NNNN.* del mismo numero, como
  los escriben stereorecord y --save. Un par cuyos dos ficheros se nombran de la misma camara
  (left y left, o right y right, como los ordena un comodin del shell) se rechaza.
  Con --swap (camaras cambiadas) la primera imagen de cada par, o left_NNNN de --pairs, es de la
  camara derecha: es la que se gira, salvo con --right-upright.
  Con --save CARPETA, en vivo, guarda cada par tomado como CARPETA/left_NNNN.png y
  CARPETA/right_NNNN.png (la derecha del reves, como la da la camara) y al final escribe la orden
  que recalcula la calibracion con ellos.
Pares atipicos:
  Antes de calibrar juntas las dos camaras, cada una se calibra sola y cada par dice donde esta
  la camara derecha respecto a la izquierda; un par que la situa lejos de donde la situan los
  demas (mas de 5 veces la mediana y mas del 10% de la linea base o de 2 grados) no es del mismo
  instante (una imagen de otro par, un tablero movido entre las dos tomas): se nombra y se deja
  fuera, salvo con --keep-all.
  Se da el error de reproyeccion de cada par. Un par cuyo error supera a la vez la mediana mas 4
  desviaciones robustas (1.4826 x la mediana de las desviaciones absolutas) y el doble de la
  mediana se deja fuera, se nombra y se calibra de nuevo sin el; --keep-all los conserva.
  El error epipolar (media y peor) es la distancia vertical, en px, entre las dos vistas de cada
  esquina tras rectificar: con una buena calibracion queda por debajo de 0.5 px.
Formatos de ROS y Kalibr:
  --export-ros CARPETA escribe CARPETA/left.yaml y CARPETA/right.yaml, los camera_info que leen
  los drivers de camara de ROS (tamano, camera_matrix, distorsion plumb_bob o equidistant,
  rectification_matrix y projection_matrix con la traslacion en metros), de --calibration (una
  calibracion escrita por stereocalib o importada). --import-ros IZDA.yaml DCHA.yaml (como los
  escribe el calibrador de ROS) o --import-kalibr camchain.yaml (cam0 izquierda, cam1 derecha,
  pinhole con radtan o equidistant) escriben --out con sus mapas y Q en mm, tras las mismas
  pruebas que una calibracion propia (linea base positiva y no nula, camara derecha no girada
  al reves); no hay imagen de comprobacion y la anterior, si la hay, se borra. No piden --square.
Gran angular (--fisheye):
  Las lentes de 100 grados o mas se calibran con el modelo de ojo de pez de OpenCV
  (cv::fisheye::stereoCalibrate, proyeccion equidistante con cuatro coeficientes); los mapas y Q
  son del mismo tipo y los programas los leen igual. El fichero dice distortion_model
  equidistant.
Comprobacion (--check):
  Lee --calibration (../Data/Calibracion.yml por defecto), rectifica con ella los pares (en vivo,
  de --pairs o de los ficheros dados), mide el error epipolar de las esquinas del tablero y el
  lado de sus cuadros triangulado con su Q, y no escribe nada. Dice BIEN (estado 0) si el error
  epipolar medio es como mucho 0.5 px y el cuadro medido difiere como mucho un 2% de --square;
  si no, REVISAR (estado 5).
En vivo (ventanas "Izquierda" y "Derecha"):
  Espacio toma el par si las dos camaras ven el tablero entero; Esc o Intro (o c) calcula; c
  con la cobertura aun incompleta dice que falta y calcula con una segunda c.
  La ventana izquierda muestra cuatro barras de cobertura de los pares tomados: posicion
  horizontal (X) y vertical (Y) del tablero, tamano (distancia) e inclinacion. Con --auto on
  (por defecto) se toma un par solo cuando el tablero se ve en las dos camaras, esta quieto
  (sus esquinas se mueven menos de 2 px entre imagenes), nitido (cv::estimateChessboardSharpness
  menor que 4 px) y anade cobertura. La barra de estado dice que falta ("acerque el tablero",
  "incline el tablero", "cubra la esquina superior derecha"...) y "listo: pulse c" cuando las
  cuatro barras estan llenas con al menos 10 pares.
  Con --check en vivo muestra las imagenes rectificadas y, en la barra de estado, las cifras del
  tablero en cada imagen; Esc, Intro o c da el veredicto sobre todas las imagenes con tablero.
Estado de salida:
  0 calibracion escrita (o, con --check, BIEN); 2 linea de ordenes erronea o pares intercalados;
  3 imagenes inutiles, menos de 3 poses, la misma imagen como las dos camaras, linea base nula o
  despreciable frente al cuadro, linea base negativa (camaras cambiadas: --swap las cambia en los
  ficheros), camara derecha girada al reves de lo indicado o filas
  rectificadas demasiado separadas (no se escribe nada); 4 no se pudo escribir la calibracion o su
  imagen de comprobacion (se escriben las dos o ninguna: la calibracion anterior sigue intacta);
  5 --check dice REVISAR; 1 fallo inesperado o, en vivo, sin pantalla.)";

// Builds the CLI11 check for --square. By the CLI11 convention the callable returns an empty
// string to accept the value and a message to refuse it. Both ends of the range are accepted, as
// only a side strictly below kMinSquareMm or strictly above kMaxSquareMm is refused. The message
// takes its limits from the constants, while the help text of --square writes them out as 0.1 and
// 1000, so a change of range touches both places.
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

// Common exit of the refusals: prints the line and returns the usage status, so a caller can write
// "return refuse(...)". The other outcome of those functions, std::nullopt, means that nothing was
// objected to.
std::optional<int> refuse(const std::string& line) {
  std::cout << line << std::endl;
  return kUsageStatus;
}

// Whether two names lead to the same file: the same inode when both exist (hard and symbolic
// links included), otherwise the same canonical path.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) {
    // Comparing inodes finds links that no comparison of names would. It needs both files on disk,
    // which is why the paths are compared instead when either one is still to be written.
    const bool same = fs::equivalent(a, b, error);
    return same && !error;
  }
  // weakly_canonical accepts a path whose last parts do not exist: it resolves the part that does
  // and tidies the rest, so "out/./a.yml" and "out/a.yml" compare equal before a.yml has been
  // written.
  const fs::path canonicalA = fs::weakly_canonical(a, error);
  if (error) {
    return false;
  }
  const fs::path canonicalB = fs::weakly_canonical(b, error);
  return !error && canonicalA == canonicalB;
}

// Compares the two files a calibration writes, --out and its check picture, with both images of
// each pair. The pairs must have been collected already; with an empty list, as in live capture,
// there is nothing to compare. The picture needs its own test because its name is derived: --out
// calib.yml also claims calib_rectificado.png, which could be one of the images given.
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

// Keeps the pairs of two sessions from sharing one folder, where a later --pairs would read them
// as a single set. A folder that does not exist yet passes, and so does one holding other files.
// Only names of the exact form left_0001.png or right_0001.png, with four digits and a lower-case
// extension, count as saved pairs.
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

// What the command line gives before it is checked as a whole.
struct CommandLineTexts {
  std::string board = "9x6";
  std::string autoCapture = "on";
  std::vector<std::string> images;
};

// Registers the options that describe the board and the result. The side is stored as the text
// typed and not as a number, so that recalibrationCommand can repeat it exactly; readCommandLine
// derives squareSize from it after parsing.
void addBoardOptions(CLI::App& app, CalibrationOptions& options, CommandLineTexts& texts) {
  app.add_option("--board", texts.board, "esquinas interiores del tablero, columnas x filas")
      ->check(boardSize())
      ->type_name(kBoardPlaceholder)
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
}

// Registers where the pairs come from and how they are treated. CLI11 checks each option by itself
// here; combinations that make no sense, such as --save together with images, are left to
// refuseSourceMix and refuseCheckMix after parsing.
void addSourceOptions(CLI::App& app, CalibrationOptions& options, CommandLineTexts& texts) {
  app.add_flag("--right-upright", options.rightUpright,
               "las imagenes derechas dadas ya estan derechas (por defecto vienen del reves, "
               "como las da la camara)");
  app.add_flag("--swap", options.swap,
               "las camaras estan cambiadas: la primera imagen de cada par (left_NNNN de "
               "--pairs) es de la camara derecha y la segunda de la izquierda");
  app.add_option("--save", options.saveFolder,
                 "en vivo: carpeta donde se guarda cada par tomado, para recalcular despues")
      ->type_name("CARPETA");
  app.add_option("--pairs", options.pairsFolder,
                 "carpeta con los pares left_NNNN.* y right_NNNN.* (de stereorecord o --save)")
      ->type_name("CARPETA");
  app.add_flag("--keep-all", options.keepAll,
               "conserva los pares de error atipico (por defecto se dejan fuera)");
  app.add_flag("--fisheye", options.fisheye,
               "calibra con el modelo de ojo de pez de OpenCV (cv::fisheye), para lentes de gran "
               "angular (100 grados o mas)");
  app.add_option("--auto", texts.autoCapture,
                 "en vivo: toma un par por si solo cuando el tablero esta quieto, nitido y anade "
                 "cobertura (on) o solo con Espacio (off)")
      ->check(CLI::IsMember({"on", "off"}))
      ->type_name("on|off")
      ->capture_default_str();
  // A name without dashes makes this the positional argument, so it gathers the words that belong
  // to no option. The list is flat; collectPairs cuts it into twos.
  app.add_option("IMAGENES", texts.images,
                 "pares IZDA1 DCHA1 IZDA2 DCHA2 ...; sin imagenes, captura en vivo")
      ->type_name("IMAGEN");
}

void addFormatOptions(CLI::App& app, CalibrationOptions& options) {
  app.add_option("--export-ros", options.exportRosFolder,
                 "escribe CARPETA/left.yaml y CARPETA/right.yaml (camera_info de ROS, en metros) "
                 "de --calibration")
      ->type_name("CARPETA");
  app.add_option("--import-ros", options.importRos,
                 "lee los camera_info de ROS IZDA.yaml DCHA.yaml y escribe --out con sus mapas y Q "
                 "en mm")
      ->expected(2)
      ->type_name("YAML");
  app.add_option("--import-kalibr", options.importKalibr,
                 "lee cam0 y cam1 de un camchain.yaml de Kalibr y escribe --out con sus mapas y Q "
                 "en mm")
      ->type_name("YAML");
}

void addCheckOptions(CLI::App& app, CalibrationOptions& options) {
  app.add_flag("--check", options.check,
               "comprueba una calibracion existente (error epipolar y cuadro medido) sin escribir "
               "nada: BIEN o REVISAR");
  app.add_option("--calibration", options.calibrationPath,
                 "con --check: la calibracion que se comprueba")
      ->type_name("FICHERO")
      ->capture_default_str();
}

// The sources of the pairs: a folder or images, live only without either.
std::optional<int> refuseSourceMix(const CalibrationOptions& options,
                                   const std::vector<std::string>& images) {
  const bool fromFolder = !options.pairsFolder.empty();
  if (fromFolder && !images.empty()) {
    return refuse("ERROR: --pairs " + options.pairsFolder +
                  " y las imagenes dadas se excluyen; se acepta una carpeta o pares de imagenes");
  }
  // Zero images pass this test, as 0 % 2 is 0, and mean live capture unless --pairs is given.
  // Three images leave one without a partner and are refused.
  if (images.size() % 2 != 0) {
    return refuse("ERROR: hay " + std::to_string(images.size()) +
                  " imagenes; se esperan pares IZDA DCHA (un numero par) o ninguna para capturar "
                  "en vivo");
  }
  const bool live = images.empty() && !fromFolder;
  if (live && options.rightUpright) {
    return refuse(
        "ERROR: --right-upright solo vale con imagenes; en vivo la imagen derecha se gira "
        "siempre, como en los programas");
  }
  if (live && options.swap) {
    return refuse(
        "ERROR: --swap solo vale con imagenes o --pairs; en vivo la camara 0 es la izquierda y "
        "la 1 la derecha");
  }
  if (!live && !options.saveFolder.empty()) {
    return refuse(
        "ERROR: --save solo vale en vivo (sin imagenes); con imagenes los pares ya estan en "
        "ficheros");
  }
  return std::nullopt;
}

// A format is converted alone: no images, no check, no live options.
std::optional<int> refuseFormatMix(const CalibrationOptions& options, const CLI::App& app,
                                   const std::vector<std::string>& images) {
  // Counts the exclusive modes: --check with --import-ros gives 2 and is refused, a single one
  // gives 1, and a plain calibration gives 0.
  int modes = options.check ? 1 : 0;
  for (const char* mode : {"--export-ros", "--import-ros", "--import-kalibr"}) {
    modes += app.count(mode) > 0 ? 1 : 0;
  }
  if (modes > 1) {
    return refuse(
        "ERROR: --export-ros, --import-ros, --import-kalibr y --check se excluyen; se acepta "
        "una sola de ellas");
  }
  if (!options.convertsFormat()) {
    return std::nullopt;
  }
  if (!images.empty() || !options.pairsFolder.empty() || !options.saveFolder.empty()) {
    return refuse(
        "ERROR: --export-ros, --import-ros e --import-kalibr no usan imagenes (ni --pairs ni "
        "--save); se acepta solo --calibration o --out");
  }
  if (!options.exportRosFolder.empty() && app.count("--out") > 0) {
    return refuse(
        "ERROR: --out no vale con --export-ros, que escribe left.yaml y right.yaml en su "
        "carpeta; la calibracion que se exporta se da con --calibration");
  }
  // At this point one conversion is chosen, so an empty export folder means an import. An import
  // produces a calibration and an export reads one, which is why each refuses the path option of
  // the other.
  if (options.exportRosFolder.empty() && app.count("--calibration") > 0) {
    return refuse(
        "ERROR: --calibration no vale con --import-ros ni --import-kalibr; la calibracion "
        "importada se escribe en --out");
  }
  return std::nullopt;
}

// --check writes nothing and reads --calibration; a calibration writes --out.
std::optional<int> refuseCheckMix(const CalibrationOptions& options, const CLI::App& app) {
  if (options.fisheye && (options.check || options.convertsFormat())) {
    return refuse(
        "ERROR: --fisheye solo vale al calibrar; una calibracion ya hecha dice su modelo de "
        "lente");
  }
  if (options.convertsFormat()) {
    return std::nullopt;
  }
  if (options.check && !options.saveFolder.empty()) {
    return refuse("ERROR: --save no vale con --check, que no escribe nada");
  }
  if (options.check && app.count("--out") > 0) {
    return refuse(
        "ERROR: --out no vale con --check, que no escribe nada; la calibracion que se "
        "comprueba se da con --calibration");
  }
  if (!options.check && app.count("--calibration") > 0) {
    return refuse(
        "ERROR: --calibration solo vale con --check; la calibracion nueva se escribe en "
        "--out");
  }
  return std::nullopt;
}

// The pairs of the images given or of --pairs, each exchanged with --swap.
std::optional<int> collectPairs(const std::vector<std::string>& images,
                                CalibrationOptions& options) {
  // pairsInFolder appends to this list and takes an empty one to mean that no pair was found, so
  // leftovers from an earlier use would hide an empty folder.
  options.pairs.clear();
  for (std::size_t i = 0; i < images.size(); i += 2) {
    options.pairs.push_back({images[i], images[i + 1]});
  }
  if (!options.pairsFolder.empty()) {
    const std::string failure = pairsInFolder(options.pairsFolder, options.pairs);
    if (!failure.empty()) {
      // Printed here and not through refuse(), because a folder that cannot be used returns the
      // status for refused input and not the one for a wrong command line.
      std::cout << failure << std::endl;
      return code(ExitStatus::kInputRefused);
    }
  }
  // Done after both sources have been read, so one exchange serves them alike. From here on, left
  // means the image of the left camera, whatever the file is called.
  if (options.swap) {
    for (ImagePairPaths& pair : options.pairs) {
      std::swap(pair.left, pair.right);
    }
  }
  return std::nullopt;
}

// A shell glob puts every left image before every right one: then a pair has two files named
// after one camera. Said before anything is read, as no later figure would explain it.
std::optional<int> refuseInterleaved(const CalibrationOptions& options) {
  for (std::size_t i = 0; i < options.pairs.size(); ++i) {
    const char side = sideInName(options.pairs[i].left);
    if (side != 0 && side == sideInName(options.pairs[i].right)) {
      return refuse("ERROR: los dos ficheros del par " + std::to_string(i + 1) +
                    " parecen de la misma camara: ¿estan intercalados izquierda y derecha? (" +
                    options.pairs[i].left + " y " + options.pairs[i].right +
                    "; se esperan IZDA1 DCHA1 IZDA2 DCHA2 ... o --pairs CARPETA)");
    }
  }
  return std::nullopt;
}

// Converting a format needs no board: --square is asked for only when images are read.
bool convertsFormat(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // What follows a bare "--" is positional, so a file named like one of these options must not
    // lift the need for --square.
    if (arg == "--") {
      return false;
    }
    for (const char* option : {"--export-ros", "--import-ros", "--import-kalibr"}) {
      // Accepts both spellings CLI11 reads, "--import-kalibr cam.yaml" and
      // "--import-kalibr=cam.yaml". Requiring the "=" keeps a longer word that merely begins with
      // the option name from matching.
      if (arg == option || arg.rfind(std::string(option) + "=", 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Last check of the chain, as it needs the collected pairs. The comparison with the input images
// comes before that of the extension, so --out left_0001.png, when that is one of the images, is
// refused for the loss of the image and not just for its extension.
std::optional<int> refuseOutputs(const CalibrationOptions& options) {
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

}  // namespace

// Returns std::nullopt when the options are ready for use and a status when the program has to
// stop. On a refusal the options may already be partly filled, so they should not be used then.
std::optional<int> readCommandLine(const std::vector<std::string>& args,
                                   CalibrationOptions& options) {
  CLI::App app{kDescription, "stereocalib"};
  describeCommandLine(app, kFooter);
  CommandLineTexts texts;
  addBoardOptions(app, options, texts);
  addSourceOptions(app, options, texts);
  addCheckOptions(app, options);
  addFormatOptions(app, options);
  // The add functions must have run by now, because get_option throws when --square has not been
  // registered.
  if (convertsFormat(args)) {
    app.get_option("--square")->required(false);
  }
  // The first entry stands for the program name, which CLI11 skips as it does in a real argv. The
  // other entries point into the strings of args, which must stay unchanged until parsing ends.
  std::vector<const char*> argv{"stereocalib"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  if (const auto status = parseCommandLine(app, static_cast<int>(argv.size()), argv.data())) {
    return status;
  }
  // Dereferenced without a test: this relies on the boardSize() check having refused text that
  // cannot be read, and on the default board being readable too, as a default is converted here in
  // the same way.
  options.board = *readBoardSize(texts.board);
  options.squareSize = std::strtod(options.squareText.c_str(), nullptr);
  options.autoCapture = texts.autoCapture == "on";
  if (const auto status = refuseFormatMix(options, app, texts.images)) {
    return status;
  }
  // A conversion reads no pairs, so the source, pair and interleaving steps are skipped and only
  // the outputs remain to be checked.
  if (options.convertsFormat()) {
    return refuseOutputs(options);
  }
  if (const auto status = refuseSourceMix(options, texts.images)) {
    return status;
  }
  if (const auto status = refuseCheckMix(options, app)) {
    return status;
  }
  if (const auto status = collectPairs(texts.images, options)) {
    return status;
  }
  if (const auto status = refuseInterleaved(options)) {
    return status;
  }
  return refuseOutputs(options);
}

// Tells from the start of a file name which camera it claims to be from: 'L', 'R' or 0 when it
// does not say. Only the last part of the path counts and case is ignored, so "Left_03.png" and
// "IZQ3.jpg" give 'L', while "right/img3.png" gives 0 because the folder is not looked at.
char sideInName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* left : {"left", "izq"}) {
    if (name.rfind(left, 0) == 0) {
      return 'L';
    }
  }
  for (const char* right : {"right", "dch", "der"}) {
    if (name.rfind(right, 0) == 0) {
      return 'R';
    }
  }
  return 0;
}

// Pairs the files of a folder by number and appends them to pairs in ascending order. Returns an
// empty string on success and otherwise the message to print. The caller must pass an empty list,
// because the final test for "no pairs" looks at the whole of it. Files whose names do not fit the
// pattern are passed over without a word.
std::string pairsInFolder(const std::string& folder, std::vector<ImagePairPaths>& pairs) {
  const std::string accepted = "; se acepta una carpeta con pares left_NNNN.* y right_NNNN.*";
  std::error_code error;
  if (!fs::exists(folder, error)) {
    return "ERROR en --pairs: la carpeta " + folder + " no existe" + accepted;
  }
  if (!fs::is_directory(folder, error)) {
    return "ERROR en --pairs: " + folder + " no es una carpeta" + accepted;
  }
  // At most nine digits are accepted, so the largest number is 999999999. That fits even a 32-bit
  // long, and std::stol below cannot overflow.
  static const std::regex pairName(R"((left|right)_(\d{1,9})\.[A-Za-z0-9]+)");
  // A directory is listed in no particular order; the map sorts the pairs by number, so the same
  // folder gives the same sequence of pairs.
  std::map<long, ImagePairPaths> byNumber;
  fs::directory_iterator entries(folder, error);
  if (error) {
    return "ERROR en --pairs: no se puede leer la carpeta " + folder + ": " + error.message();
  }
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, pairName)) {
      continue;
    }
    // The key is the value and not the digits, so left_1.png pairs with right_0001.jpg. The first
    // file of a number creates an entry with both paths empty, and a path still empty after the
    // loop means that camera has no file.
    ImagePairPaths& pair = byNumber[std::stol(match[2].str())];
    std::string& slot = match[1].str() == "left" ? pair.left : pair.right;
    // A filled slot means two files claim one camera and number, as left_0001.png and left_1.jpg
    // do. Which of them belongs to the pair cannot be told, so the whole folder is refused.
    if (!slot.empty()) {
      return "ERROR en --pairs: " + slot + " y " + entry.path().string() +
             " tienen el mismo numero; se acepta un solo fichero por camara y numero";
    }
    slot = entry.path().string();
  }
  for (const auto& [number, pair] : byNumber) {
    // A file without a partner costs only itself: it is named in a warning and the other pairs are
    // still used.
    if (pair.left.empty() || pair.right.empty()) {
      std::cout << "AVISO: " << (pair.left.empty() ? pair.right : pair.left)
                << " no tiene pareja de la otra camara con el mismo numero; se deja fuera"
                << std::endl;
      continue;
    }
    pairs.push_back(pair);
  }
  if (pairs.empty()) {
    return "ERROR en --pairs: la carpeta " + folder + " no tiene ningun par" + accepted;
  }
  return std::string();
}

// Derives the name of the check picture from that of the calibration, in the same folder. Only the
// last extension is dropped: "out/calib.yml" gives "out/calib_rectificado.png" and "a.b.yml" gives
// "a.b_rectificado.png". refuseOutputOverInput protects the input images under this name, so code
// that writes the picture has to take its path from here.
std::string checkPicturePath(const std::string& calibrationPath) {
  fs::path picture(calibrationPath);
  picture.replace_extension();
  // += joins the text to the file name itself; /= would have made it a file inside a folder called
  // after the calibration.
  picture += "_rectificado.png";
  return picture.string();
}

// Composes one shell line that gives readCommandLine the board, side, output and pairs again.
// Paths and the text of the side go through shellQuoted, so that spaces or special characters
// reach the program as typed. Each pair is written left then right, the order in which
// collectPairs reads them back.
std::string recalibrationCommand(const std::string& program, const CalibrationOptions& options,
                                 const std::vector<ImagePairPaths>& pairs) {
  std::string command = shellQuoted(program);
  command += " --board " + std::to_string(options.board.width) + "x" +
             std::to_string(options.board.height);
  command += " --square " + shellQuoted(options.squareText);
  command += " --out " + shellQuoted(options.outputPath);
  // A path such as "-tomas/left_0001.png" would be parsed as an option, and shell quoting does not
  // help because the shell removes the quotes first. The separator has to come after the options,
  // as words behind it are read as images.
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

}  // namespace stereo
