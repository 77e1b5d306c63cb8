// Writing the calibration file: the rig reads what is written, and a failed write never touches
// an existing calibration.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "calibration.hpp"
#include "calibration_file.hpp"
#include "e2e_support.hpp"
#include "stereo_rig.hpp"
#include "synthetic_rig.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kOldContent = "%YAML:1.0\n---\nold: 1\n";

class CalibrationFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const BoardGeometry board{cv::Size(9, 6), 25.0};
    result = calibrateStereo(projectPoses(typicalRig(), board, 10, 0.1), board);
    maps = rigCalibration(result);
  }

  bool write(const std::string& path) {
    testing::internal::CaptureStdout();
    const bool written = writeCalibrationFile(path, result, maps, {cv::Size(9, 6), 25.0}, 10);
    printed = testing::internal::GetCapturedStdout();
    return written;
  }

  static void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Everything in the folder but the given entries: leftovers of a write.
  std::vector<std::string> strayEntries(const std::string& keep) const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      if (entry.path().filename() != keep) {
        stray.push_back(entry.path().filename().string());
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
  EXPECT_TRUE(strayEntries("Calibracion.yml").empty());

  StereoCalibration loaded;
  ASSERT_TRUE(loadCalibration(loaded, path));
  EXPECT_TRUE(checkDepthMatrix(loaded, path));
  EXPECT_EQ(loaded.Q.type(), CV_64F);
  EXPECT_EQ(cv::norm(loaded.Q, result.Q, cv::NORM_INF), 0.0);
  EXPECT_EQ(loaded.map_l1.type(), CV_16SC2);
  EXPECT_EQ(loaded.map_r2.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(loaded.map_l1, maps.map_l1, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(loaded.map_r2, maps.map_r2, cv::NORM_INF), 0.0);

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
  EXPECT_TRUE(loadCalibration(loaded, path));
  EXPECT_TRUE(strayEntries("Calibracion.yml").empty());
}

TEST_F(CalibrationFileTest, AnXmlNameGivesAnXmlFile) {
  const std::string path = folder.path() + "/calib.xml";
  ASSERT_TRUE(write(path)) << printed;
  EXPECT_EQ(e2e::readFile(path).rfind("<?xml", 0), 0u);
  StereoCalibration loaded;
  EXPECT_TRUE(loadCalibration(loaded, path));
}

TEST_F(CalibrationFileTest, AFailedPlacementLeavesWhatWasThereAndNoTemporaryFile) {
  // A folder of that name cannot be replaced by the file: the rename fails after the write.
  const std::string path = folder.path() + "/Calibracion.yml";
  fs::create_directory(path);
  writeText(path + "/keep.txt", kOldContent);
  EXPECT_FALSE(write(path));
  EXPECT_NE(printed.find("ERROR al escribir " + path), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_TRUE(strayEntries("Calibracion.yml").empty());
  EXPECT_EQ(e2e::readFile(path + "/keep.txt"), kOldContent);
}

TEST_F(CalibrationFileTest, AMissingFolderFailsNamingTheFile) {
  const std::string path = folder.path() + "/missing/Calibracion.yml";
  EXPECT_FALSE(write(path));
  EXPECT_NE(printed.find("ERROR al escribir " + path), std::string::npos) << printed;
  EXPECT_TRUE(strayEntries("").empty());
}

struct OutputPathCase {
  const char* name;
  std::string relative;  // below the test's folder
  bool accepted;
  const char* messagePart;  // for a refused path
};

TEST_F(CalibrationFileTest, OutputPathIsCheckedBeforeAnyWork) {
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
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(output.messagePart), std::string::npos) << message;
    }
  }
  // A bare file name is written in the working folder.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(checkOutputPath("Calibracion.yml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
