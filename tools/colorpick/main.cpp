// colorpick: chooses the colour bounds of the object by pointing at it, and writes them where the
// programs read them (../Data/ColorDetecta.xml).
//
// With windows, a rectangle dragged over the object in the rig's rectified left image gives the
// bounds, which sliders refine and s saves. Without windows (--image and --rect) the bounds come
// from a region of a still image and are written at once.
//
// Exit status: 0 done; 1 no display for the windows, or an unexpected failure; 2 bad command
// line, including a rectangle that is empty or does not fit the image; 3 image, calibration,
// colour file or cameras unusable; 4 the colour file could not be written; 6 headless, the bounds
// cover more than 5% of the background (outside the rectangle and the object it lies on, see
// color_bounds.hpp) and --force was not given. Nothing is
// written unless the status is 0.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "colorpick/color_bounds.hpp"
#include "colorpick/options.hpp"
#include "colorpick/picking_windows.hpp"
#include "stereo/base/exit_status.hpp"
#include "stereo/base/standard_error.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/cli/failure.hpp"
#include "stereo/cli/tool_start.hpp"
#include "stereo/io/input_file.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

cv::Mat readImage(const std::string& path) {
  const StandardErrorSilenced quiet;
  try {
    return cv::imread(path, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();  // a file a decoder chokes on is as unreadable as one it refuses
  }
}

// Whether two names lead to the same file: the same inode when both exist (hard and symbolic
// links included), whatever the names' extensions.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  const bool same = fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error);
  return same && !error;
}

int pickFromImage(const PickOptions& options) {
  const cv::Rect region = *parseRectangle(options.rectangle);
  if (sameFile(options.out, options.image)) {
    std::cout << "ERROR en --out: " << options.out << " es la imagen de entrada " << options.image
              << " y se borraria; se acepta otro fichero; no se ha escrito nada" << std::endl;
    return kUsageStatus;
  }
  // A FIFO or a device would keep the decoder waiting.
  if (const InputFile input = checkInputFile(options.image);
      input.state == InputFile::State::kUnusable) {
    std::cout << "ERROR al leer la imagen " << options.image << ": " << input.problem
              << "; se acepta una imagen PNG, JPEG, BMP...; no se ha escrito nada" << std::endl;
    return code(ExitStatus::kInputRefused);
  }
  const cv::Mat image = readImage(options.image);
  if (image.empty()) {
    std::error_code ignored;
    const bool exists = std::filesystem::is_regular_file(options.image, ignored);
    std::cout << "ERROR al leer la imagen " << options.image << ": "
              << (exists ? "no es una imagen que se pueda leer (se acepta PNG, JPEG, BMP...)"
                         : "no existe")
              << "; no se ha escrito nada" << std::endl;
    return code(ExitStatus::kInputRefused);
  }
  if ((region & cv::Rect(cv::Point(0, 0), image.size())) != region) {
    std::cout << "ERROR en --rect: el rectangulo " << options.rectangle << " se sale de la imagen "
              << options.image << ", de " << image.cols << "x" << image.rows
              << "; se acepta un rectangulo dentro de ella; no se ha escrito nada" << std::endl;
    return kUsageStatus;
  }
  const PickedBounds picked = pickBounds(image, region);
  if (picked.hueWraps) {
    std::cout << kHueWrapsNotice << std::endl;
  }
  if (picked.colourless) {
    std::cout << kColourlessNotice << std::endl;
  }
  const ColorFilter used = asProgramsReadIt(picked.filter);
  const cv::Mat mask = cleanedMask(image, used);
  const Selectivity selectivity = selectivityAgainstBackground(image, used, region);
  if (selectivity.coversBackground() && !options.force) {
    std::cout << backgroundWarning(selectivity) << "; no se ha escrito " << options.out
              << " (--force lo escribe de todos modos)" << std::endl;
    return kBackgroundStatus;
  }
  if (selectivity.coversBackground()) {
    std::cout << backgroundWarning(selectivity) << std::endl;
  }
  const std::string failure = writeBounds(picked.filter, options.out);
  if (!failure.empty()) {
    std::cout << "ERROR al escribir " << options.out << ": " << failure
              << "; no se ha cambiado ningun fichero" << std::endl;
    return code(ExitStatus::kWriteFailed);
  }
  char share[32];
  std::snprintf(share, sizeof(share), "%.1f %%", 100.0 * maskShare(mask));
  std::cout << "Limites " << describeBounds(picked.filter) << " del rectangulo "
            << options.rectangle << " de " << options.image << " escritos en " << options.out
            << "; la mascara limpia cubre el " << share
            << " de la imagen: " << describeSelectivity(selectivity) << std::endl;
  return 0;
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  const ToolUsage usage{
      "colorpick: elige los limites de color del objeto senalandolo en la imagen y los guarda "
      "donde los leen los programas",
      "colorpick", usageFooter()};
  return runToolCommandLine<PickOptions>(
      argc, argv, usage, declareOptions, [](PickOptions& options) {
        if (options.image.empty() != options.rectangle.empty()) {
          std::cout
              << "ERROR: --image y --rect van juntas (la imagen y la region sobre el objeto); "
              << "falta " << (options.image.empty() ? "--image" : "--rect") << std::endl;
          return kUsageStatus;
        }
        return options.headless() ? pickFromImage(options) : runPickingWindows(options.out);
      });
}
