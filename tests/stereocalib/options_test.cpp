// The command line of stereocalib, read in-process: what it accepts, the one line it gives for
// what it refuses, its usage, and the command it prints to calibrate again from saved pairs.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereocalib/options.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// An empty `status` means the command line was accepted and the run may go on; a value is the exit
// status the program would end with, so 0 for help still differs from acceptance. `printed` is all
// that went to standard output meanwhile, warnings as well as errors.
struct Reading {
  std::optional<int> status;
  std::string printed;
};

// Wraps `readCommandLine` in googletest's stdout capture. Only one capture can be active at a
// time, so it must be closed here before the next call opens another. `options` is filled in
// place; the tests pass a freshly made object each time, so no value left by an earlier reading
// can satisfy a check.
Reading read(const std::vector<std::string>& args, CalibrationOptions& options) {
  testing::internal::CaptureStdout();
  Reading reading;
  reading.status = readCommandLine(args, options);
  reading.printed = testing::internal::GetCapturedStdout();
  return reading;
}

// The smallest accepted command line. Live capture is recognised by `pairs` staying empty, and
// nothing is printed, so even a stray warning fails the test.
TEST(StereocalibOptions, OnlyTheSquareGivenMeansLiveCaptureWithTheDefaults) {
  CalibrationOptions options;
  const Reading reading = read({"--square", "25"}, options);
  ASSERT_FALSE(reading.status.has_value()) << reading.printed;
  EXPECT_EQ(reading.printed, "");
  // cv::Size is width by height, so 9 is the number of columns and 6 the number of rows, the same
  // order as in COLSxFILAS.
  EXPECT_EQ(options.board, cv::Size(9, 6));
  EXPECT_EQ(options.squareSize, 25.0);
  EXPECT_EQ(options.outputPath, "../Data/Calibracion.yml");
  EXPECT_FALSE(options.rightUpright);
  EXPECT_EQ(options.saveFolder, "");
  EXPECT_TRUE(options.pairs.empty());
}

// Options stand between the images on purpose: what is left after taking out the options and their
// values is l1, r1, l2, r2, and consecutive images form the pairs (l1, r1) and (l2, r2). `--save`
// is absent because it is refused together with images.
TEST(StereocalibOptions, ReadsEveryOptionAndPairsTheImagesInOrder) {
  CalibrationOptions options;
  const Reading reading = read({"--board", "7x4", "l1.png", "--square", "30.5", "r1.png", "--out",
                                "cal.yml", "--right-upright", "l2.png", "r2.png"},
                               options);
  ASSERT_FALSE(reading.status.has_value()) << reading.printed;
  EXPECT_EQ(options.board, cv::Size(7, 4));
  // Exact comparison works because 30.5 has an exact binary representation; a value such as 30.1
  // would depend on how the text is rounded.
  EXPECT_EQ(options.squareSize, 30.5);
  // The text as typed is kept beside the number.
  EXPECT_EQ(options.squareText, "30.5");
  EXPECT_EQ(options.outputPath, "cal.yml");
  EXPECT_TRUE(options.rightUpright);
  // Must stop the test on a mismatch, since the lines below index both pairs.
  ASSERT_EQ(options.pairs.size(), 2u);
  EXPECT_EQ(options.pairs[0].left, "l1.png");
  EXPECT_EQ(options.pairs[0].right, "r1.png");
  EXPECT_EQ(options.pairs[1].left, "l2.png");
  EXPECT_EQ(options.pairs[1].right, "r2.png");
}

// Without the double dash, `--board` would be read as the option, with r.png as its value. After
// it, both words count as images and make one pair, while the 9x6 default remains possible for the
// board.
TEST(StereocalibOptions, AfterDoubleDashEveryArgumentIsAnImage) {
  CalibrationOptions options;
  const Reading reading = read({"--square", "25", "--", "--board", "r.png"}, options);
  ASSERT_FALSE(reading.status.has_value()) << reading.printed;
  ASSERT_EQ(options.pairs.size(), 1u);
  EXPECT_EQ(options.pairs[0].left, "--board");
}

// Help is answered although `--square` is missing, so it takes precedence over the check for the
// obligatory option.
TEST(StereocalibOptions, HelpNamesFilesKeysStatusesAndOptionsWithDefaults) {
  CalibrationOptions options;
  const Reading reading = read({"--help"}, options);
  ASSERT_EQ(reading.status, 0);
  // Each part is searched for on its own, so the order of the help text is free but its wording is
  // not: rewording an option, a default or an exit status there means changing this list too.
  for (const std::string part : {"Uso: stereocalib",
                                 "--board COLSxFILAS=9x6",
                                 "--square MM (obligatoria)",
                                 "en mm",
                                 "--out FICHERO=../Data/Calibracion.yml",
                                 "--right-upright",
                                 "--save CARPETA",
                                 "_rectificado.png",
                                 "../Data/ParametrosStereo.xml",
                                 "STEREO_CAMERA_0",
                                 "Espacio",
                                 "Esc o Intro",
                                 "\"Izquierda\"",
                                 "Estado de salida",
                                 "0 calibracion escrita",
                                 "--pairs CARPETA",
                                 "left_NNNN",
                                 "--keep-all",
                                 "mediana",
                                 "--check",
                                 "BIEN",
                                 "REVISAR",
                                 "0.5 px",
                                 "2%",
                                 "5 --check",
                                 "--calibration FICHERO=../Data/Calibracion.yml",
                                 "2 linea de ordenes erronea",
                                 "3 imagenes inutiles",
                                 "4 no se pudo escribir",
                                 "1 fallo"}) {
    EXPECT_NE(reading.printed.find(part), std::string::npos) << "missing '" << part << "'";
  }
}

// One command line that must be refused. `name` becomes part of the test's name, so it must be
// unique within the suite and made of letters and digits.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> messageParts;  // what the one line must name
};

// Test names show the case instead of its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

// Has no state of its own; it only ties the parameter type to the suite, so that each case runs
// and is reported as a separate test.
class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// Checks the form shared by the refusals first, then the fragments that belong to the case.
// Fragments may appear in any order within the line.
TEST_P(RefusedCommandLine, GivesOneLineNamingTheArgumentAndWhatIsAccepted) {
  CalibrationOptions options;
  const Reading reading = read(GetParam().args, options);
  // Comparing the optional with a number also fails when it is empty, so a command line wrongly
  // accepted stops here.
  ASSERT_EQ(reading.status, kUsageStatus);
  // Exactly one newline: a second complaint, or the usage text added after the error, would raise
  // the count.
  EXPECT_EQ(std::count(reading.printed.begin(), reading.printed.end(), '\n'), 1) << reading.printed;
  // `rfind` with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(reading.printed.rfind("ERROR", 0), 0u) << reading.printed;
  for (const std::string& part : GetParam().messageParts) {
    EXPECT_NE(reading.printed.find(part), std::string::npos)
        << "'" << part << "' missing in: " << reading.printed;
  }
}

// A case about anything other than the square normally also gives `--square 25`, since a missing
// square would otherwise be an error of its own; UnknownOptionBeforeMissingSquare has both faults
// to fix which is reported. Limits are probed from just outside: 0.09 and 1000.5 for 0.1 to 1000
// mm, 2 and 101 for 3 to 100 corners. In GlobOrderedImages, pairing in order puts left_0000 with
// left_0001, hence the complaint about pair 1. In the last case cal.yml leads to the picture
// cal_rectificado.png, which is also an input.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        RefusedCase{"SquareMissing", {"l.png", "r.png"}, {"falta --square", "cuadro", "mm"}},
        RefusedCase{"SquareMissingInLiveMode", {}, {"falta --square", "mm"}},
        RefusedCase{"SquareVanishinglySmall",
                    {"--square", "1e-300"},
                    {"--square", "'1e-300'", "mm", "entre 0.1 y 1000"}},
        RefusedCase{"SquareBelowATenth", {"--square", "0.09"}, {"'0.09'", "entre 0.1 y 1000"}},
        RefusedCase{"SquareBeyondAMetre", {"--square", "1000.5"}, {"'1000.5'", "entre 0.1 y 1000"}},
        RefusedCase{"SquareZero", {"--square", "0"}, {"--square", "'0'"}},
        RefusedCase{"SquareNegative", {"--square", "-25"}, {"--square", "'-25'"}},
        RefusedCase{"SquareNotANumber", {"--square", "25mm"}, {"--square", "'25mm'"}},
        RefusedCase{"SquareInfinite", {"--square", "inf"}, {"--square", "'inf'"}},
        RefusedCase{"SquareNotANumberAtAll", {"--square", "nan"}, {"--square", "'nan'"}},
        RefusedCase{"SquareHexadecimal", {"--square", "0x19"}, {"--square", "'0x19'"}},
        RefusedCase{"SquareLeadingSpace", {"--square", " 25"}, {"--square", "' 25'"}},
        RefusedCase{
            "SquareGivenTwice", {"--square", "25", "--square", "30"}, {"--square se da 2 veces"}},
        RefusedCase{
            "UnknownOptionBeforeMissingSquare", {"--sqare", "25"}, {"no se reconoce '--sqare'"}},
        RefusedCase{"BoardWithoutSeparator",
                    {"--square", "25", "--board", "9y6"},
                    {"--board", "9y6", "COLSxFILAS"}},
        RefusedCase{"BoardTooSmall",
                    {"--square", "25", "--board", "2x6"},
                    {"--board", "2x6", "entre 3 y 100"}},
        RefusedCase{"BoardTooLarge",
                    {"--square", "25", "--board", "9x101"},
                    {"--board", "9x101", "entre 3 y 100"}},
        RefusedCase{"BoardSquare", {"--square", "25", "--board", "6x6"}, {"6x6", "distintas"}},
        RefusedCase{"BoardHalfGiven", {"--square", "25", "--board", "9x"}, {"--board", "9x"}},
        RefusedCase{"BoardMissing", {"--square", "25", "--board"}, {"falta el valor de --board"}},
        RefusedCase{"OutEmpty", {"--square", "25", "--out", ""}, {"--out", ".yml"}},
        RefusedCase{"OutNotAStorageName",
                    {"--square", "25", "--out", "calibracion.txt"},
                    {"--out", "'calibracion.txt'", ".yml, .yaml o .xml"}},
        RefusedCase{"UnknownOption", {"--square", "25", "--size", "9x6"}, {"'--size"}},
        RefusedCase{"OddImageCount",
                    {"--square", "25", "l1.png", "r1.png", "l2.png"},
                    {"3 imagenes", "pares"}},
        RefusedCase{"UprightWithoutImages",
                    {"--square", "25", "--right-upright"},
                    {"--right-upright", "vivo"}},
        RefusedCase{"SwapWithoutImages", {"--square", "25", "--swap"}, {"--swap", "vivo"}},
        RefusedCase{"SaveWithImages",
                    {"--square", "25", "--save", "pares", "l.png", "r.png"},
                    {"--save", "vivo"}},
        RefusedCase{"OutIsAnInputImage",
                    {"--square", "25", "--out", "l.yml", "l.yml", "r.png"},
                    {"--out", "es la imagen de entrada l.yml"}},
        RefusedCase{"FolderAndImagesTogether",
                    {"--square", "25", "--pairs", "pares", "l.png", "r.png"},
                    {"--pairs pares", "se excluyen"}},
        // The order a shell glob gives: every left image before every right one.
        RefusedCase{"GlobOrderedImages",
                    {"--square", "25", "rec/left_0000.png", "rec/left_0001.png",
                     "rec/right_0000.png", "rec/right_0001.png"},
                    {"los dos ficheros del par 1 parecen de la misma camara: ¿estan intercalados "
                     "izquierda y derecha?",
                     "rec/left_0000.png y rec/left_0001.png"}},
        RefusedCase{"SecondPairNamedAfterTheRightCameraTwice",
                    {"--square", "25", "izq1.png", "dch1.png", "right_7.png", "Right_8.png"},
                    {"del par 2 parecen de la misma camara", "right_7.png y Right_8.png"}},
        RefusedCase{"CheckWithOut",
                    {"--square", "25", "--check", "--out", "c.yml"},
                    {"--out", "--check", "--calibration"}},
        RefusedCase{"CheckWithSave",
                    {"--square", "25", "--check", "--save", "pares"},
                    {"--save", "--check"}},
        RefusedCase{"CalibrationWithoutCheck",
                    {"--square", "25", "--calibration", "c.yml"},
                    {"--calibration", "--check"}},
        RefusedCase{"AutoNeitherOnNorOff", {"--square", "25", "--auto", "si"}, {"--auto", "si"}},
        RefusedCase{"CheckPictureIsAnInputImage",
                    {"--square", "25", "--out", "cal.yml", "l.png", "cal_rectificado.png"},
                    {"imagen de comprobacion cal_rectificado.png", "entrada"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// --save takes a folder that holds no saved pairs yet: new pairs would mix with old ones.
TEST(StereocalibOptions, SaveFolderMustNotHoldPairsAlready) {
  e2e::TempDir folder;
  const std::string file = folder.path() + "/fichero";
  // The unnamed stream is closed at the end of the statement, so the file is complete on disk
  // before the command line is read.
  std::ofstream(file) << "x";
  const std::string used = folder.path() + "/usada";
  fs::create_directory(used);
  // A right image alone is enough to make the folder count as used; no left partner is needed.
  std::ofstream(used + "/right_0003.png") << "x";
  const std::string other = folder.path() + "/otra";
  fs::create_directory(other);
  std::ofstream(other + "/notas.txt") << "x";

  // `messagePart` matters only for refused folders and stays empty for accepted ones.
  struct SaveCase {
    const char* name;
    std::string folder;
    bool accepted;
    const char* messagePart;
  };
  for (const SaveCase& c : std::vector<SaveCase>{
           {"NewFolder", folder.path() + "/nueva", true, ""},
           {"FolderWithOtherFiles", other, true, ""},
           {"AFile", file, false, "es un fichero"},
           {"FolderWithSavedPairs", used, false, "right_0003.png"},
       }) {
    SCOPED_TRACE(c.name);
    CalibrationOptions options;
    const Reading reading = read({"--square", "25", "--save", c.folder}, options);
    // Acceptance is the absence of a status, hence the negation.
    EXPECT_EQ(reading.status.has_value(), !c.accepted) << reading.printed;
    if (c.accepted) {
      EXPECT_EQ(options.saveFolder, c.folder);
    } else {
      EXPECT_EQ(reading.status, kUsageStatus);
      EXPECT_NE(reading.printed.find(c.messagePart), std::string::npos) << reading.printed;
    }
  }
  EXPECT_FALSE(fs::exists(folder.path() + "/nueva"));  // made only when a pair is taken
}

// --pairs: left_NNNN.* with right_NNNN.* by number, whatever the digits and the format; a number
// with one side only is left out with a line; a folder that gives no pair ends the run.
TEST(StereocalibOptions, PairsFolderMatchesTheSidesByNumber) {
  e2e::TempDir folder;
  const std::string pairs = folder.path() + "/pares";
  fs::create_directory(pairs);
  // Number 2 has different digits and formats on its two sides, and 5 has a left side only. The
  // .bak file must be ignored: taken as a left image it would be a second file for number 1, which
  // is refused. The files are created out of order, so the order of the result cannot come from
  // here.
  for (const char* name :
       {"left_0010.png", "right_0010.png", "left_0002.jpg", "right_2.png", "left_0001.png",
        "right_0001.png", "left_0005.png", "notas.txt", "left_0001.png.bak"}) {
    // The content is no image, yet the folder is accepted: matching goes by file name, without
    // decoding anything.
    std::ofstream(pairs + "/" + name) << "x";
  }
  CalibrationOptions options;
  const Reading reading = read({"--square", "25", "--pairs", pairs}, options);
  ASSERT_FALSE(reading.status.has_value()) << reading.printed;
  // Compares the whole output, so notas.txt and the .bak file must be passed over without a
  // warning of their own.
  EXPECT_EQ(reading.printed, "AVISO: " + pairs +
                                 "/left_0005.png no tiene pareja de la otra camara con el mismo "
                                 "numero; se deja fuera\n");
  // Ascending by number. Sorting the right-hand names as text would put right_0010.png before
  // right_2.png and match it with number 2 on the left.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"left_0001.png", "right_0001.png"},
      {"left_0002.jpg", "right_2.png"},
      {"left_0010.png", "right_0010.png"}};
  ASSERT_EQ(options.pairs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(options.pairs[i].left, pairs + "/" + expected[i].first);
    EXPECT_EQ(options.pairs[i].right, pairs + "/" + expected[i].second);
  }

  // Two left files share number 1 and differ only in format, so there is no telling which one
  // belongs to right_0001.png.
  const std::string twice = folder.path() + "/doble";
  fs::create_directory(twice);
  for (const char* name : {"left_0001.png", "left_0001.jpg", "right_0001.png"}) {
    std::ofstream(twice + "/" + name) << "x";
  }
  // Not an empty folder: it holds an image that could be half of a pair, but nothing to match it
  // with.
  const std::string onlyLeft = folder.path() + "/izquierdas";
  fs::create_directory(onlyLeft);
  std::ofstream(onlyLeft + "/left_0000.png") << "x";
  struct FolderCase {
    const char* name;
    std::string folder;
    const char* messagePart;
  };
  for (const FolderCase& c : std::vector<FolderCase>{
           {"Missing", folder.path() + "/nada", "no existe"},
           {"AFile", pairs + "/notas.txt", "no es una carpeta"},
           {"NoPair", onlyLeft, "no tiene ningun par"},
           {"TwoFilesForOneSide", twice, "tienen el mismo numero"},
       }) {
    SCOPED_TRACE(c.name);
    CalibrationOptions refused;
    const Reading r = read({"--square", "25", "--pairs", c.folder}, refused);
    // A folder that cannot be used ends with the status for refused input, unlike the malformed
    // command lines above, which end with `kUsageStatus`.
    EXPECT_EQ(r.status, code(ExitStatus::kInputRefused)) << r.printed;
    // The output ends in a newline, so the search for the previous one starts at size - 2, just
    // before it. For "A\nB\n" it starts at 2, finds the newline at 1 and keeps "B\n". With a
    // single line nothing is found, and npos + 1 wraps to 0, which keeps the whole text. Taking
    // the last line allows for warnings ahead of the error.
    const std::string lastLine = r.printed.substr(r.printed.rfind('\n', r.printed.size() - 2) + 1);
    EXPECT_EQ(lastLine.rfind("ERROR en --pairs", 0), 0u) << r.printed;
    EXPECT_NE(lastLine.find(c.messagePart), std::string::npos) << r.printed;
  }
}

// Only the last extension of the file name is replaced: the dot in the folder a.b and the one
// before v2 both stay, and the picture is a .png whatever the storage format.
TEST(StereocalibOptions, CheckPictureLiesBesideTheCalibration) {
  EXPECT_EQ(checkPicturePath("../Data/Calibracion.yml"), "../Data/Calibracion_rectificado.png");
  EXPECT_EQ(checkPicturePath("cal.xml"), "cal_rectificado.png");
  EXPECT_EQ(checkPicturePath("/a.b/cal.v2.yaml"), "/a.b/cal.v2_rectificado.png");
}

// The printed command, run by a shell, gives back exactly the arguments that were read.
TEST(StereocalibOptions, RecalibrationCommandSurvivesTheShell) {
  // Full circle: options are read, turned into a command, split into words by a real shell and
  // read again. The result must match the first reading and the given pairs.
  CalibrationOptions options;
  const Reading reading =
      read({"--board", "7x5", "--square", "24.5", "--out", "mi calib.yml"}, options);
  ASSERT_FALSE(reading.status.has_value()) << reading.printed;
  // Names chosen to break careless quoting: an apostrophe and spaces, a `$1` that the shell would
  // expand, and a leading dash that could pass for an option when the words are read again. The
  // space in the `--out` name tests the same for an option's value.
  const std::vector<ImagePairPaths> pairs = {{"pares/left_0000.png", "pares/right_0000.png"},
                                             {"it's here/l 1.png", "-r$1.png"}};
  // The pairs are passed separately because `options` was read without images, as after a live
  // capture, and its own list is empty.
  const std::string command = recalibrationCommand("/opt/bin/stereocalib", options, pairs);

  e2e::Launch shell;
  shell.program = "/bin/sh";
  // printf stands in for the program: one argument per line.
  shell.args = {"-c", "printf '%s\\n' " + command.substr(command.find(' ') + 1)};
  const e2e::Completed run = e2e::run(shell, 10.0);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> words;
  // Splitting by lines gives back the arguments because none of them contains a newline.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    words.push_back(line);
  }
  // Also confirms what the cut at the first space relied on: the command begins with the program's
  // path, unquoted and followed by a space.
  EXPECT_EQ(command.rfind("/opt/bin/stereocalib ", 0), 0u) << command;
  ASSERT_FALSE(words.empty());
  CalibrationOptions again;
  // Read into a new object, so every value checked below comes from the printed command or from a
  // default. The board 7x5 and the output name differ from the defaults, so losing either option
  // would show.
  const Reading reread = read(words, again);
  ASSERT_FALSE(reread.status.has_value()) << reread.printed;
  EXPECT_EQ(again.board, cv::Size(7, 5));
  EXPECT_EQ(again.squareSize, 24.5);
  EXPECT_EQ(again.outputPath, "mi calib.yml");
  ASSERT_EQ(again.pairs.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(again.pairs[i].left, pairs[i].left);
    EXPECT_EQ(again.pairs[i].right, pairs[i].right);
  }
}

}  // namespace

}  // namespace stereo
