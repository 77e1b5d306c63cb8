// The usage layout: lines of at most the width, broken at spaces, continuations under the
// description column of option rows and key rows, nothing changed in lines that fit.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "stereo/cli/command_line.hpp"
#include "stereo/cli/program_help.hpp"

namespace stereo {

namespace {

struct WrapCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::string wrapped;
};

TEST(WrapHelp, BreaksLongLinesAtSpacesUnderTheirDescriptionColumn) {
  const WrapCase cases[] = {
      {"short lines are kept byte for byte", "Uso: x [OPCIONES]\n  -h  ayuda   \n", 20,
       "Uso: x [OPCIONES]\n  -h  ayuda   \n"},
      {"a line of exactly the width is kept", "aaaa bbbb\n", 9, "aaaa bbbb\n"},
      {"a paragraph continues at its indent", "  uno dos tres cuatro\n", 12,
       "  uno dos\n  tres\n  cuatro\n"},
      {"an option row continues under its description",
       "  --out F   fichero que se escribe al final\n", 30,
       "  --out F   fichero que se\n            escribe al final\n"},
      {"a key row continues under its meaning", "  Esc  termina y guarda todo\n", 20,
       "  Esc  termina y\n       guarda todo\n"},
      {"a word longer than the room stays whole", "  ../una/ruta/muy/larga/de/verdad y mas\n", 12,
       "  ../una/ruta/muy/larga/de/verdad\n  y mas\n"},
      {"an indent wider than the width ends", std::string(12, ' ') + "uno dos\n", 10,
       std::string(12, ' ') + "uno\ndos\n"},
      {"a text without a final line end keeps none", "uno dos tres", 7, "uno dos\ntres"},
      {"spaces at the break are dropped", "uno dos    tres\n", 8, "uno dos\ntres\n"},
      {"continuations under the column keep breaking", "uno    dos tres cuatro\n", 12,
       "uno    dos\n       tres\n       cuatro\n"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapHelp(c.text, c.width), c.wrapped);
  }
}

// The words of a text, each followed by one space: what wrapping must not change.
std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  std::string all;
  while (in >> word) {
    all += word + " ";
  }
  return all;
}

// Every line of a real usage fits in the width; a long description, option and footer keep every
// word, in order.
TEST(WrapHelp, TheUsageOfAnAppFitsAndKeepsEveryWord) {
  const std::string description =
      std::string(50, 'd') + " " + std::string(40, 'e') + " " + std::string(30, 'f');
  CLI::App app{description, "prueba"};
  std::string footer;
  for (int i = 0; i < 40; ++i) {
    footer += "palabra" + std::to_string(i) + " ";
  }
  describeCommandLine(app, footer + "\n");
  std::string out;
  const std::string optionText = std::string(60, 'x') + " " + std::string(59, 'y');
  app.add_option("--out", out, optionText)->required();
  const std::string usage = app.help();

  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), kHelpWidth) << line;
  }
  EXPECT_NE(usage.find("--out TEXTO (obligatoria)"), std::string::npos) << usage;
  for (const std::string& text : {description, optionText, footer}) {
    EXPECT_NE(words(usage).find(words(text)), std::string::npos) << text << " in:\n" << usage;
  }
}

}  // namespace

}  // namespace stereo
