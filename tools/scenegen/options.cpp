/*
 * Turns the scenegen command line into an Options, or into an exit status when the line is
 * refused. Each compound text, such as a plate or a marker, goes through the same reader twice:
 * first inside a CLI11 validator, where the reader's answer accepts or refuses it, and again after
 * the parse to fill Options, where that answer is ignored. GivenOptions carries the raw texts and
 * the option handles between the two stages. readCommandLine declares, parses, checks which
 * options may go together, reads the things and last settles the defaults that depend on what was
 * typed. In this chain an empty optional means go on and a set one is the status to return.
 */
#include "scenegen/options.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include <opencv2/aruco.hpp>

#include "scenegen/scene.hpp"
#include "stereo/measure/marker_finder.hpp"

namespace stereo {

namespace {

// Both ends are accepted by the check of --square.
constexpr double kMinSquareMm = 5.0;
constexpr double kMaxSquareMm = 200.0;

const char* const kDescription =
    "scenegen: graba una escena sintetica con una camara estereo de modelo conocido, con todo lo "
    "que hace falta para pasarla por los programas y comparar sus profundidades con la verdad; o, "
    "con --chessboard, vistas de un tablero de ajedrez para calibrar.";

// The raw literal keeps its line breaks and indentation, so the help's layout is edited here
// directly. A closing parenthesis followed at once by a double quote would end the text early.
const char* const kFooter = R"(Ficheros que escribe en la carpeta de --out:
  Escena: Data/Calibracion.yml (Q y los mapas de rectificacion), Data/ParametrosStereo.xml
  (emparejador semiglobal), Data/ColorDetecta.xml (limites de color de la placa; si sus tonos
  cruzan el 179/0, dos rangos de H: lH..hH con la mayor parte y lH2..hH2), rec/left_NNNN.png y
  rec/right_NNNN.png (la derecha del reves, como la da su camara), truth.csv (frame, point, x, y,
  depth_mm, disparity_px), truth/disparity_NNNN.png (disparidad verdadera de cada fotograma en la
  imagen izquierda rectificada: PNG de 16 bits, disparidad x 16, 0 desconocida),
  camera_truth.yml (el modelo de las camaras) y work/ vacia, desde donde se ejecutan los
  programas.
  La pared toma tonos lejos de los de las placas (gris si las placas no dejan sitio), de modo
  que los limites de color de cada placa no cubren nada de ella.
  --plate: la escena solo tiene esas placas quietas ante la pared; Data/placaN.xml (los
  limites de color de la placa N, en el orden de --plate; Data/ColorDetecta.xml los de la
  primera) y truth.csv con una linea por placa: plate, color_file, x, y, width_mm, height_mm,
  depth_mm, disparity_px (su pixel central, su tamano, su profundidad y su disparidad).
  --ball, --box, --tilted, --floor (y las --plate que haya): la escena tiene esas cosas quietas
  ante la pared; Data/<cosa>.xml (los limites de color de cada una: placaN, inclinadaN, bolaN,
  cajaN, numeradas por clase en el orden dado; Data/ColorDetecta.xml los de la primera),
  truth.csv con una linea por cosa: thing, kind (plate, tilted, ball, box), color_file, x, y,
  width_mm, height_mm (su tamano tal como se ve: el ancho de una placa girada por el coseno del
  giro, el diametro de una bola), depth_mm, near_mm (su punto mas cercano), disparity_px; y
  truth_zones.csv (zone, x, y, width, height, nearest_mm, nearest_thing_mm: la profundidad mas
  cercana de cada franja de --sectors, y la de una cosa sin suelo ni pared).
  --chessboard: rec/ con las vistas del tablero y camera_truth.yml con el tablero.
  Cada fichero se escribe entero o no se escribe (el anterior queda intacto). La carpeta lleva la
  marca .scenegen; una carpeta con ficheros y sin esa marca no se toca salvo con --force.
Estado de salida:
  0 escrito; 1 fallo inesperado; 2 linea de ordenes erronea o carpeta ajena con ficheros (sin
  --force); 4 un fichero o una carpeta no se pudo escribir.)";

// These limits serve more than plates: ball diameters, box faces, poster widths and marker sides
// are checked against them too. The refusal messages spell out 20 and 2000 as plain text, so a
// change here has to be repeated there.
constexpr double kMinPlateMm = 20.0;
constexpr double kMaxPlateMm = 2000.0;
// Pixel checks use these minus one, so the last accepted centre is column 639, row 479. The
// messages and help repeat those numbers as text.
constexpr int kImageWidth = 640;  // the model's images
constexpr int kImageHeight = 480;

// "HUE,WIDTH,HEIGHT,DEPTH,COLUMN,ROW": decimal numbers as written, hue and pixel whole.
bool readPlate(const std::string& text, PlateSpec& plate) {
  // Splits at the commas and checks each field before converting it; the count and the ranges come
  // after. An empty text, a doubled comma or a trailing comma leaves an empty field and is
  // refused.
  std::vector<double> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // On the last field comma is npos, so the length is huge and substr stops at the end of the
    // text.
    const std::string field = text.substr(start, comma - start);
    // The characters are checked because atof would quietly read "12abc" as 12 and also take signs
    // and exponents. The two dot searches agree when there is no dot (both npos) or just one; for
    // "1.2.3" they give 1 and 3, and the field is refused.
    if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos ||
        field.find('.') != field.rfind('.')) {
      return false;
    }
    values.push_back(std::atof(field.c_str()));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // The count must be settled before the fixed indexes below are used.
  if (values.size() != 6) {
    return false;
  }
  // The cast drops the fraction, so 90.5 becomes 90 and differs, while "90.0" passes as whole.
  const auto whole = [](double v) { return v == static_cast<int>(v); };
  // The plate is filled before its ranges are checked, so after a false return it may hold refused
  // values; only a true return makes it usable.
  plate.hue = static_cast<int>(values[0]);
  plate.widthMm = values[1];
  plate.heightMm = values[2];
  plate.depthMm = values[3];
  plate.centrePixel = cv::Point(static_cast<int>(values[4]), static_cast<int>(values[5]));
  const auto between = [](double v, double low, double high) { return v >= low && v <= high; };
  // "90,300,200,1000,320,240" gives hue 90, a plate of 300 by 200 mm at 1000 mm, centred on pixel
  // (320, 240). "180,300,200,1000,320,240" fails on the hue, whose last value is 179.
  return whole(values[0]) && whole(values[4]) && whole(values[5]) && between(values[0], 0, 179) &&
         between(values[1], kMinPlateMm, kMaxPlateMm) &&
         between(values[2], kMinPlateMm, kMaxPlateMm) &&
         between(values[3], kMinHeldDepth, kMaxHeldDepth) &&
         between(values[4], 0, kImageWidth - 1) && between(values[5], 0, kImageHeight - 1);
}

// CLI11 takes an empty string from a validator as acceptance and other text as the error to show.
// The plate read here is thrown away: the option stores the text, and readPlacedThings reads it
// again.
CLI::Validator plateSpec() {
  return CLI::Validator(
      [](std::string& value) {
        PlateSpec plate;
        if (readPlate(value, plate)) {
          return std::string();
        }
        return "'" + value +
               "' no vale; se acepta TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA: tono 0..179, "
               "ancho y alto en mm entre 20 y 2000, profundidad en mm entre 500 y 2000, el "
               "pixel del centro en la imagen izquierda rectificada (columna 0..639, fila 0..479)";
      },
      "");
}

// Comma-separated decimal numbers as written (no sign unless signed), count of them; nothing
// otherwise.
std::optional<std::vector<double>> readNumbers(const std::string& text, std::size_t count,
                                               bool lastSigned) {
  // Same splitting as readPlate, with the number of fields chosen by the caller and a minus sign
  // allowed on the last one if lastSigned is set. The result is empty on a malformed field or a
  // wrong count; ranges are left to the caller.
  std::vector<double> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string field = text.substr(start, comma - start);
    const bool last = comma == std::string::npos;
    // The sign is taken off so that the digit check below can stay the same for all fields. A lone
    // "-" becomes empty and "--5" becomes "-5", and both are then refused.
    if (last && lastSigned && !field.empty() && field[0] == '-') {
      field = field.substr(1);
    }
    if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos ||
        field.find('.') != field.rfind('.')) {
      return std::nullopt;
    }
    const double value = std::atof(field.c_str());
    // The field has lost its sign by now, so the original text is looked at again: for a last
    // field "-25", value is 25 and -25 is stored.
    values.push_back(last && lastSigned && text.substr(start, 1) == "-" ? -value : value);
    if (last) {
      break;
    }
    start = comma + 1;
  }
  if (values.size() != count) {
    return std::nullopt;
  }
  return values;
}

bool between(double v, double low, double high) {
  return v >= low && v <= high;
}
bool whole(double v) {
  return v == static_cast<int>(v);
}

// A thing of --ball (HUE,DIAMETER,DEPTH,COLUMN,ROW), --box (HUE,WIDTH,HEIGHT,DEPTH,COLUMN,ROW) or
// --tilted (HUE,WIDTH,HEIGHT,DEPTH,COLUMN,ROW,DEGREES).
bool readThing(const std::string& text, ThingSpec::Kind kind, ThingSpec& thing) {
  // The kind decides how many numbers are expected and where they sit. It has to match the option
  // the text came from, since a box and a tilted plate differ only in the trailing degrees.
  const bool isBall = kind == ThingSpec::Kind::kBall;
  const bool isTilted = kind == ThingSpec::Kind::kTilted;
  const std::optional<std::vector<double>> v = readNumbers(text,
                                                           isBall     ? 5
                                                           : isTilted ? 7
                                                                      : 6,
                                                           isTilted);
  if (!v) {
    return false;
  }
  const std::vector<double>& n = *v;
  // A ball has one size where the others have two, so its later fields sit one place earlier:
  // depth, column and row are n[2], n[3], n[4] for a ball and n[3], n[4], n[5] otherwise.
  const std::size_t at = isBall ? 2 : 3;  // the depth's place
  thing.kind = kind;
  thing.hue = static_cast<int>(n[0]);
  thing.widthMm = n[1];
  // The diameter fills both sizes, so the size checks below need no special case for a ball.
  thing.heightMm = isBall ? n[1] : n[2];
  thing.depthMm = n[at];
  thing.centrePixel = cv::Point(static_cast<int>(n[at + 1]), static_cast<int>(n[at + 2]));
  thing.tiltDeg = isTilted ? n[6] : 0.0;
  // Things without a turn carry 0 degrees and pass the last check. As in readPlate, thing is
  // already filled when this returns false.
  return whole(n[0]) && between(n[0], 0, 179) && between(thing.widthMm, kMinPlateMm, kMaxPlateMm) &&
         between(thing.heightMm, kMinPlateMm, kMaxPlateMm) &&
         between(thing.depthMm, kMinHeldDepth, kMaxHeldDepth) && whole(n[at + 1]) &&
         whole(n[at + 2]) && between(n[at + 1], 0, kImageWidth - 1) &&
         between(n[at + 2], 0, kImageHeight - 1) && between(thing.tiltDeg, -60, 60);
}

// One factory serves the three kinds. The lambda copies kind and accepted because CLI11 calls it
// during the parse, after this function has returned. The accepted text only goes into the
// message; the format enforced comes from kind.
CLI::Validator thingSpec(ThingSpec::Kind kind, const std::string& accepted) {
  return CLI::Validator(
      [kind, accepted](std::string& value) {
        ThingSpec thing;
        if (readThing(value, kind, thing)) {
          return std::string();
        }
        return "'" + value + "' no vale; se acepta " + accepted +
               ": tono 0..179, tamanos en mm entre 20 y 2000, profundidad en mm entre 500 y "
               "2000, el pixel del centro en la imagen izquierda rectificada (columna 0..639, "
               "fila 0..479)";
      },
      "");
}

// Applies to markers; readThing writes the same range for tilted plates as plain numbers, so the
// two have to be changed together.
constexpr double kMaxTiltDeg = 60.0;

// A decimal number as written, with an optional sign.
bool readNumber(const std::string& field, double& value) {
  // Index of the first character after an optional minus sign: 1 for "-25", 0 for "25".
  const std::size_t digits = field.empty() || field[0] != '-' ? 0 : 1;
  // The size test comes first because back() and field[digits] need a character to look at; it
  // also refuses "" and "-". Unlike readPlate and readNumbers, this reader wants a digit on both
  // sides of the dot: "0.5" passes, ".5" and "5." do not.
  if (field.size() == digits ||
      field.find_first_not_of("0123456789.", digits) != std::string::npos ||
      field.find('.') != field.rfind('.') || field.back() == '.' || field[digits] == '.') {
    return false;
  }
  value = std::atof(field.c_str());
  return true;
}

// "DICT,ID,SIDE,DEPTH,TILT,COLUMN,ROW": a dictionary name, a whole ID the dictionary has, the side
// in mm, the depth in mm, the turn in degrees (signed), the pixel of the centre.
bool readMarker(const std::string& text, MarkerSpec& marker) {
  // The loop collects the fields that end in a comma and the line after it adds the rest, so even
  // an empty text gives one field. Empty fields are kept here and refused later by readNumber.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(text.substr(start, comma - start));
  }
  fields.push_back(text.substr(start));
  if (fields.size() != 7) {
    return false;
  }
  // The result is only tested further down, after the numbers are read; value() must not be used
  // before that test.
  const Result<int> dictionary = markerDictionary(fields[0]);
  double v[6];
  // Fields 1 to 6 go to v[0] to v[5]: ID, side, depth, turn, column, row. readNumber takes a sign
  // in each of them; the range checks at the end refuse negatives everywhere but in the turn.
  for (int k = 0; k < 6; ++k) {
    if (!readNumber(fields[k + 1], v[k])) {
      return false;
    }
  }
  const auto whole = [](double x) { return x == std::floor(x); };
  const auto between = [](double x, double low, double high) { return x >= low && x <= high; };
  if (!dictionary || !whole(v[0]) || !whole(v[4]) || !whole(v[5])) {
    return false;
  }
  // bytesList holds one row per marker, so its row count is the number of IDs. For 4X4_50 that is
  // 50, and the accepted IDs run from 0 to 49.
  const int words = cv::aruco::getPredefinedDictionary(dictionary.value())->bytesList.rows;
  // The values are given by position, so they depend on the order of the fields in MarkerSpec.
  // marker is replaced before the ranges are checked and counts only if the return is true.
  marker = MarkerSpec{fields[0],
                      dictionary.value(),
                      static_cast<int>(v[0]),
                      v[1],
                      v[2],
                      v[3],
                      cv::Point(static_cast<int>(v[4]), static_cast<int>(v[5]))};
  return between(v[0], 0, words - 1) && between(v[1], kMinPlateMm, kMaxPlateMm) &&
         between(v[2], kMinHeldDepth, kMaxHeldDepth) && between(v[3], -kMaxTiltDeg, kMaxTiltDeg) &&
         between(v[4], 0, kImageWidth - 1) && between(v[5], 0, kImageHeight - 1);
}

// "WIDTH,DEPTH,COLUMN,ROW,PATH": the plate's width and depth in mm, the pixel of its centre and
// the picture's file (the rest of the text, commas and all), which must be readable.
bool readPicture(const std::string& text, PictureSpec& picture) {
  // Cuts at the first four commas only, so the path may have its own: "600,1200,320,240,a,b.png"
  // leaves "a,b.png" as the file. Fewer than four commas is a refusal.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      return false;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  double v[4];
  for (int k = 0; k < 4; ++k) {
    if (!readNumber(fields[k], v[k])) {
      return false;
    }
  }
  picture = PictureSpec{text.substr(start), v[0], v[1],
                        cv::Point(static_cast<int>(v[2]), static_cast<int>(v[3]))};
  const auto between = [](double x, double low, double high) { return x >= low && x <= high; };
  // Opening the picture comes last in the chain, so it is tried only when the numbers are good.
  // This reader runs in the validator and again in readPlacedThings, so an accepted picture is
  // opened twice.
  return v[2] == std::floor(v[2]) && v[3] == std::floor(v[3]) &&
         between(v[0], kMinPlateMm, kMaxPlateMm) && between(v[1], kMinHeldDepth, kMaxHeldDepth) &&
         between(v[2], 0, kImageWidth - 1) && between(v[3], 0, kImageHeight - 1) &&
         !picturePoster(picture).picture.empty();
}

// A picture that cannot be read is refused here, while the line is parsed, with the same message
// as a bad number.
CLI::Validator pictureSpec() {
  return CLI::Validator(
      [](std::string& value) {
        PictureSpec picture;
        if (readPicture(value, picture)) {
          return std::string();
        }
        return "'" + value +
               "' no vale; se acepta ANCHO,PROFUNDIDAD,COLUMNA,FILA,FICHERO: el ancho de la "
               "placa en mm entre 20 y 2000 (su alto sigue las proporciones de la imagen), la "
               "profundidad en mm entre 500 y 2000, el pixel del centro (columna 0..639, fila "
               "0..479) y una imagen que OpenCV pueda leer (FICHERO), o el fotograma N de un "
               "video (FICHERO#N), seguidos o no de @X:Y:W:H para tomar solo esa parte";
      },
      "");
}

// Takes exactly two unsigned numbers, and decimals are fine: "1200,15.5" is a floor 1200 mm below
// the camera with a pitch of 15.5 degrees. floor is written before the limits are checked.
bool readFloor(const std::string& text, FloorSpec& floor) {
  const std::optional<std::vector<double>> v = readNumbers(text, 2, false);
  if (!v) {
    return false;
  }
  floor.heightMm = (*v)[0];
  floor.pitchDeg = (*v)[1];
  return between(floor.heightMm, 100, 3000) && between(floor.pitchDeg, 0, 60);
}

// Like plateSpec, it only tests the text; the MarkerSpec kept in Options comes from the second
// reading in readPlacedThings.
CLI::Validator markerSpec() {
  return CLI::Validator(
      [](std::string& value) {
        MarkerSpec marker;
        if (readMarker(value, marker)) {
          return std::string();
        }
        return "'" + value +
               "' no vale; se acepta DICCIONARIO,ID,LADO,PROFUNDIDAD,GIRO,COLUMNA,FILA: un "
               "diccionario como 4X4_50 o APRILTAG_36h11, un ID que tenga, el lado del cuadrado "
               "negro en mm entre 20 y 2000, la profundidad de su centro en mm entre 500 y 2000, "
               "el giro sobre el eje vertical en grados entre -60 y 60 y el pixel del centro en "
               "la imagen izquierda rectificada (columna 0..639, fila 0..479)";
      },
      "");
}

// Prints the reason and returns the usage status in one step, so that a check can be written as a
// single return. It always gives a set value, which stops readCommandLine.
std::optional<int> refuse(const std::string& line) {
  std::cout << line << std::endl;
  return kUsageStatus;
}

}  // namespace

namespace {

// What the command line gives before it becomes Options: the texts of the repeated things and
// the options whose presence decides what may go together.
struct GivenOptions {
  // Must stay a text that readBoardSize accepts, because it is read even when neither --board nor
  // --chessboard is given.
  std::string boardText = "9x6";
  // Kept apart from Options so that the depth reaches it only when --depth was typed; the 0 here
  // is never a chosen depth.
  double heldDepth = 0.0;
  std::vector<std::string> plateTexts, ballTexts, boxTexts, tiltedTexts, pictureTexts, markerTexts;
  std::string floorText;
  // These handles point to options owned by the CLI::App, so they are valid only while it lives.
  // They are null until the declare functions run, and given() dereferences them without a test.
  CLI::Option* frames = nullptr;
  CLI::Option* depth = nullptr;
  CLI::Option* hue = nullptr;
  CLI::Option* board = nullptr;
  CLI::Option* square = nullptr;
  CLI::Option* plates = nullptr;
  CLI::Option* balls = nullptr;
  CLI::Option* boxes = nullptr;
  CLI::Option* tilted = nullptr;
  CLI::Option* floor = nullptr;
  CLI::Option* sectors = nullptr;
  CLI::Option* slide = nullptr;
  CLI::Option* pictures = nullptr;
  CLI::Option* markers = nullptr;
  // Counts appearances on the command line, so it is meaningful only after the parse. It tells a
  // typed value from an equal default: "--board 9x6" counts as given although 9x6 is the default.
  static bool given(const CLI::Option* option) { return option->count() > 0; }
  // --plate is left out on purpose of this test: plates alone stay in options.plates, and only one
  // of these four options turns the scene into one of things.
  bool things() const { return given(balls) || given(boxes) || given(tilted) || given(floor); }
};

// The scene's own options and the chessboard's.
void declareSceneOptions(CLI::App& app, Options& options, GivenOptions& given) {
  // CLI11 keeps references to the bound variables and writes them during the parse, so options and
  // given must outlive it. capture_default_str copies the value held at this moment into the help,
  // so the defaults have to be set before this call.
  app.add_option("--out", options.outDir, "carpeta donde se escribe todo")
      ->type_name("CARPETA")
      ->capture_default_str();
  // The value goes straight into options, but the handle is kept as well, because the default
  // number differs with --chessboard and readCommandLine must know whether one was typed.
  given.frames =
      app.add_option("--frames", options.frames,
                     "pares de fotogramas (con --chessboard, vistas del tablero: 18 por defecto)")
          ->check(wholeNumberBetween(1, kMaxFrames))
          ->type_name("N")
          ->capture_default_str();
  given.depth =
      app.add_option("--depth", given.heldDepth,
                     "profundidad fija de la placa en mm; sin ella la placa va y viene entre 600 y "
                     "1900 mm")
          ->check(numberBetween(kMinHeldDepth, kMaxHeldDepth))
          ->type_name("MM");
  given.hue = app.add_option("--plate-hue", options.plateHue,
                             "tono de la placa (escala de OpenCV, 0..179; 0 da un rojo "
                             "cuyos tonos cruzan el 179/0)")
                  ->check(wholeNumberBetween(0, 179))
                  ->type_name("H")
                  ->capture_default_str();
  app.add_flag("--chessboard", options.chessboard,
               "vistas de un tablero de ajedrez para calibrar, en vez de la escena");
  given.board = app.add_option("--board", given.boardText,
                               "con --chessboard: esquinas interiores, columnas x filas")
                    ->check(boardSize())
                    ->type_name(kBoardPlaceholder)
                    ->capture_default_str();
  given.square = app.add_option("--square", options.board.squareMm,
                                "con --chessboard: lado de un cuadro del tablero en mm")
                     ->check(numberBetween(kMinSquareMm, kMaxSquareMm))
                     ->type_name("MM")
                     ->capture_default_str();
}

// The held plates and the other things of a scene: balls, boxes, tilted plates, a floor.
void declareThingOptions(CLI::App& app, Options& options, GivenOptions& given) {
  // Stored as texts, one per appearance. They are turned into specs after the parse, once the
  // combinations in sceneRefusal have been accepted.
  given.plates =
      app.add_option("--plate", given.plateTexts,
                     "una placa quieta de tono, ancho y alto (mm), profundidad (mm) y pixel de su "
                     "centro; se repite para varias; la escena tiene entonces solo esas placas")
          ->check(plateSpec())
          ->type_name("TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA");
  app.add_flag("--fisheye", options.fisheye,
               "camaras de gran angular (unos 120 grados) con el modelo de ojo de pez de OpenCV, "
               "para probar stereocalib --fisheye");
  given.balls =
      app.add_option(
             "--ball", given.ballTexts,
             "una bola quieta de tono, diametro (mm), profundidad de su centro (mm) y pixel "
             "de su centro; se repite")
          ->check(thingSpec(ThingSpec::Kind::kBall, "TONO,DIAMETRO,PROFUNDIDAD,COLUMNA,FILA"))
          ->type_name("TONO,DIAMETRO,PROFUNDIDAD,COLUMNA,FILA");
  given.boxes =
      app.add_option("--box", given.boxTexts,
                     "una caja quieta de tono, ancho y alto de su cara delantera (mm, tan honda "
                     "como ancha), profundidad de esa cara (mm) y pixel de su centro; se repite")
          ->check(thingSpec(ThingSpec::Kind::kBox, "TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA"))
          ->type_name("TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA");
  given.tilted =
      app.add_option("--tilted", given.tiltedTexts,
                     "una placa girada GRADOS (-60..60) sobre su eje vertical, el lado derecho "
                     "hacia atras; por lo demas como --plate; se repite")
          ->check(thingSpec(ThingSpec::Kind::kTilted,
                            "TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA,GRADOS"))
          ->type_name("TONO,ANCHO,ALTO,PROFUNDIDAD,COLUMNA,FILA,GRADOS");
  // The spec in this validator is a throwaway; gatherThings reads given.floorText again for the
  // one that is kept.
  given.floor =
      app.add_option("--floor", given.floorText,
                     "un suelo ALTURA mm (100..3000) por debajo de la camara izquierda, con las "
                     "camaras inclinadas GRADOS (0..60) hacia el")
          ->check(CLI::Validator(
              [](std::string& value) {
                FloorSpec spec;
                return readFloor(value, spec)
                           ? std::string()
                           : "'" + value +
                                 "' no vale; se acepta ALTURA,GRADOS: altura en mm "
                                 "entre 100 y 3000, inclinacion entre 0 y 60 grados";
              },
              ""))
          ->type_name("ALTURA,GRADOS");
  // The upper limit allows at most one strip per image column.
  given.sectors =
      app.add_option("--sectors", options.things.sectors,
                     "con cosas: truth_zones.csv da la profundidad mas cercana de N franjas "
                     "verticales (sector1..sectorN, como objectdepth --sectors)")
          ->check(wholeNumberBetween(1, kImageWidth))
          ->type_name("N");
  // A slide within one image width can still carry a plate out, depending on where it starts;
  // readPlacedThings checks that for each plate.
  given.slide =
      app.add_option("--plate-slide", options.plateSlide,
                     "con --plate: las placas se mueven de lado, su centro tantos pixeles de la "
                     "imagen izquierda rectificada a lo largo de la grabacion (negativo: a la "
                     "izquierda); track_truth.csv da donde esta cada una en cada fotograma")
          ->check(wholeNumberBetween(-kImageWidth, kImageWidth))
          ->type_name("PX");
}

// Posters and printed markers, for the finders that are not colour.
void declareFinderOptions(CLI::App& app, Options& options, GivenOptions& given) {
  // The check opens the picture file, so the outcome of the parse depends on the disk as well as
  // on the text.
  given.pictures =
      app.add_option("--poster", given.pictureTexts,
                     "una imagen (una foto de personas, una cara) impresa en una placa quieta de "
                     "frente: ancho (mm), profundidad (mm), pixel de su centro y fichero "
                     "(FICHERO, FICHERO#N para el fotograma N de un video, y @X:Y:W:H al final "
                     "para una parte); se repite; se puede juntar con --marker")
          ->check(pictureSpec())
          ->type_name("ANCHO,PROFUNDIDAD,COLUMNA,FILA,FICHERO");
  given.markers =
      app.add_option("--marker", given.markerTexts,
                     "un marcador impreso (ArUco o AprilTag) con margen blanco sobre una placa "
                     "quieta: diccionario, ID, lado (mm), profundidad (mm), giro sobre el eje "
                     "vertical (grados; positivo aleja su borde derecho) y pixel de su centro; se "
                     "repite para varios; la escena tiene entonces solo esos marcadores")
          ->check(markerSpec())
          ->type_name("DICCIONARIO,ID,LADO,PROFUNDIDAD,GIRO,COLUMNA,FILA");
  app.add_flag("--force", options.force,
               "escribe tambien en una carpeta con ficheros que no hizo scenegen (puede borrar "
               "grabaciones rec/left_NNNN.png y rec/right_NNNN.png que haya en ella)");
}

// The folder and the options that do not go with the chessboard or with each other, before any
// thing is read; the status after the refusal's line.
std::optional<int> sceneRefusal(const Options& options, const GivenOptions& given) {
  // Checks run in order and the first problem found is the only one reported. Nothing is added to
  // options here.
  const auto is = GivenOptions::given;
  if (options.outDir.empty()) {
    return refuse("ERROR en --out: '' no vale; se acepta el nombre de una carpeta");
  }
  if (const auto problem = folderArgumentProblem(options.outDir)) {
    return refuse("ERROR en --out: " + options.outDir + " " + *problem +
                  "; se acepta una carpeta nueva o vacia");
  }
  // Presence is tested, not value, so an option typed with its default is refused just the same.
  if (options.chessboard && is(given.depth)) {
    return refuse("ERROR en la opcion --depth: no se usa con --chessboard; se acepta sin ella");
  }
  if (options.chessboard && is(given.hue)) {
    return refuse("ERROR en la opcion --plate-hue: no se usa con --chessboard; se acepta sin ella");
  }
  if (!options.chessboard && is(given.board)) {
    return refuse("ERROR en la opcion --board: solo se usa con --chessboard");
  }
  if (!options.chessboard && is(given.square)) {
    return refuse("ERROR en la opcion --square: solo se usa con --chessboard");
  }
  if (is(given.plates) && (options.chessboard || is(given.depth) || is(given.hue))) {
    return refuse(
        "ERROR en la opcion --plate: no se usa con --chessboard, --depth ni --plate-hue; cada "
        "placa lleva su tono y su profundidad");
  }
  // The choices that already fix what the scene shows. Posters and markers go with none of them
  // but may go with each other, which is why no check sets one against the other.
  const bool single = options.chessboard || is(given.depth) || is(given.hue) || is(given.plates);
  if (is(given.pictures) && single) {
    return refuse(
        "ERROR en la opcion --poster: no se usa con --chessboard, --depth, --plate-hue ni "
        "--plate; cada placa lleva su profundidad");
  }
  if (is(given.markers) && single) {
    return refuse(
        "ERROR en la opcion --marker: no se usa con --chessboard, --depth, --plate-hue ni "
        "--plate; cada marcador lleva su profundidad");
  }
  return std::nullopt;
}

// The posters, markers and plates read from their texts; a plate that --plate-slide would take
// out of the image is refused.
std::optional<int> readPlacedThings(Options& options, const GivenOptions& given) {
  // The readers' answers are not looked at because the validators have already accepted these same
  // texts. Each group keeps its order on the command line.
  for (const std::string& text : given.pictureTexts) {
    PictureSpec picture;
    readPicture(text, picture);
    options.posters.push_back(picture);
  }
  for (const std::string& text : given.markerTexts) {
    MarkerSpec marker;
    readMarker(text, marker);
    options.markers.push_back(marker);
  }
  for (const std::string& text : given.plateTexts) {
    PlateSpec plate;
    readPlate(text, plate);
    options.plates.push_back(plate);
    // Only the centre's final column is checked, not the plate's edges. A plate centred on column
    // 600 with a slide of 50 would end on 650 and is refused; a slide of 39 ends on 639 and
    // passes.
    const int end = plate.centrePixel.x + options.plateSlide;
    if (end < 0 || end >= kImageWidth) {
      return refuse("ERROR en la opcion --plate-slide: la placa de " + text +
                    " acabaria en la columna " + std::to_string(end) +
                    ", fuera de la imagen; se acepta un desplazamiento que la deje en 0..639");
    }
  }
  return std::nullopt;
}

// The options that go only with a scene of things, or not with one.
std::optional<int> thingsRefusal(const Options& options, const GivenOptions& given) {
  // Runs after readPlacedThings, so a plate that slides out of the image is reported before the
  // conflicts below.
  const auto is = GivenOptions::given;
  if (is(given.slide) && !is(given.plates)) {
    return refuse("ERROR en la opcion --plate-slide: solo se usa con --plate");
  }
  const bool things = given.things();
  if (things && (options.chessboard || is(given.depth) || is(given.hue))) {
    return refuse(
        "ERROR en las opciones --ball, --box, --tilted y --floor: no se usan con --chessboard, "
        "--depth ni --plate-hue; cada cosa lleva su tono y su profundidad");
  }
  // Posters and markers have lists of their own in options and gatherThings does not bring them
  // in, so they cannot share a scene with things.
  if (things && (is(given.markers) || is(given.pictures))) {
    return refuse(
        "ERROR en las opciones --marker y --poster: no se usan con --ball, --box, --tilted ni "
        "--floor; se acepta una escena de marcadores y carteles o una de cosas");
  }
  // Plates alone are not enough for --sectors, since things() does not count them.
  if (is(given.sectors) && !things) {
    return refuse(
        "ERROR en la opcion --sectors: solo se usa con --ball, --box, --tilted o "
        "--floor");
  }
  return std::nullopt;
}

// A scene of things: the plates join the balls, boxes and tilted plates, with the floor.
void gatherThings(Options& options, const GivenOptions& given) {
  // Moves the plates already read into the common list, upright with a turn of 0. It relies on
  // readPlacedThings having filled options.plates, and the values follow the field order of
  // ThingSpec.
  for (const PlateSpec& plate : options.plates) {
    options.things.things.push_back({ThingSpec::Kind::kPlate, plate.hue, plate.widthMm,
                                     plate.heightMm, plate.depthMm, plate.centrePixel, 0.0});
  }
  // Emptied so that each plate is held once, as a thing.
  options.plates.clear();
  // The list ends up as plates, then tilted plates, balls and boxes, whatever the order of the
  // options typed; order is kept only within a kind. With "--box ... --ball ..." the ball still
  // comes first.
  const std::pair<const std::vector<std::string>*, ThingSpec::Kind> kinds[] = {
      {&given.tiltedTexts, ThingSpec::Kind::kTilted},
      {&given.ballTexts, ThingSpec::Kind::kBall},
      {&given.boxTexts, ThingSpec::Kind::kBox}};
  for (const auto& [texts, kind] : kinds) {
    for (const std::string& text : *texts) {
      ThingSpec thing;
      readThing(text, kind, thing);
      options.things.things.push_back(thing);
    }
  }
  // Without --floor, options.things.floor is left untouched. A floor alone is enough to get here,
  // with the list of things empty.
  if (GivenOptions::given(given.floor)) {
    FloorSpec spec;
    readFloor(given.floorText, spec);
    options.things.floor = spec;
  }
}

}  // namespace

// An empty result means options is complete and the program can go on; otherwise the value is the
// exit status. On a refusal options may be partly filled and should not be used.
std::optional<int> readCommandLine(const std::vector<std::string>& args, Options& options) {
  CLI::App app{kDescription, "scenegen"};
  describeCommandLine(app, kFooter);
  // The parse writes into this object through references and its handles point into app, so both
  // stay local to this call and are used up before it returns.
  GivenOptions given;
  declareSceneOptions(app, options, given);
  declareThingOptions(app, options, given);
  declareFinderOptions(app, options, given);
  // The first entry stands for the program's name, which CLI11 does not read as an argument. The
  // rest point into the strings of args, which must stay unchanged during the parse.
  std::vector<const char*> argv{"scenegen"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  if (const auto status = parseCommandLine(app, static_cast<int>(argv.size()), argv.data())) {
    return status;
  }
  // Dereferenced without a test: the text is either the default or one that passed the check of
  // --board.
  const cv::Size corners = *readBoardSize(given.boardText);
  options.board.cols = corners.width;
  options.board.rows = corners.height;
  // The order matters: conflicts are refused before specs are read, and gatherThings needs the
  // plates that readPlacedThings stores.
  if (const auto status = sceneRefusal(options, given)) {
    return status;
  }
  if (const auto status = readPlacedThings(options, given)) {
    return status;
  }
  if (const auto status = thingsRefusal(options, given)) {
    return status;
  }
  if (given.things()) {
    gatherThings(options, given);
  }
  // Without --depth, options.heldDepth stays as it came in, which leaves the plate to go back and
  // forth.
  if (GivenOptions::given(given.depth)) {
    options.heldDepth = given.heldDepth;
  }
  // Only the default changes with --chessboard: a typed --frames 12 still gives 12 views.
  if (options.chessboard && !GivenOptions::given(given.frames)) {
    options.frames = kDefaultChessboardViews;
  }
  return std::nullopt;
}

}  // namespace stereo
