// Writing the calibration file: the rig reads what is written, and a failed write never touches
// an existing calibration.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "stereo/capture/stereo_rig.hpp"
#include "stereocalib/calibration.hpp"
#include "stereocalib/calibration_file.hpp"
#include "stereocalib/options.hpp"
#include "synthetic_rig.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Neither older text is a usable calibration or picture. The tests only compare them byte for
// byte, so any change to the files shows.
const char* const kOldContent = "%YAML:1.0\n---\nold: 1\n";
const char* const kOldPicture = "an older picture";
const cv::Mat kPicture(48, 64, CV_8UC3, cv::Scalar(10, 200, 30));

// Calibrates once from ten synthetic poses and shares the result, which the tests only read. The
// folder and the captured output belong to each test, so files written by one are not seen by
// another.
class CalibrationFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const BoardGeometry board{cv::Size(9, 6), 25.0};
    result = calibrateStereo(projectPoses(typicalRig(), board, 10, 0.1), board);
    // Built from the calibration above, so it has to come second.
    maps = rigCalibration(result);
  }

  // Writes the calibration and its picture with the suite's fixed result and keeps in printed what
  // the writer said on standard output. Each call replaces the text of the one before.
  bool write(const std::string& path) {
    testing::internal::CaptureStdout();
    const bool written = writeCalibrationSet(path, checkPicturePath(path), result, maps,
                                             {cv::Size(9, 6), 25.0}, 10, kPicture);
    printed = testing::internal::GetCapturedStdout();
    return written;
  }

  static void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Everything in the folder but the given entries: leftovers of a write.
  std::vector<std::string> strayEntries(const std::vector<std::string>& keep) const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) {
        stray.push_back(name);
      }
    }
    return stray;
  }

  static StereoCalibrationResult result;
  static StereoCalibration maps;
  e2e::TempDir folder;
  std::string printed;
};

StereoCalibrationResult CalibrationFileTest::result;
StereoCalibration CalibrationFileTest::maps;

TEST_F(CalibrationFileTest, TheRigLoadsWhatIsWrittenWithTheReferenceKeys) {
  const std::string path = folder.path() + "/Calibracion.yml";
  ASSERT_TRUE(write(path)) << printed;
  EXPECT_EQ(printed, "");
  // Exactly the calibration and its picture may remain; a temporary file used while writing would
  // be listed as a stray.
  EXPECT_TRUE(strayEntries({"Calibracion.yml", "Calibracion_rectificado.png"}).empty());

  StereoCalibration loaded;
  ASSERT_TRUE(loadCalibration(loaded, path));
  EXPECT_TRUE(checkDepthMatrix(loaded, path));
  EXPECT_EQ(loaded.Q.type(), CV_64F);
  // A difference of zero asks that doubles survive the trip through text without loss, not just
  // nearly.
  EXPECT_EQ(cv::norm(loaded.Q, result.Q, cv::NORM_INF), 0.0);
  // These are the types of OpenCV's fixed-point remap tables: whole pixel coordinates in pairs in
  // the first map, and an index into the interpolation table in the second.
  EXPECT_EQ(loaded.map_l1.type(), CV_16SC2);
  EXPECT_EQ(loaded.map_r2.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(loaded.map_l1, maps.map_l1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(loaded.map_r2, maps.map_r2, cv::NORM_INF), 0.0);

  // Opened directly because the loaded StereoCalibration is not asked for these keys; this checks
  // that they are in the file itself.
  cv::FileStorage storage(path, cv::FileStorage::READ);
  for (const char* key : {"K1", "D1", "K2", "D2", "R", "T", "R1", "R2", "P1", "P2"}) {
    SCOPED_TRACE(key);
    cv::Mat value;
    storage[key] >> value;
    EXPECT_FALSE(value.empty());
  }
  EXPECT_EQ(static_cast<int>(storage["image_width"]), 640);
  EXPECT_EQ(static_cast<int>(storage["image_height"]), 480);
  EXPECT_EQ(static_cast<double>(storage["square_mm"]), 25.0);
  EXPECT_EQ(static_cast<double>(storage["row_error_px"]), result.rowError);
  EXPECT_EQ(static_cast<double>(storage["rms_stereo_px"]), result.rmsStereo);
}

TEST_F(CalibrationFileTest, ReplacesAnExistingCalibration) {
  const std::string path = folder.path() + "/Calibracion.yml";
  writeText(path, kOldContent);
  ASSERT_TRUE(write(path)) << printed;
  StereoCalibration loaded;
  // The older text holds no maps, so a load that succeeds shows that the new file took its place.
  EXPECT_TRUE(loadCalibration(loaded, path));
  EXPECT_TRUE(strayEntries({"Calibracion.yml", "Calibracion_rectificado.png"}).empty());
}

TEST_F(CalibrationFileTest, AnXmlNameGivesAnXmlFile) {
  const std::string path = folder.path() + "/calib.xml";
  ASSERT_TRUE(write(path)) << printed;
  // The extension chooses the format, and an XML file is recognised here by its declaration at the
  // very start.
  EXPECT_EQ(e2e::readFile(path).rfind("<?xml", 0), 0u);
  StereoCalibration loaded;
  EXPECT_TRUE(loadCalibration(loaded, path));
}

TEST_F(CalibrationFileTest, AFailedPlacementLeavesWhatWasThereAndNoTemporaryFile) {
  // A folder of that name cannot be replaced by the file: the rename fails after the write.
  const std::string path = folder.path() + "/Calibracion.yml";
  fs::create_directory(path);
  // The file inside keeps the folder from being empty, so it cannot simply be removed to make
  // room, and its text shows later whether the folder was touched.
  writeText(path + "/keep.txt", kOldContent);
  EXPECT_FALSE(write(path));
  EXPECT_NE(printed.find("ERROR al escribir " + path), std::string::npos) << printed;
  // One newline means one message: a failure is reported in a single line.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  // The picture placed before the calibration failed is taken away again.
  EXPECT_TRUE(strayEntries({"Calibracion.yml"}).empty());
  EXPECT_EQ(e2e::readFile(path + "/keep.txt"), kOldContent);
}

// The calibration and its picture are placed as one set: when either cannot be placed, both
// older files stay as they were, and the one line names the file at fault and what is on disk.
TEST_F(CalibrationFileTest, WhenOneOfTheSetCannotBePlacedBothOlderFilesStay) {
  struct SetCase {
    const char* name;
    const char* blocked;  // made a folder, so that it cannot be replaced by a file
  };
  for (const SetCase& c : {SetCase{"PictureBlocked", "Calibracion_rectificado.png"},
                           SetCase{"CalibrationBlocked", "Calibracion.yml"}}) {
    SCOPED_TRACE(c.name);
    // Each case needs a folder of its own, because the first one leaves a blocked name and an
    // older file behind.
    e2e::TempDir own;
    const std::string path = own.path() + "/Calibracion.yml";
    const std::string picture = checkPicturePath(path);
    const std::string blocked = own.path() + "/" + c.blocked;
    fs::create_directory(blocked);
    writeText(blocked + "/keep.txt", "x");
    // Only the name that is not blocked gets an older file; the blocked one is already a folder.
    if (blocked != path) {
      writeText(path, kOldContent);
    }
    if (blocked != picture) {
      writeText(picture, kOldPicture);
    }
    EXPECT_FALSE(write(path));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.rfind("ERROR al escribir " + blocked + ": ", 0), 0u) << printed;
    // The message about the earlier calibration is expected only where there was one as a file,
    // which is when the picture is the blocked name.
    if (blocked != path) {
      EXPECT_NE(printed.find("la calibracion anterior sigue intacta"), std::string::npos);
      EXPECT_EQ(e2e::readFile(path), kOldContent);
    }
    if (blocked != picture) {
      EXPECT_EQ(e2e::readFile(picture), kOldPicture);
    }
    EXPECT_EQ(e2e::readFile(blocked + "/keep.txt"), "x");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(own.path())) {
      entries.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before the comparison. The
    // calibration comes first because '.' sorts before '_'. Comparing the complete list also shows
    // that no temporary file is left.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Calibracion.yml", "Calibracion_rectificado.png"}));
  }
}

// What a kill would leave at every instant of the placement: the older calibration with its
// older picture or none, or the new calibration with its new picture or none; never one beside
// the other's.
TEST_F(CalibrationFileTest, AtEveryInstantThePictureBesideTheCalibrationIsItsOwnOrNone) {
  const std::string path = folder.path() + "/Calibracion.yml";
  const std::string picture = checkPicturePath(path);
  writeText(path, kOldContent);
  writeText(picture, kOldPicture);
  std::vector<std::string> states;
  // Handed to the writer, which calls it back during the placement. Each call records what a
  // reader would find on disk at that moment, telling old from new by comparing with the older
  // texts.
  const auto look = [&] {
    const bool olderCalibration = e2e::readFile(path) == kOldContent;
    const std::string state = !fs::exists(picture)                    ? "none"
                              : e2e::readFile(picture) == kOldPicture ? "older"
                                                                      : "new";
    states.push_back(std::string(olderCalibration ? "older" : "new") + " calibration, " + state +
                     " picture");
  };
  testing::internal::CaptureStdout();
  const bool written =
      writeCalibrationSet(path, picture, result, maps, {cv::Size(9, 6), 25.0}, 10, kPicture, look);
  printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << printed;
  // With no recorded state the loop below would pass without checking anything.
  ASSERT_FALSE(states.empty());
  // The two mixed pairs are left out of the accepted states: an older calibration with a new
  // picture, and a new calibration with an older picture. As files change one at a time, going
  // from the older pair to the new one without a mixed pair means that the picture is absent while
  // the calibration changes.
  for (const std::string& state : states) {
    EXPECT_TRUE(state == "older calibration, older picture" ||
                state == "older calibration, none picture" ||
                state == "new calibration, none picture" || state == "new calibration, new picture")
        << state;
  }
  // The last call has to come after both files are in place, so that the final state is seen as
  // well.
  EXPECT_EQ(states.back(), "new calibration, new picture");
  EXPECT_TRUE(strayEntries({"Calibracion.yml", "Calibracion_rectificado.png"}).empty());
}

TEST_F(CalibrationFileTest, AMissingFolderFailsNamingTheFile) {
  const std::string path = folder.path() + "/missing/Calibracion.yml";
  EXPECT_FALSE(write(path));
  // The picture is placed first, so it is the file named.
  EXPECT_NE(printed.find("ERROR al escribir " + checkPicturePath(path)), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("no se ha escrito la calibracion"), std::string::npos) << printed;
  // Nothing is listed as kept, so the folder must be completely empty; the missing subfolder must
  // not have been created.
  EXPECT_TRUE(strayEntries({}).empty());
}

struct OutputPathCase {
  const char* name;
  std::string relative;  // below the test's folder
  bool accepted;
  const char* messagePart;  // for a refused path
};

TEST_F(CalibrationFileTest, OutputPathIsCheckedBeforeAnyWork) {
  // Data serves twice: as the existing folder of the accepted path, and as a path refused because
  // it is a folder itself.
  fs::create_directory(folder.path() + "/Data");
  const std::vector<OutputPathCase> cases = {
      {"FileInAnExistingFolder", "/Data/Calibracion.yml", true, ""},
      {"ExistingFile", "/Data", false, "es una carpeta"},
      {"MissingFolder", "/Nada/Calibracion.yml", false, "no existe"},
  };
  for (const OutputPathCase& output : cases) {
    SCOPED_TRACE(output.name);
    const std::string path = folder.path() + output.relative;
    testing::internal::CaptureStdout();
    const bool accepted = checkOutputPath(path);
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, output.accepted);
    if (output.accepted) {
      EXPECT_EQ(message, "");
    } else {
      // A refusal must name the complete path as well as the reason, while an accepted path prints
      // nothing.
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(output.messagePart), std::string::npos) << message;
    }
  }
  // A bare file name is written in the working folder.
  testing::internal::CaptureStdout();
  // A bare name has an empty folder part, which must count as the working folder and not as a
  // missing one.
  EXPECT_TRUE(checkOutputPath("Calibracion.yml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

}  // namespace stereo
