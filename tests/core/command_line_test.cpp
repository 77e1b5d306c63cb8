/*
 * Checks the shared argument parsing and the display check by comparing status, values and printed
 * text with exact expectations. parse() declares a small CLI11 app, passes it through
 * parseCommandLine and packs the status, the captured text and the bound values into one Outcome.
 * A status holds the number to exit with, and an empty one means the program goes on. The display
 * test works on environment variables instead: it sets two of them for a case, calls checkDisplay
 * and compares its answer and its message.
 */
#include "command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_check.hpp"
#include "scratch.hpp"

namespace {

// A small tool's command line: one required number, one whole number with a default, a name and
// a flag, as the programs declare theirs.
struct Parsed {
  double square = 0;
  int frames = 100;
  std::string out = "salida.yml";
  bool noWindow = false;
};

struct Outcome {
  std::optional<int> status;
  std::string printed;
  Parsed values;
};

// The options write through references into outcome.values, so outcome is declared before app and
// outlives it. The arguments {"--frames", "7"} reach the parser as argc 3 with "prueba" in front.
Outcome parse(const std::vector<std::string>& args) {
  Outcome outcome;
  CLI::App app{"Herramienta de prueba", "prueba"};
  describeCommandLine(app, "Lee ../Data/Calibracion.yml");
  // The initial 0 of square lies outside the accepted 0.1 to 1000, so an accepted command line has
  // replaced it.
  app.add_option("--square", outcome.values.square, "lado del cuadro en mm")
      ->required()
      ->check(numberBetween(0.1, 1000));
  // capture_default_str() stores the value the variable holds at this call, here 100, which the
  // help test later looks for as "=100".
  app.add_option("--frames", outcome.values.frames, "turnos")
      ->check(wholeNumberBetween(1, 1000))
      ->capture_default_str();
  app.add_option("--out", outcome.values.out, "fichero de salida")->capture_default_str();
  app.add_flag("--no-window", outcome.values.noWindow, "sin ventana");
  // The first entry takes the place of the program name. The other pointers borrow from the
  // strings in args, which must stay unchanged until the parse is over.
  std::vector<const char*> argv = {"prueba"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  // The capture encloses just the parse, so GoogleTest's own output stays out of the compared
  // text.
  testing::internal::CaptureStdout();
  outcome.status = parseCommandLine(app, static_cast<int>(argv.size()), argv.data());
  outcome.printed = testing::internal::GetCapturedStdout();
  return outcome;
}

struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  std::string line;  // exactly what is printed, without the line end
};

TEST(CommandLine, RefusesWithOneSpanishLineNamingTheArgument) {
  // Later cases pass a good --square first, since a missing required option would otherwise be
  // what gets reported. The value 4294967300 is 2^32 + 4: cut to 32 bits it would become 4 and
  // pass the range, so the check has to see the number before any narrowing.
  const std::vector<RefusalCase> cases = {
      {"required option missing",
       {"--frames", "5"},
       "ERROR: falta --square (lado del cuadro en mm)"},
      {"value too small",
       {"--square", "1e-300"},
       "ERROR en --square: '1e-300' no vale; se acepta un numero entre 0.1 y 1000"},
      {"not a number",
       {"--square", "abc"},
       "ERROR en --square: 'abc' no vale; se acepta un numero entre 0.1 y 1000"},
      {"not finite",
       {"--square", "inf"},
       "ERROR en --square: 'inf' no vale; se acepta un numero entre 0.1 y 1000"},
      {"whole number with a fraction",
       {"--square", "25", "--frames", "2.5"},
       "ERROR en --frames: '2.5' no vale; se acepta un entero entre 1 y 1000"},
      {"whole number too large for an int",
       {"--square", "25", "--frames", "4294967300"},
       "ERROR en --frames: '4294967300' no vale; se acepta un entero entre 1 y 1000"},
      {"value missing", {"--square", "25", "--out"}, "ERROR: falta el valor de --out; vea --help"},
      {"unknown option",
       {"--square", "25", "--bogus"},
       "ERROR: no se reconoce '--bogus'; las opciones que se aceptan estan en --help"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = parse(c.args);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(*outcome.status, kUsageStatus);
    EXPECT_EQ(outcome.printed, c.line + "\n");
  }
}

TEST(CommandLine, HelpPrintsTheUsageWithDefaultsAndEndsWithZero) {
  for (const std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // --help wins over a missing required option: a user asks for help before knowing them.
    const Outcome outcome = parse({flag});
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(*outcome.status, 0);
    EXPECT_NE(outcome.printed.find("Uso: prueba"), std::string::npos) << outcome.printed;
    // These defaults come from the initial values in Parsed, so changing one there means changing
    // the text sought here.
    EXPECT_NE(outcome.printed.find("=100"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("=salida.yml"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("Lee ../Data/Calibracion.yml"), std::string::npos);
  }
}

TEST(CommandLine, UsableArgumentsGoOnWithTheirValues) {
  const Outcome outcome =
      parse({"--square", "24.5", "--frames", "7", "--out", "a.yml", "--no-window"});
  // The printed text is shown on failure because it holds the reason for a refusal.
  EXPECT_FALSE(outcome.status.has_value()) << outcome.printed;
  EXPECT_EQ(outcome.printed, "");
  EXPECT_DOUBLE_EQ(outcome.values.square, 24.5);
  EXPECT_EQ(outcome.values.frames, 7);
  EXPECT_EQ(outcome.values.out, "a.yml");
  EXPECT_TRUE(outcome.values.noWindow);
}

// An empty optional stands for an unset variable, which is a different input from a variable set
// to "". Both must lead to the same message for DISPLAY.
struct DisplayCase {
  std::string name;
  std::optional<std::string> display;
  std::optional<std::string> platform;
  bool usable;
  std::string line;
};

TEST(DisplayCheck, SaysWhyThereIsNoDisplayInsteadOfLettingQtAbort) {
  const std::vector<DisplayCase> cases = {
      {"DISPLAY unset", std::nullopt, std::nullopt, false,
       "ERROR: prueba necesita una pantalla para sus ventanas y la variable DISPLAY no esta "
       "definida; use --no-window\n"},
      {"DISPLAY empty", "", std::nullopt, false,
       "ERROR: prueba necesita una pantalla para sus ventanas y la variable DISPLAY no esta "
       "definida; use --no-window\n"},
      {"no server behind DISPLAY", ":987", std::nullopt, false,
       "ERROR: prueba necesita una pantalla para sus ventanas y la pantalla DISPLAY=:987 no "
       "responde; use --no-window\n"},
      {"malformed DISPLAY", "nada", std::nullopt, false,
       "ERROR: prueba necesita una pantalla para sus ventanas y la pantalla DISPLAY=nada no "
       "responde; use --no-window\n"},
      {"Qt told to draw off screen", std::nullopt, "offscreen", true, ""},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both guards have to be alive while checkDisplay runs. They are built again in each
    // iteration, so a case does not depend on the variables of the one before.
    const ScopedEnv display("DISPLAY", c.display);
    const ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    testing::internal::CaptureStdout();
    const bool usable = checkDisplay("prueba", "use --no-window");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(usable, c.usable);
  }
}

}  // namespace
