/*
 * Binds colorpick's command line to a PickOptions and supplies the text that follows the options
 * in the help. The rectangle goes through parseRectangle twice: the check attached to --rect
 * refuses malformed text while the line is being parsed, and pickFromImage later parses the stored
 * text again and dereferences the result untested. Both must therefore keep accepting exactly the
 * same texts. Whether --image and --rect come together, and whether the rectangle fits the image,
 * is decided in main.cpp, because one option's text alone cannot tell.
 */
#include "colorpick/options.hpp"

#include <cstdlib>
#include <vector>

#include "stereo/cli/command_line.hpp"

namespace stereo {

namespace {

const char* const kRectangleAccepted =
    "X,Y,ANCHO,ALTO en pixeles: enteros, X e Y desde 0, ANCHO y ALTO desde 1";

// A whole number of at most 5 digits (no sign, no spaces): images are far smaller.
std::optional<int> parseWhole(const std::string& text) {
  // Five digits cap the value at 99999, so atoi cannot overflow and X plus ANCHO stays below
  // 200000, well inside an int. Refusing empty text is what makes a doubled comma fail, as in
  // "1,,2,3".
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::atoi(text.c_str());
}

// CLI11 takes an empty result as acceptance and any other text as the error to report. The value
// arrives by reference but is left untouched, so options.rectangle keeps what the user typed and
// main.cpp can quote it.
CLI::Validator rectangleForm() {
  return CLI::Validator(
      [](std::string& value) {
        if (parseRectangle(value)) {
          return std::string();
        }
        return "'" + value + "' no vale; se acepta " + kRectangleAccepted;
      },
      "");
}

}  // namespace

// Cuts the text at its commas and gives up at the first piece that is not a whole number. For
// "10,20,30,40" start moves through 0, 3, 6 and 9.
std::optional<cv::Rect> parseRectangle(const std::string& text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // For the last piece comma is npos and the count becomes huge; substr stops at the end of the
    // text. After a trailing comma start equals the text's size, which substr still allows, and
    // the empty piece is refused.
    const auto number = parseWhole(text.substr(start, comma - start));
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  // The count is tested first because the other tests index the vector. X and Y need no lower
  // bound here, since parseWhole admits no sign.
  if (numbers.size() != 4 || numbers[2] < 1 || numbers[3] < 1) {
    return std::nullopt;
  }
  return cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// CLI11 keeps references to the fields, so options must outlive the parsing of app.
void declareOptions(CLI::App& app, PickOptions& options) {
  // --image and --rect go together; main says so in Spanish (CLI11's own refusal is English).
  app.add_option("--image", options.image,
                 "sin ventanas, con --rect: toma los limites de una imagen fija, vista como "
                 "imagen izquierda rectificada")
      ->type_name("FICHERO");
  app.add_option("--rect", options.rectangle,
                 "sin ventanas, con --image: la region de la imagen que cae sobre el objeto")
      ->check(rectangleForm())
      ->type_name("X,Y,ANCHO,ALTO");
  // The default shown in the help is read from options.out during this call, so it must already
  // hold its initial value.
  app.add_option("--out", options.out, "el fichero de limites que se lee al empezar y se escribe")
      ->type_name("FICHERO")
      ->capture_default_str();
  app.add_flag("--force", options.force,
               "sin ventanas: escribe tambien limites que cubren mas del 5 % del fondo (la "
               "imagen fuera del rectangulo y del objeto sobre el que cae)");
}

// Slider ranges, keys and exit statuses are repeated here by hand: a change to slidersFor, the key
// constants or the statuses needs the same change in this text.
std::string usageFooter() {
  return "Con ventanas (sin --image) usa las camaras: dispositivo 0 la izquierda, 1 la derecha\n"
         "(montada del reves); STEREO_CAMERA_0 y STEREO_CAMERA_1 nombran grabaciones que las\n"
         "sustituyen. Lee ../Data/Calibracion.yml y rectifica como los programas.\n"
         "  \"Color\"      la imagen izquierda rectificada, con los pixeles que pasan los limites\n"
         "               tenidos de verde\n"
         "  \"Limites\"    seis barras con los limites en uso (H 0..180, S y V 0..255; o B, G y R\n"
         "               0..255 en modo BGR), para retocarlos a mano\n"
         "  \"MascaraIzq\", \"MascaraDcha\"  las mascaras limpias de las dos camaras, como las\n"
         "               calculan los programas; la barra de estado da la parte de la imagen\n"
         "               que cubren\n"
         "Raton: arrastrar con el boton izquierdo en \"Color\" un rectangulo sobre el objeto; los\n"
         "limites salen de sus pixeles (percentiles 2 a 98 de cada canal, ensanchados un cuarto\n"
         "de ese intervalo para el sombreado) y las barras los siguen.\n"
         "Teclas: s guarda los limites; Espacio detiene y reanuda la imagen en vivo;\n"
         "Esc termina (avisa si quedan cambios sin guardar).\n"
         "La barra de estado da la parte del rectangulo que cubren los limites y la del fondo:\n"
         "la imagen fuera del rectangulo y de las regiones de la mascara que lo tocan, si su\n"
         "borde es un cambio de color neto (el resto del objeto no cuenta como fondo); si cubren\n"
         "mas del 5 % del fondo avisa, y s pide otra s para guardarlos de todos modos.\n"
         "Si los tonos del objeto cruzan el rojo (0/180) se guardan dos rangos de H: lH..hH, la\n"
         "mitad con mas pixeles del objeto (la unica que leen clickdepth y maskdepth), y\n"
         "lH2..hH2 (que leen tambien objectdepth y colorpick).\n"
         "Un objeto sin color (blanco, gris o negro) deja el tono abierto (H 0..179) y se\n"
         "limita solo por la saturacion y el brillo.\n"
         "Sin ventanas (--image y --rect) escribe los limites sin abrir ninguna ventana ni\n"
         "necesitar pantalla; si cubren mas del 5 % del fondo solo los escribe con --force.\n"
         "Ficheros: lee el de --out si existe (limites de partida, con ventanas) y lo escribe de\n"
         "una vez, con los doce limites que leen los programas (y hH2, lH2 si hay un segundo\n"
         "rango de H); un fallo deja el anterior como estaba.\n"
         "Estado de salida: 0 hecho; 1 sin pantalla para las ventanas, o fallo inesperado;\n"
         "2 linea de ordenes que no vale (tambien un rectangulo vacio o fuera de la imagen);\n"
         "3 imagen, calibracion, fichero de limites o camaras que no se pueden usar;\n"
         "4 no se pudo escribir el fichero de limites; 6 sin ventanas, limites que cubren\n"
         "tambien el fondo y sin --force (no se ha escrito nada).";
}

}  // namespace stereo
