/*
 * Feeds argument lists to a small CLI11 command line and checks the exact text printed, the exit
 * status and the values read. The shared helper builds a fresh app for each list, runs it with
 * standard output captured and returns the three results together, so no state passes from one
 * case to the next. Board sizes, rates that may be zero and the display check are tested by
 * calling their functions directly. The tests walk tables of cases, with a trace naming the case
 * that failed.
 */
#include "stereo/cli/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/ui/display_check.hpp"

namespace stereo {

namespace {

// A small tool's command line: one required number, one whole number with a default, a name and
// a flag, as the programs declare theirs.
struct Parsed {
  double square = 0;
  // The help test searches for this default as "=100" and for the next one as "=salida.yml", so
  // changing either here means changing that test too.
  int frames = 100;
  std::string out = "salida.yml";
  bool noWindow = false;
};

struct Outcome {
  // Empty when the program should go on with the values; otherwise the status it should end with,
  // 0 after help and kUsageStatus after a refusal.
  std::optional<int> status;
  std::string printed;
  Parsed values;
};

// The options hold references into outcome.values, so outcome is declared before the app and
// outlives it. Parsing writes straight into those fields, and an option that is not given leaves
// its default in place.
Outcome parse(const std::vector<std::string>& args) {
  Outcome outcome;
  CLI::App app{"Herramienta de prueba", "prueba"};
  describeCommandLine(app, "Lee ../Data/Calibracion.yml");
  app.add_option("--square", outcome.values.square, "lado del cuadro en mm")
      ->required()
      ->check(numberBetween(0.1, 1000));
  // The default is turned into help text at the moment capture_default_str is called, so this has
  // to happen while the field still holds 100, before parsing.
  app.add_option("--frames", outcome.values.frames, "turnos")
      ->check(wholeNumberBetween(1, 1000))
      ->capture_default_str();
  app.add_option("--out", outcome.values.out, "fichero de salida")->capture_default_str();
  app.add_flag("--no-window", outcome.values.noWindow, "sin ventana");
  // The first entry is the program name, as in a real argv; the arguments under test start at the
  // second.
  std::vector<const char*> argv = {"prueba"};
  // Iterating by reference matters: the pointers stored lead into the caller's strings, which live
  // through the call, while a copy made per iteration would leave them dangling.
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  // GoogleTest allows one capture of standard output at a time. It is closed before returning, so
  // a failure message from the calling test is not swallowed.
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
  // Several texts would pass the range check if read loosely. 4294967300 is 2^32 + 4 and would
  // become 4 if cut to 32 bits; 010 read as octal is 8, and 0x19 is 25. An unknown option is
  // reported ahead of a missing required one, as the '--sqare' case shows, and also ahead of a
  // stray word that comes before it.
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
      {"unknown option with a value, named alone",
       {"--square", "25", "--bogus", "3"},
       "ERROR: no se reconoce '--bogus'; las opciones que se aceptan estan en --help"},
      {"unknown option while a required one is missing",
       {"--sqare", "25"},
       "ERROR: no se reconoce '--sqare'; las opciones que se aceptan estan en --help"},
      {"unknown option among stray words",
       {"--square", "25", "sobra", "--fps", "3"},
       "ERROR: no se reconoce '--fps'; las opciones que se aceptan estan en --help"},
      {"stray word",
       {"--square", "25", "sobra"},
       "ERROR: no se reconoce 'sobra'; las opciones que se aceptan estan en --help"},
      {"option given twice",
       {"--square", "25", "--out", "a.yml", "--out", "b.yml"},
       "ERROR: --out se da 2 veces; se acepta una sola vez"},
      {"required number given twice",
       {"--square", "25", "--square", "30"},
       "ERROR: --square se da 2 veces; se acepta una sola vez"},
      {"hexadecimal number",
       {"--square", "0x19"},
       "ERROR en --square: '0x19' no vale; se acepta un numero entre 0.1 y 1000"},
      {"leading space",
       {"--square", " 25"},
       "ERROR en --square: ' 25' no vale; se acepta un numero entre 0.1 y 1000"},
      {"trailing space",
       {"--square", "25 "},
       "ERROR en --square: '25 ' no vale; se acepta un numero entre 0.1 y 1000"},
      {"too large for a double",
       {"--square", "1e400"},
       "ERROR en --square: '1e400' no vale; se acepta un numero entre 0.1 y 1000"},
      {"too small to keep its digits",
       {"--square", "1e-400"},
       "ERROR en --square: '1e-400' no vale; se acepta un numero entre 0.1 y 1000"},
      {"not a number at all",
       {"--square", "nan"},
       "ERROR en --square: 'nan' no vale; se acepta un numero entre 0.1 y 1000"},
      {"exponent without digits",
       {"--square", "25e"},
       "ERROR en --square: '25e' no vale; se acepta un numero entre 0.1 y 1000"},
      {"whole number in hexadecimal",
       {"--square", "25", "--frames", "0x10"},
       "ERROR en --frames: '0x10' no vale; se acepta un entero entre 1 y 1000"},
      {"whole number with a leading zero, which CLI11 reads as octal",
       {"--square", "25", "--frames", "010"},
       "ERROR en --frames: '010' no vale; se acepta un entero entre 1 y 1000"},
      {"whole number with a leading space",
       {"--square", "25", "--frames", " 7"},
       "ERROR en --frames: ' 7' no vale; se acepta un entero entre 1 y 1000"},
      {"whole number past a long long",
       {"--square", "25", "--frames", "99999999999999999999"},
       "ERROR en --frames: '99999999999999999999' no vale; se acepta un entero entre 1 y 1000"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = parse(c.args);
    // Stops the test here if parsing went on, since the next line dereferences the optional.
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(*outcome.status, kUsageStatus);
    // Compares the whole output, so an extra line, such as a usage text after the error, fails the
    // case.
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
    // These look for fragments, so the layout around them can change without breaking the test.
    EXPECT_NE(outcome.printed.find("Uso: prueba"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("=100"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("=salida.yml"), std::string::npos) << outcome.printed;
    EXPECT_NE(outcome.printed.find("Lee ../Data/Calibracion.yml"), std::string::npos);
  }
}

TEST(CommandLine, UsableArgumentsGoOnWithTheirValues) {
  const Outcome outcome =
      parse({"--square", "24.5", "--frames", "7", "--out", "a.yml", "--no-window"});
  // No status and no output together mean that the program carries on silently.
  EXPECT_FALSE(outcome.status.has_value()) << outcome.printed;
  EXPECT_EQ(outcome.printed, "");
  EXPECT_DOUBLE_EQ(outcome.values.square, 24.5);
  EXPECT_EQ(outcome.values.frames, 7);
  EXPECT_EQ(outcome.values.out, "a.yml");
  EXPECT_TRUE(outcome.values.noWindow);
}

struct NumberCase {
  std::string written;
  double square;
  // Passed as plain digits made by std::to_string, not in the spelling of the first field:
  // "2500E-2" is 2500 / 100 = 25 for --square, while --frames gets "1".
  int frames;
};

TEST(CommandLine, NumbersAreReadAsWrittenInDecimal) {
  const std::vector<NumberCase> cases = {
      {"25", 25, 25},    {"+25", 25, 25},    {"0.5", 0.5, 1},      {".5", 0.5, 1},  {"5.", 5, 5},
      {"2.5e1", 25, 25}, {"2500E-2", 25, 1}, {"1000", 1000, 1000}, {"0.1", 0.1, 1}, {"9", 9, 9},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string frames = std::to_string(c.frames);
    const Outcome outcome = parse({"--square", c.written, "--frames", frames});
    EXPECT_FALSE(outcome.status.has_value()) << outcome.printed;
    EXPECT_DOUBLE_EQ(outcome.values.square, c.square);
    EXPECT_EQ(outcome.values.frames, c.frames);
  }
}

struct BoardCase {
  std::string written;
  // Empty when the text must be refused.
  std::optional<cv::Size> board;
};

TEST(CommandLine, BoardSizesAreColumnsByRowsOfDifferentCounts) {
  // The limits show in neighbouring cases: 3 is accepted and 2 refused, 100 is accepted and 101
  // refused. The upper limit is tried as 100x99 because equal counts are refused. Columns become
  // the width, so 9x6 gives Size(9, 6).
  const std::vector<BoardCase> cases = {
      {"9x6", cv::Size(9, 6)},
      {"9X6", cv::Size(9, 6)},
      {"3x4", cv::Size(3, 4)},
      {"100x99", cv::Size(100, 99)},
      {"3x3", std::nullopt},  // square: its corners cannot be told
                              // apart
      {"6x6", std::nullopt},
      {"2x6", std::nullopt},
      {"9x101", std::nullopt},
      {"9x", std::nullopt},
      {"x6", std::nullopt},
      {"9y6", std::nullopt},
      {"+9x6", std::nullopt},
      {"9x 6", std::nullopt},
      {"09x6", std::nullopt},
      {"0x9x6", std::nullopt},
  };
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(readBoardSize(c.written), c.board);
  }
}

TEST(CommandLine, ZeroOrARangeRefusesATinyPositiveRate) {
  // Zero passes although it lies below the range, in either spelling; 0.001 and 1000 are
  // themselves accepted, while 0.0009 and 1001 fall just outside.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0", true},       {"0.0", true},   {"0.001", true}, {"1000", true},  {"1e-300", false},
      {"0.0009", false}, {"1001", false}, {"-1", false},   {"0x10", false},
  };
  for (const auto& [written, accepted] : cases) {
    SCOPED_TRACE(written);
    // A CLI11 validator may rewrite the text it is given, so it gets a copy of the table's entry.
    std::string value = written;
    // The validator answers with an error message, and an empty one means the value is accepted.
    EXPECT_EQ(zeroOrNumberBetween(0.001, 1000)(value).empty(), accepted);
  }
}

struct DisplayCase {
  std::string name;
  // No value means the variable is unset, which is a different case from being set to an empty
  // string, though both must print the same line.
  std::optional<std::string> display;
  std::optional<std::string> platform;
  bool usable;
  std::string line;
};

TEST(DisplayCheck, SaysWhyThereIsNoDisplayInsteadOfLettingQtAbort) {
  // The ":987" case relies on no display server with that number running on the test machine. The
  // last case has no DISPLAY either, yet is usable because the Qt platform chosen needs no screen.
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
    // Both settings are named objects so that they last to the end of the iteration and are in
    // force during the check; unnamed temporaries would be gone by the next statement.
    const ScopedEnv display("DISPLAY", c.display);
    const ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    testing::internal::CaptureStdout();
    // The result is kept and compared after the capture ends, so that a failure message reaches
    // the real standard output.
    const bool usable = passed(checkDisplay("prueba", "use --no-window"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(usable, c.usable);
  }
}

}  // namespace

}  // namespace stereo
