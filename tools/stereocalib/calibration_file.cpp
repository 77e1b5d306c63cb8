#include "calibration_file.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path folderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Same folder, so that the rename never crosses file systems; the whole name is kept at the end
// so that the storage writer picks the same format from the extension.
std::string temporaryPathFor(const std::string& path) {
  const fs::path target(path);
  const std::string name = ".tmp-" + std::to_string(::getpid()) + "-" + target.filename().string();
  return (folderOf(path) / name).string();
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

bool writeStorage(const std::string& path, const StereoCalibrationResult& result,
                  const StereoCalibration& rig, const BoardGeometry& board, int posesUsed) {
  try {
    cv::FileStorage storage;
    if (!storage.open(path, cv::FileStorage::WRITE, std::string())) {
      return false;
    }
    writeCalibration(storage, rig);
    writeReferenceKeys(storage, result, board, posesUsed);
    storage.release();
  } catch (const cv::Exception&) {
    return false;
  }
  std::error_code error;
  return fs::file_size(path, error) > 0 && !error;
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
  const std::string temporary = temporaryPathFor(path);
  if (!writeStorage(temporary, result, rig, board, posesUsed)) {
    std::remove(temporary.c_str());
    std::cout << "ERROR al escribir " << path
              << ": no se pudo crear el fichero; compruebe el espacio y los permisos de la carpeta"
              << std::endl;
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::cout << "ERROR al escribir " << path
              << ": no se pudo poner en su sitio; la calibracion anterior sigue intacta"
              << std::endl;
    return false;
  }
  return true;
}
