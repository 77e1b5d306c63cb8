// Command lines the tool must refuse: one line that names the option and what it accepts, usage
// status 2, and nothing written. And an output it cannot write.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "scenegen_runs.hpp"

namespace stereo {

namespace {

using scenegen_test::countFiles;
using scenegen_test::runScenegen;

// One command line that must be refused. The args go to the tool exactly as listed, and each
// string in expectedInMessage is searched for on its own, so neither their order nor the wording
// between them is pinned.
struct RefusedCase {
  // Becomes the last part of the GoogleTest test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> expectedInMessage;
};

// Several rows sit one step outside a limit: 10001 frames against 10000, hue 180 against 179,
// column 640 against 0..639. Others combine values that would pass alone: a plate centred on
// column 500 with a slide of 200 ends at column 700, past the last column, 639. When a limit
// changes in the tool, both the argument and the expected text of its row need to follow.
const std::vector<RefusedCase> kRefused = {
    {"frames_zero", {"--frames", "0"}, {"--frames", "'0'", "entre 1 y 10000"}},
    {"frames_not_a_number", {"--frames", "diez"}, {"--frames", "'diez'", "entero"}},
    {"frames_trailing_text", {"--frames", "12x"}, {"--frames", "'12x'"}},
    {"frames_beyond_four_digits", {"--frames", "10001"}, {"--frames", "entre 1 y 10000"}},
    {"depth_too_near", {"--depth", "300"}, {"--depth", "'300'", "entre 500 y 2000"}},
    {"depth_behind_wall", {"--depth", "2500"}, {"--depth", "entre 500 y 2000"}},
    {"depth_with_unit", {"--depth", "900mm"}, {"--depth", "'900mm'"}},
    {"board_without_cross", {"--chessboard", "--board", "96"}, {"--board", "COLSxFILAS"}},
    {"board_too_few_corners", {"--chessboard", "--board", "2x6"}, {"--board", "entre 3 y 100"}},
    {"board_square_that_calibration_refuses",
     {"--chessboard", "--board", "3x3"},
     {"--board", "'3x3'", "distintas"}},
    {"square_in_hexadecimal", {"--chessboard", "--square", "0x19"}, {"--square", "'0x19'"}},
    {"frames_given_twice", {"--frames", "3", "--frames", "4"}, {"--frames se da 2 veces"}},
    {"square_negative", {"--chessboard", "--square", "-25"}, {"--square", "entre 5 y 200"}},
    {"unknown_option", {"--colour", "red"}, {"'--colour", "no se reconoce", "--help"}},
    {"plate_hue_beyond_179", {"--plate-hue", "180"}, {"--plate-hue", "'180'", "entre 0 y 179"}},
    {"plate_hue_negative", {"--plate-hue", "-1"}, {"--plate-hue", "'-1'"}},
    {"plate_hue_with_chessboard",
     {"--chessboard", "--plate-hue", "0"},
     {"--plate-hue", "--chessboard"}},
    {"out_empty", {"--out", ""}, {"--out", "carpeta"}},
    {"value_missing", {"--frames"}, {"falta el valor", "--frames"}},
    {"board_outside_chessboard_mode", {"--board", "9x6"}, {"--board", "--chessboard"}},
    {"held_depth_with_chessboard", {"--chessboard", "--depth", "900"}, {"--depth", "--chessboard"}},
    {"plate_five_values", {"--plate", "5,200,160,800,200"}, {"--plate", "TONO,ANCHO,ALTO"}},
    {"plate_hue_beyond_179_in_plate",
     {"--plate", "180,200,160,800,200,180"},
     {"--plate", "tono 0..179"}},
    {"plate_centre_outside_image",
     {"--plate", "5,200,160,800,640,180"},
     {"--plate", "columna 0..639"}},
    {"plate_behind_wall", {"--plate", "5,200,160,2500,200,180"}, {"--plate", "entre 500 y 2000"}},
    {"plate_with_held_depth",
     {"--plate", "5,200,160,800,200,180", "--depth", "900"},
     {"--plate", "--depth"}},
    {"marker_unknown_dictionary",
     {"--marker", "4X4_49,1,100,800,0,320,240"},
     {"--marker", "'4X4_49,1,100,800,0,320,240'", "DICCIONARIO,ID,LADO"}},
    {"marker_id_beyond_dictionary",
     {"--marker", "4X4_50,50,100,800,0,320,240"},
     {"un ID que tenga"}},
    {"marker_turned_too_far", {"--marker", "4X4_50,1,100,800,61,320,240"}, {"entre -60 y 60"}},
    {"marker_six_values", {"--marker", "4X4_50,1,100,800,0,320"}, {"--marker"}},
    {"marker_with_plate",
     {"--marker", "4X4_50,1,100,800,0,320,240", "--plate", "5,200,160,800,200,180"},
     {"--marker", "--plate"}},
    {"marker_with_ball",
     {"--marker", "4X4_50,1,100,800,0,320,240", "--ball", "5,200,800,200,180"},
     {"--marker y --poster", "--ball"}},
    {"poster_unreadable_picture",
     {"--poster", "300,800,320,240,no_such.png"},
     {"--poster", "FICHERO#N"}},
    {"poster_part_outside_picture",
     {"--poster",
      "300,800,320,240,/usr/share/doc/opencv-doc/examples/data/messi5.jpg@500:20:180:180"},
     {"--poster"}},
    {"plate_slide_out_of_image",
     {"--plate", "5,200,160,800,500,180", "--plate-slide", "200"},
     {"--plate-slide", "columna 700"}},
    {"plate_slide_without_plate", {"--plate-slide", "20"}, {"--plate-slide", "--plate"}},
};

// Test names and failure messages show the case by its name.
void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

// Adds nothing to the fixture but the parameter type, so every row of kRefused runs and is
// reported as a separate test.
class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, SaysWhatIsAcceptedAndWritesNothing) {
  const RefusedCase& c = GetParam();
  e2e::TempDir workdir;
  // Without --out the tool would write ./sample; run where any output would show.
  const e2e::Completed run = runScenegen(c.args, workdir.path());

  // Dereferencing an empty optional is undefined behaviour, so a run that left no status has to
  // end the test here, before the next line reads it.
  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 2);
  // Exactly one newline means the message is a single, terminated line; usage text printed after
  // it would raise the count.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // "starts with" check.
  EXPECT_EQ(run.out.rfind("ERROR", 0), 0u) << run.out;
  // EXPECT rather than ASSERT lets one run report every missing fragment.
  for (const std::string& part : c.expectedInMessage) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "missing '" << part << "' in " << run.out;
  }
  EXPECT_EQ(run.err, "");
  // countFiles counts folders too, so even an empty ./sample made before the refusal fails the
  // case.
  EXPECT_EQ(countFiles(workdir.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenegen, RefusedCommandLine, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The strings tie each option to its range and default as printed, for example --frames with
// 1..10000 and 100, so changing a default in the tool means changing it here.
TEST(Usage, NamesFilesStatusesAndOptionsWithDefaults) {
  e2e::TempDir workdir;
  const e2e::Completed run = runScenegen({"--help"}, workdir.path());
  // Comparing the optional directly is enough here: an empty one is not equal to 0.
  ASSERT_EQ(run.status, 0);
  for (const std::string part :
       {"Uso: scenegen", "--out CARPETA=sample", "--frames N:[1..10000]=100", "--depth MM",
        "--plate-hue H:[0..179]=5", "--chessboard", "--board COLSxFILAS=9x6", "--square MM",
        "--force", "Data/Calibracion.yml", "Data/ParametrosStereo.xml", "Data/ColorDetecta.xml",
        "truth.csv", "camera_truth.yml", ".scenegen", "Estado de salida", "0 escrito", "2 linea",
        "4 un fichero"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << "missing '" << part << "'";
  }
  EXPECT_EQ(countFiles(workdir.path()), 0);
}

// An output folder that cannot be made is not a usage error: status 4, as every tool's failed
// write, with the folder named.
TEST(UnwritableOutput, NamesTheFolderAndFails) {
  e2e::TempDir folder;
  const std::string blocker = folder.path() + "/blocker";
  // The temporary stream closes at the end of this statement, so the file exists before the tool
  // starts. A regular file in the middle of the path stops the folder from being made whatever
  // permissions the user running the test has.
  std::ofstream(blocker) << "a file where a folder would go";
  const e2e::Completed run = scenegen_test::runScenegen({"--out", blocker + "/sample"});

  ASSERT_TRUE(run.status.has_value());
  EXPECT_EQ(*run.status, 4);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  EXPECT_EQ(run.out.rfind("ERROR", 0), 0u) << run.out;
  // The full path that was asked for must appear, not just the blocker that caused the failure.
  EXPECT_NE(run.out.find(blocker + "/sample"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

}  // namespace

}  // namespace stereo
