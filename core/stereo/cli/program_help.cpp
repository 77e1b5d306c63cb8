/*
 * Builds the usage text: Spanish labels for CLI11, the shared blocks on cameras and exit statuses,
 * and the wrapping of long lines. CLI11 asks the formatter for the help, which lays it out as
 * usual and passes the finished text to wrapHelp. That splits it at newlines and gives each line
 * to wrapLine, which appends the pieces to one output string.
 */
#include "stereo/cli/program_help.hpp"

#include <algorithm>

namespace stereo {

namespace {

// Continuations narrower than a third of the width go under the indent instead of the
// description column, and under no indent when even that leaves less.
constexpr std::size_t kNarrowestShare = 3;

// The column of the first text after a run of two or more spaces past the indent; 0 when none.
std::size_t descriptionColumn(const std::string& line, std::size_t indent, std::size_t width) {
  // The search starts at the indent so that leading spaces are not taken for the gap. In "  0
  // Esc" the indent is 2, the gap starts at 3 and the result is 7. A real column is past the gap,
  // so 0 is free to mean none.
  const std::size_t gap = line.find("  ", indent);
  if (gap == std::string::npos || gap >= width) {
    return 0;
  }
  const std::size_t text = line.find_first_not_of(' ', gap);
  return text == std::string::npos || text >= width ? 0 : text;
}

// Appends the line to out in pieces, each ended by a newline, with the continuations set under the
// hanging column.
void wrapLine(const std::string& line, std::size_t width, std::string& out) {
  if (line.size() <= width) {
    out += line + "\n";
    return;
  }
  // For a line of spaces alone find_first_not_of gives npos, and min turns it into the line's
  // length. The loop then finds no place to break and the line goes out whole.
  const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
  std::size_t hanging = descriptionColumn(line, indent, width);
  const std::size_t narrowest = width / kNarrowestShare;
  // At width 100 the least room is 33 columns: a description at 34 leaves 66 and is used, one at
  // 70 leaves 30 and the indent is tried instead.
  if (hanging == 0 || hanging >= width || width - hanging < narrowest) {
    hanging = indent >= width || width - indent < narrowest ? 0 : indent;
  }
  const std::string margin(hanging, ' ');
  std::string rest = line;
  std::size_t firstWord = indent;  // no break before the first word of a piece
  while (rest.size() > width) {
    // The search includes position width itself, since a space there still leaves a piece of
    // exactly width characters.
    std::size_t cut = rest.rfind(' ', width);
    // A space before the first word belongs to the margin. Cutting there would rebuild the same
    // rest each time and the loop would not end, so the next space after the long word is taken.
    if (cut == std::string::npos || cut <= firstWord) {
      // A word longer than the room: it stays whole.
      cut = rest.find(' ', std::max(width, firstWord));
      if (cut == std::string::npos) {
        break;
      }
    }
    std::size_t end = cut;
    // Drops the spaces before the cut, so a run of several leaves none at the end of the piece.
    while (end > 0 && rest[end - 1] == ' ') {
      --end;
    }
    out += rest.substr(0, end) + "\n";
    const std::size_t next = rest.find_first_not_of(' ', cut);
    // Only spaces were left after the cut, and the piece already written ends the line.
    if (next == std::string::npos) {
      return;
    }
    rest = margin + rest.substr(next);
    firstWord = hanging;
  }
  out += rest + "\n";
}

// CLI11's layout, then wrapped.
class WrappingFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    // The base class is named explicitly, as a plain call would come back to this override.
    return wrapHelp(CLI::Formatter::make_help(app, name, mode));
  }
};

}  // namespace

void applyHelpLayout(CLI::App& app) {
  // Labels are looked up by their exact key, so OPTIONS and Options each need an entry.
  const auto formatter = std::make_shared<WrappingFormatter>();
  formatter->label("Usage", "Uso");
  formatter->label("OPTIONS", "OPCIONES");
  formatter->label("Options", "Opciones");
  formatter->label("Positionals", "Argumentos");
  formatter->label("REQUIRED", "(obligatoria)");
  formatter->label("TEXT", "TEXTO");
  formatter->label("INT", "N");
  formatter->label("FLOAT", "X");
  formatter->label("Excludes", "Excluye");
  formatter->label("Needs", "Necesita");
  // A first column of 34 leaves 66 of the 100 columns, enough for wrapLine to hang continuations
  // under the description.
  formatter->column_width(34);
  app.formatter(formatter);
}

std::string wrapHelp(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      wrapLine(text.substr(start), width, out);
      // wrapLine ends its output with a newline even here: "a\nb" would become "a\nb\n" without
      // this.
      out.pop_back();  // the text had no final line end
      return out;
    }
    wrapLine(text.substr(start, end - start), width, out);
    start = end + 1;
  }
  return out;
}

// The device numbers go into the text as they are: with left 0 the example reads
// STEREO_CAMERA_0=rec/left_%04d.png, its percent sign being plain text.
std::string camerasHelp(int leftDevice, int rightDevice) {
  const std::string left = std::to_string(leftDevice);
  const std::string right = std::to_string(rightDevice);
  return "Camaras: la izquierda es el dispositivo " + left + " y la derecha el dispositivo " +
         right +
         "\n"
         "(montada del reves: su imagen se gira 180 grados).\n"
         "  STEREO_CAMERA_N=RUTA   usa la grabacion RUTA en lugar del dispositivo N: un video o\n"
         "                         una secuencia de imagenes (STEREO_CAMERA_" +
         left +
         "=rec/left_%04d.png)\n"
         "  STEREO_CAMERA_SBS=RUTA usa una grabacion lado a lado (1280x480: izquierda | derecha)\n"
         "                         en lugar de las dos camaras\n"
         "  STEREO_CAMERA_LOOP=1   al final de una grabacion vuelve a su primera imagen (sin "
         "ella,\n"
         "                         el final de la grabacion es \"Error en camaras\")\n"
         "  ../Data/Camaras.yml    si existe: que dispositivos (o uno lado a lado) y en que modo\n"
         "                         (formato, tamano, fps, exposicion...); ver docs/cameras.md\n";
}

// The numbers are written out by hand in both texts, so a change in ExitStatus has to be repeated
// here.
std::string exitStatusHelp(bool snapshots) {
  if (snapshots) {
    return "Estados de salida:\n"
           "  0    Esc, el final de los 60 segundos, o camaras que dejan de dar imagen\n"
           "       (\"Error en camaras\", el final de una grabacion)\n"
           "  1    sin pantalla para sus ventanas, una camara que no dio ninguna imagen\n"
           "       (\"Error en camaras\" y una linea que la nombra), Entrada.png o\n"
           "       Resultado.png no se pudo escribir, o un fallo inesperado\n"
           "  255  un fichero de ../Data que falta o no se puede usar (el mensaje lo nombra)\n";
  }
  return "Estados de salida:\n"
         "  0    Esc, o camaras que dejan de dar imagen (\"Error en camaras\", el final de una\n"
         "       grabacion)\n"
         "  1    sin pantalla para las ventanas, una camara que no dio ninguna imagen (\"Error\n"
         "       en camaras\" y una linea que la nombra), o un fallo inesperado\n"
         "  255  un fichero de ../Data que falta o no se puede usar (el mensaje lo nombra)\n";
}

}  // namespace stereo
