#include "stereo/io/file_hint.hpp"

#include <filesystem>
#include <system_error>

namespace stereo {

std::string fileHint(const std::string& path, const std::string& maker) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // Without a working folder the path cannot be made absolute: it is shown as it was tried.
  const std::string shown = error ? path : absolute.lexically_normal().string();
  return "Fichero buscado en " + shown + "; lo crea " + maker;
}

std::string fileStateLine(const std::string& path, const std::string& kind) {
  std::error_code error;
  const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, error));
  if (!there) {
    return "El fichero no existe: ejecute el programa desde la carpeta que esta junto a Data/ (los "
           "ficheros se leen en ../Data/)";
  }
  return "El fichero existe pero no es " + kind;
}

}  // namespace stereo
