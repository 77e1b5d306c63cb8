/*
 * Pins the text that tells a user where a file was looked for and which program makes it. The
 * first test calls fileHint directly on paths of several shapes; the second goes through three
 * loaders and compares what they print. Both work from a work folder inside a scratch folder, so a
 * path that starts with ../ lands in the scratch folder, and both build the expected text from its
 * canonical root.
 */
#include "stereo/io/file_hint.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/cli/refusal_report.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// The path is shown as the absolute, normal form of the one tried from the working folder.
TEST(FileHint, ShowsTheAbsolutePathFromTheWorkingFolderAndTheMaker) {
  ScratchDir dir;
  fs::create_directories(dir.file("work"));
  // Links in the scratch path are resolved first, as the system reports the working folder without
  // them.
  const std::string root = fs::canonical(dir.path()).string();
  // Declared after dir, so it is destroyed before the scratch folder is.
  ScopedWorkingDir inWork(dir.file("work"));
  struct Case {
    const char* name;
    std::string tried;
    std::string shown;
  };
  // For "./x/../../Data/./P.xml", x and the first .. cancel, the second .. leaves work, and
  // root/Data/P.xml remains. No folder x exists, so the form must come from the text alone.
  const std::vector<Case> cases = {
      {"the programs' default", "../Data/Calibracion.yml", root + "/Data/Calibracion.yml"},
      {"beside the working folder", "ColorDetecta.xml", root + "/work/ColorDetecta.xml"},
      {"dots inside", "./x/../../Data/./P.xml", root + "/Data/P.xml"},
      {"already absolute", "/etc/P.xml", "/etc/P.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileHint(c.tried, "sgbmtune"),
              "Fichero buscado en " + c.shown + "; lo crea sgbmtune");
  }
}

// Each loader follows its refusal with the hint that names the tool that makes its file, run
// from a folder without ../Data as a newcomer would.
TEST(FileHint, FollowsTheRefusalOfEachMissingOrUnusableFile) {
  ScratchDir dir;
  fs::create_directories(dir.file("work"));
  fs::create_directories(dir.file("Data"));
  const std::string root = fs::canonical(dir.path()).string();
  // Only this file exists, with unusable content; the other two are missing, so both kinds of
  // refusal occur.
  dir.write("Data/ColorDetecta.xml", "esto no es XML\n<<<\n");
  ScopedWorkingDir inWork(dir.file("work"));

  testing::internal::CaptureStdout();
  StereoCalibration calibration;
  EXPECT_FALSE(passed(loadCalibration(calibration)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR al cargar fichero de calibracion\nFichero buscado en " + root +
                "/Data/Calibracion.yml; lo crea stereocalib\nEl fichero no existe: ejecute el "
                "programa desde la carpeta que esta junto a Data/ (los ficheros se leen en "
                "../Data/)\n");

  testing::internal::CaptureStdout();
  StereoParams params;
  EXPECT_FALSE(loadStereoParams(params));
  const std::string paramsOutput = testing::internal::GetCapturedStdout();
  // rfind from position 0 tests for a prefix, which leaves the rest of that line free.
  EXPECT_EQ(paramsOutput.rfind("ERROR: no existe ../Data/ParametrosStereo.xml;", 0), 0u)
      << paramsOutput;
  // The newlines at both ends require the hint to fill a line of its own.
  EXPECT_NE(paramsOutput.find("\nFichero buscado en " + root +
                              "/Data/ParametrosStereo.xml; lo crea sgbmtune\n"),
            std::string::npos)
      << paramsOutput;

  testing::internal::CaptureStdout();
  ColorFilter filter;
  EXPECT_FALSE(passed(loadColorFilter(filter)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR al leer ../Data/ColorDetecta.xml: no es un fichero XML de OpenCV con los "
            "limites de color\nFichero buscado en " +
                root + "/Data/ColorDetecta.xml; lo crea colorpick\n");
}

}  // namespace

}  // namespace stereo
