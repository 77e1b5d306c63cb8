// stereorecord's command line: the usage, the arguments it refuses and the display it needs, all
// before it touches the recording folder.

#include <filesystem>

#include <gtest/gtest.h>

#include "recording_checks.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Launches the stereorecord binary and compares its exit status and printed text with fixed
// expectations. The recording folder is only a name inside a scratch directory and is never
// created here, so its absence after a run shows that the program stopped before recording. The
// help and refusal tests build their launch with rectest::recorder, while the display test fills
// in its own. GoogleTest constructs a new fixture for each test, so the tests share no scratch
// directory.
class RecorderCommandLine : public ::testing::Test {
 protected:
  std::string folder() const { return scratch.path() + "/rec"; }

  e2e::TempDir scratch;
  const rectest::Cameras cameras{"/nonexistent/left_%04d.png", "/nonexistent/right_%04d.png"};
};

TEST_F(RecorderCommandLine, HelpPrintsTheUsageAndTouchesNothing) {
  const e2e::Completed done = e2e::run(rectest::recorder({folder(), "--help"}, cameras), 30);
  // The status is an optional, and ASSERT leaves the test here when it is empty, before the next
  // line dereferences it.
  ASSERT_TRUE(done.status.has_value());
  EXPECT_EQ(*done.status, 0);
  // Fragments are searched for instead of comparing the whole text, so the usage can change around
  // them. Each one pins an option's range and default or a documented name, format or exit code.
  for (const char* expected :
       {"Uso: stereorecord [OPCIONES] DIR", "--frames N:[0..100000000]=0", "--no-window",
        "--append", "--rate PARES/S:[0, 0.001..1000]=0", "--queue N:[1..1000]=16",
        "--writers N:[1..8]=4", "left_%04d.png, right_%04d.png", "frames.csv",
        "index,t_left_ms,t_right_ms,skew_ms", "r graba/para, Espacio guarda el par que se ve, Esc",
        "STEREO_CAMERA_0=DIR/left_%04d.png STEREO_CAMERA_1=DIR/right_%04d.png",
        "3 carpeta rechazada", "4 no se pudo escribir"}) {
    EXPECT_NE(done.out.find(expected), std::string::npos) << expected << "\n" << done.out;
  }
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(RecorderCommandLine, RefusesUnusableArgumentsInOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Null when the exact wording is left open and only the form is checked: one line that begins
    // with ERROR.
    const char* message;
  };
  const std::string dir = folder();
  // Several values sit just outside the ranges printed by --help: -1 for --frames from 0, 0 for
  // --queue from 1, and 9 for --writers up to 8.
  const std::vector<Case> cases = {
      {"no folder",
       {"--no-window"},
       "ERROR: falta DIR (carpeta de la grabacion; se crea si no existe y debe estar vacia (salvo "
       "con "
       "--append))\n"},
      {"empty folder name", {"", "--no-window"}, "ERROR en DIR: falta el nombre de la carpeta\n"},
      {"negative frame count",
       {dir, "--no-window", "--frames", "-1"},
       "ERROR en --frames: '-1' no vale; se acepta un entero entre 0 y 100000000\n"},
      {"rate not a number",
       {dir, "--no-window", "--rate", "fast"},
       "ERROR en --rate: 'fast' no vale; se acepta 0 o un numero entre 0.001 y 1000\n"},
      {"rate so low that its wait overflows",
       {dir, "--no-window", "--rate", "1e-300"},
       "ERROR en --rate: '1e-300' no vale; se acepta 0 o un numero entre 0.001 y 1000\n"},
      {"rate in hexadecimal",
       {dir, "--no-window", "--rate", "0x10"},
       "ERROR en --rate: '0x10' no vale; se acepta 0 o un numero entre 0.001 y 1000\n"},
      {"unknown option before the folder",
       {"--fps", "3", dir, "--no-window"},
       "ERROR: no se reconoce '--fps'; las opciones que se aceptan estan en --help\n"},
      {"option given twice",
       {dir, "--no-window", "--frames", "2", "--frames", "3"},
       "ERROR: --frames se da 2 veces; se acepta una sola vez\n"},
      {"empty queue",
       {dir, "--no-window", "--queue", "0"},
       "ERROR en --queue: '0' no vale; se acepta un entero entre 1 y 1000\n"},
      {"too many writers",
       {dir, "--no-window", "--writers", "9"},
       "ERROR en --writers: '9' no vale; se acepta un entero entre 1 y 8\n"},
      {"two folders", {dir, dir + "2", "--no-window"}, nullptr},
      {"unknown option", {dir, "--no-window", "--fps", "15"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Completed done = e2e::run(rectest::recorder(c.args, cameras), 30);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 2);
    if (c.message != nullptr) {
      EXPECT_EQ(done.out, c.message);
    } else {
      EXPECT_EQ(rectest::lines(done.out).size(), 1u) << done.out;
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the output begins with ERROR.
      EXPECT_EQ(done.out.rfind("ERROR", 0), 0u) << done.out;
    }
    EXPECT_EQ(done.err, "");
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST_F(RecorderCommandLine, TheWindowNeedsADisplayAndSaysHowToRecordWithout) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"DISPLAY empty", {}, "la variable DISPLAY no esta definida"},
      {"DISPLAY names no server", {{"DISPLAY", ":4093"}}, "la pantalla DISPLAY=:4093 no responde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because rectest::recorder without a display starts the program through env -u
    // DISPLAY, which would remove the :4093 that the second case sets. The arguments leave out
    // --no-window, so the display is required.
    e2e::Launch launch;
    launch.program = e2e::binPath("stereorecord");
    launch.args = {folder()};
    launch.env = c.env;
    const e2e::Completed done = e2e::run(launch, 30);
    ASSERT_TRUE(done.status.has_value());
    // A missing display ends with 1, distinct from the 2 that refused arguments give.
    EXPECT_EQ(*done.status, 1);
    EXPECT_EQ(done.out,
              std::string("ERROR: stereorecord necesita una pantalla para sus ventanas y ") +
                  c.why + "; use --no-window --frames N para grabar sin ventana\n");
    EXPECT_FALSE(fs::exists(folder()));
  }
}

}  // namespace

}  // namespace stereo
