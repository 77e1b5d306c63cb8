// Every executable of the build explains itself: --help and -h print a usage that names its
// files, cameras and keys, and end with status 0 before anything else happens: no display, no
// configuration folder and no camera are needed.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// One executable and what its usage must mention. The program's name is also the last part of the
// test's name, so it may hold only letters, digits and underscores.
struct HelpRow {
  std::string program;
  std::vector<std::string> words;  // the usage must contain each of them
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in HelpRow's namespace.
// Without it, failure messages would show the row as raw bytes.
void PrintTo(const HelpRow& row, std::ostream* out) {
  *out << row.program;
}

// The words shared by the usages of the four measuring programs.
std::vector<std::string> measuringProgram(const std::string& name,
                                          std::vector<std::string> ownWords) {
  // The words are searched for one by one anywhere in the usage, so their order here does not
  // matter.
  std::vector<std::string> words = {"Uso: " + name,
                                    "../Data/Calibracion.yml",
                                    "STEREO_CAMERA_N",
                                    "STEREO_CAMERA_LOOP",
                                    "Error en camaras",
                                    "Esc",
                                    "Estados de salida",
                                    "255",
                                    "Otros argumentos se ignoran"};
  words.insert(words.end(), ownWords.begin(), ownWords.end());
  return words;
}

// One row per executable that build/bin holds, except the tests and benchmarks.
const std::vector<HelpRow> kRows = {
    {"clickdepth",
     measuringProgram("clickdepth", {"../Data/ParametrosStereo.xml", "../Data/ColorDetecta.xml",
                                     "dispositivo 0", "\"Final\"", "\"MascaraInicio\"",
                                     "\"Mascara\"", "Clic izquierdo", "4x4", "barra de estado"})},
    {"maskdepth",
     measuringProgram("maskdepth",
                      {"../Data/ParametrosStereo.xml", "../Data/ColorDetecta.xml",
                       "la izquierda es el dispositivo 1", "\"Mapa disparidad, postfiltrado\"",
                       "\"Mapa disparidad, prefiltrado\"", "\"Izquierda\"", "\"Derecha\"",
                       "\"FiltroIzqSinApertura\"", "\"FiltroIzq\"", "Clic izquierdo", "10x10",
                       "barra de estado"})},
    {"ratebench",
     measuringProgram("ratebench", {"../Data/ParametrosStereo.xml", "Entrada.png", "Resultado.png",
                                    "\"Mapa disparidad\"", "60 segundos", "barra de estado"})},
    {"tunebench", measuringProgram("tunebench", {"Entrada.png", "Resultado.png",
                                                 "\"Mapa Disparidad\"", "\"Parametros\"", "numDisp",
                                                 "blockSize", "60 segundos", "barras de estado"})},
    {"sampledemo",
     {"Uso: sampledemo", "SCENE_DIR", "truth.csv", "Calibracion.yml", "clickdepth", "\"Final\"",
      "Xvfb", "Estados de salida"}},
    {"objectdepth",
     {"Uso: objectdepth", "../Data/Calibracion.yml", "../Data/ParametrosStereo.xml",
      "../Data/ColorDetecta.xml", "STEREO_CAMERA_LOOP", "\"Objeto\"", "Esc", "--min-area", "=200",
      "--frames", "--full-frame", "--no-window", "frame,t_ms,found", "Estados de salida", "255",
      "--serve", "--token", "/api/point", "64 flujos", "503", "401"}},
    {"colorpick",
     {"Uso: colorpick", "../Data/Calibracion.yml", "../Data/ColorDetecta.xml", "STEREO_CAMERA_0",
      "\"Color\"", "\"Limites\"", "\"MascaraIzq\"", "\"MascaraDcha\"", "arrastrar",
      "Teclas: s guarda", "Esc", "--image", "--rect", "--out", "Estado de salida"}},
    {"sgbmtune",
     {"Uso: sgbmtune", "../Data/Calibracion.yml", "../Data/ParametrosStereo.xml", "STEREO_CAMERA_N",
      "\"Disparidad\"", "\"Parametros SGBM\"", "nube_NNNN.ply", "profundidad_NNNN.png",
      "clic izquierdo", "s guarda, p exporta, Esc termina", "--snapshot", "--out",
      "Estados de salida"}},
    {"stereoprobe",
     {"Uso: stereoprobe", "/dev/v4l/by-id", "--write", "--devices", "--side-by-side", "--test",
      "--cameras", "../Data/Camaras.yml", "STEREO_CAMERA_SBS", "Estados de salida"}},
    {"stereorecord",
     {"Uso: stereorecord", "left_%04d.png", "right_%04d.png", "frames.csv", "STEREO_CAMERA_LOOP",
      "\"Grabacion\"", "r graba/para", "Espacio", "Esc", "--append", "--frames", "--no-window",
      "Estados de salida"}},
    {"stereocalib",
     {"Uso: stereocalib", "../Data/Calibracion.yml", "../Data/ParametrosStereo.xml",
      "_rectificado.png", "--square MM (obligatoria)", "--board", "--save", "--right-upright",
      "STEREO_CAMERA_0", "Espacio", "Esc", "Estado de salida"}},
    {"scenerig",
     {"Uso: scenerig", "--scene", "--out", "calib.txt", "Data/Calibracion.yml",
      "Data/ParametrosStereo.xml", "rec/right_NNNN.png", "Estados de salida"}},
    {"scenegen",
     {"Uso: scenegen", "Data/Calibracion.yml", "Data/ParametrosStereo.xml", "truth.csv",
      "camera_truth.yml", "--out", "--frames", "--depth", "--chessboard", "--plate-hue", "--force",
      "Estado de salida"}},
};

// Takes the folder from the path of this test's own binary, so the listing below covers the folder
// the programs are built into.
std::string binFolder() {
  return fs::path(e2e::binPath("help_tests")).parent_path().string();
}

// Tests, the helper programs they start (..._probe) and benchmarks explain themselves in their
// own way and are left out.
bool isTestOrBenchmark(const std::string& name) {
  for (const std::string suffix : {"_tests", "_test", "_probe", "_benchmark", "_benchmarks"}) {
    // The name must be longer than the suffix, so a program called just "_test" would not be
    // skipped. For "help_tests" the comparison starts at 10 - 6 = 4 and finds "_tests". Both
    // singular and plural are listed because the match has to reach the end of the name.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

// Lists one level only, by file name. Directory iteration has no defined order, so the names are
// sorted to be comparable with a fixed list.
std::vector<std::string> folderContents(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds no state: each test instance gets one row of kRows through GetParam().
class Help : public testing::TestWithParam<HelpRow> {};

TEST_P(Help, PrintsAUsageNamingItsFilesAndKeysAndOpensNothing) {
  const HelpRow& row = GetParam();
  // Each flag gets a new folder, so anything left behind by --help cannot be blamed on -h.
  for (const std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // Run from work/ of an empty folder: ../Data does not exist. DISPLAY is unset. The cameras
    // are named by recordings that would block the program if it opened them: a FIFO without a
    // writer never finishes opening.
    e2e::TempDir folder;
    const std::string work = folder.path() + "/work";
    fs::create_directory(work);
    const std::string fifo = folder.path() + "/camera";
    // Both camera variables point to this one FIFO. A program that opened it would block and have
    // no status when the 30 seconds are over.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    e2e::Launch launch;
    launch.program = e2e::binPath(row.program);
    launch.args = {flag};
    launch.workdir = work;
    launch.env = {{"STEREO_CAMERA_0", fifo}, {"STEREO_CAMERA_1", fifo}};

    const e2e::Completed done = e2e::run(launch, 30);

    // With a wrong status the remaining checks would add only noise, so the test stops here. A
    // failure with --help therefore leaves -h untried for that program.
    ASSERT_EQ(done.status, 0) << done.out << done.err;
    // EXPECT inside the loop reports all the missing words in one run, not just the first.
    for (const std::string& word : row.words) {
      EXPECT_NE(done.out.find(word), std::string::npos) << "missing \"" << word << "\" in:\n"
                                                        << done.out;
    }
    // One layout for all: lines of at most 100 columns, broken only at spaces.
    std::istringstream lines(done.out);
    std::string line;
    while (std::getline(lines, line)) {
      // A longer line passes only if no space follows its first visible character, that is, if it
      // is one indented word such as a long path that cannot be broken. The length is in bytes, so
      // an accented letter in UTF-8 counts as two.
      EXPECT_TRUE(line.size() <= 100 ||
                  line.find(' ', line.find_first_not_of(' ')) == std::string::npos)
          << line.size() << " columns: " << line;
    }
    EXPECT_EQ(done.err, "");
    // The folder may hold only what the test itself put there. The expected names are in sorted
    // order, as folderContents returns them.
    EXPECT_EQ(folderContents(folder.path()), (std::vector<std::string>{"camera", "work"}));
    // Programs run from work/, so a file written to the current folder would show up here.
    EXPECT_TRUE(folderContents(work).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryExecutable, Help, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<HelpRow>& info) {
                           // Names each instance after its program instead of a number, so one
                           // program's help can be selected with a test filter. The names must be
                           // unique, which means one row per program.
                           return info.param.program;
                         });

// Compares the table with the folder in both directions: a new executable without a row fails, and
// so does a row whose program was not built.
TEST(HelpRows, EveryExecutableOfTheBuildHasARow) {
  std::set<std::string> rows;
  for (const HelpRow& row : kRows) {
    rows.insert(row.program);
  }
  std::vector<std::string> withoutRow;
  std::set<std::string> built;
  for (const auto& entry : fs::directory_iterator(binFolder())) {
    const std::string name = entry.path().filename().string();
    // Folders usually carry the execute bit as well, so the entry must also be a regular file.
    // Other build products without that bit are passed over.
    const bool executable = entry.is_regular_file() && (entry.status().permissions() &
                                                        fs::perms::owner_exec) != fs::perms::none;
    if (!executable || isTestOrBenchmark(name)) {
      continue;
    }
    // Recorded whether or not it has a row, because the second check looks the rows' programs up
    // in this set.
    built.insert(name);
    if (rows.count(name) == 0) {
      withoutRow.push_back(name);
    }
  }
  // Names are collected first and reported together, so one run shows all the rows still to be
  // written.
  EXPECT_TRUE(withoutRow.empty()) << "executables in " << binFolder() << " without a row in kRows: "
                                  << testing::PrintToString(withoutRow);
  // The rows' own programs are built with this test (add_dependencies), so each must be there.
  for (const std::string& program : rows) {
    EXPECT_EQ(built.count(program), 1u) << program << " is not in " << binFolder();
  }
}

}  // namespace

}  // namespace stereo
