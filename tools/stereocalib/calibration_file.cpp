#include "calibration_file.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <unistd.h>

#include "safe_write.hpp"

namespace fs = std::filesystem;

namespace {

fs::path folderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

void writeReferenceKeys(cv::FileStorage& storage, const StereoCalibrationResult& result,
                        const BoardGeometry& board, int posesUsed) {
  storage << "K1" << result.K1 << "D1" << result.D1 << "K2" << result.K2 << "D2" << result.D2;
  storage << "R" << result.R << "T" << result.T << "E" << result.E << "F" << result.F;
  storage << "R1" << result.R1 << "R2" << result.R2 << "P1" << result.P1 << "P2" << result.P2;
  storage << "image_width" << result.imageSize.width << "image_height" << result.imageSize.height;
  storage << "board_cols" << board.corners.width << "board_rows" << board.corners.height;
  storage << "square_mm" << board.squareSize << "poses_used" << posesUsed;
  storage << "rms_left_px" << result.rmsLeft << "rms_right_px" << result.rmsRight;
  storage << "rms_stereo_px" << result.rmsStereo << "row_error_px" << result.rowError;
}

}  // namespace

bool checkOutputPath(const std::string& path) {
  const fs::path folder = folderOf(path);
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::cout << "ERROR: no se puede escribir " << path << ": la carpeta " << folder.string()
              << " no existe; se acepta un fichero en una carpeta existente (--out)" << std::endl;
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    std::cout << "ERROR: no se puede escribir " << path << ": la carpeta " << folder.string()
              << " no admite escritura" << std::endl;
    return false;
  }
  if (fs::is_directory(path, error)) {
    std::cout << "ERROR: no se puede escribir " << path
              << ": es una carpeta; se acepta un nombre de fichero (--out)" << std::endl;
    return false;
  }
  return true;
}

bool writeCalibrationFile(const std::string& path, const StereoCalibrationResult& result,
                          const StereoCalibration& rig, const BoardGeometry& board, int posesUsed) {
  std::error_code error;
  const bool older = fs::exists(path, error);
  const std::string failure = writeStorageSafely(path, [&](cv::FileStorage& storage) {
    writeCalibration(storage, rig);
    writeReferenceKeys(storage, result, board, posesUsed);
  });
  if (failure.empty()) {
    return true;
  }
  std::cout << "ERROR al escribir " << path << ": " << failure << "; "
            << (older ? "la calibracion anterior sigue intacta" : "no se ha escrito la calibracion")
            << std::endl;
  return false;
}
