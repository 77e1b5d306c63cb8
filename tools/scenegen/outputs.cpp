/*
 * Puts a scene's recording, truths, calibration and colour bounds on disk. The writers hand their
 * content to a helper that answers with a reason, empty on success, and reported() turns that into
 * a printed line and a bool. Frames take another path: framePairFailure gives its text back to
 * writeRecording, whose workers run side by side. What the functions share is the output folder
 * itself, so order matters: outputFolderUsable has to look before prepareFolders adds the marker,
 * and removeEarlierRecording needs the rec folder to exist.
 */
#include "scenegen/outputs.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <regex>

#include <opencv2/imgproc.hpp>

#include "scenegen/textures.hpp"
#include "scenegen/truth_disparity.hpp"
#include "stereo/io/safe_write.hpp"
#include "stereo/matching/disparity.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

bool reported(const std::string& path, const std::string& failure) {
  if (failure.empty()) {
    return true;
  }
  std::cout << "ERROR al escribir " << path << ": " << failure << std::endl;
  return false;
}

bool makeFolder(const fs::path& folder) {
  std::error_code error;
  // create_directories also returns false for a folder that already exists, so the error code and
  // the is_directory test decide instead of its result.
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    std::cout << "ERROR al crear la carpeta " << folder.string()
              << ": hace falta una ruta donde se pueda escribir" << std::endl;
    return false;
  }
  return true;
}

std::string framePath(const std::string& recDir, const char* camera, int frame) {
  char name[32];
  // Frame 7 of the left camera becomes left_0007.png. removeFrames matches exactly four digits, so
  // a change of this pattern has to be made there too.
  std::snprintf(name, sizeof(name), "%s_%04d.png", camera, frame);
  return (fs::path(recDir) / name).string();
}

std::string pngFailure(const std::string& path, const cv::Mat& image) {
  // OpenCV's own PNG settings favour speed (one simple filter, the fastest deflate): about as
  // quick to write and to decode as no compression, with files a quarter smaller.
  const std::string failure = writeImageSafely(path, image);
  return failure.empty() ? failure : "ERROR al escribir " + path + ": " + failure;
}

}  // namespace

bool outputFolderUsable(const std::string& outDir, bool force) {
  std::error_code error;
  if (force || !fs::is_directory(outDir, error) ||
      fs::exists(fs::path(outDir) / kOwnFolderMarker)) {
    return true;  // a name that is not a folder fails when the folder is made, with its own line
  }
  // An iterator that could not be opened also equals the end iterator, so the error has to be
  // clear before the folder counts as empty.
  if (fs::directory_iterator(outDir, error) == fs::directory_iterator() && !error) {
    return true;
  }
  std::cout << "ERROR en --out: la carpeta " << outDir
            << " ya tiene ficheros y no la hizo scenegen (no tiene " << kOwnFolderMarker
            << "); se acepta una carpeta nueva o vacia, o --force para escribir en ella y "
               "reemplazar lo que scenegen escribe"
            << std::endl;
  return false;
}

bool prepareFolders(const std::string& outDir, bool withProgramFolders) {
  const fs::path root(outDir);
  if (!makeFolder(root / "rec")) {
    return false;
  }
  if (withProgramFolders && (!makeFolder(root / "Data") || !makeFolder(root / "work"))) {
    return false;
  }
  // Comes last, so that the marker, which lets later runs write here without --force, is added
  // once the folders asked for exist.
  const std::string marker = (root / kOwnFolderMarker).string();
  return reported(marker, writeFileSafely(marker,
                                          "Carpeta escrita por scenegen, que puede reemplazar "
                                          "todo lo que escribe en ella.\n"));
}

bool removeFrames(const std::string& recDir) {
  // regex_match must cover the whole name: left_0012.png goes, left_0012.png.bak stays.
  static const std::regex frameName(R"((left|right)_\d{4}\.png)");
  std::error_code error;
  // A folder that cannot be opened gives an end iterator and sets error, so the loop is skipped
  // and the last line returns false. An empty folder skips it too but returns true.
  for (const fs::directory_entry& entry : fs::directory_iterator(recDir, error)) {
    if (std::regex_match(entry.path().filename().string(), frameName)) {
      fs::remove(entry.path(), error);
      if (error) {
        std::cout << "ERROR al borrar la grabacion anterior " << entry.path().string()
                  << ": hace falta poder borrarla o usar otra carpeta con --out" << std::endl;
        return false;
      }
    }
  }
  return !error;
}

bool removeEarlierRecording(const std::string& outDir) {
  const fs::path truth = fs::path(outDir) / "truth.csv";
  std::error_code error;
  // Removing a file that does not exist is no error, so a first run passes. truth.csv goes before
  // the frames: if a later removal fails, no table is left describing frames that are partly gone.
  fs::remove(truth, error);
  if (error) {
    std::cout << "ERROR al borrar " << truth.string()
              << ": hace falta poder borrarlo o usar otra carpeta con --out" << std::endl;
    return false;
  }
  return removeTruthDisparities(outDir) && removeFrames((fs::path(outDir) / "rec").string());
}

bool writeCameraTruth(const std::string& path, const StereoCameraModel& model,
                      const BoardSpec* board) {
  return reported(path, writeStorageSafely(path, [&](cv::FileStorage& storage) {
                    storage << "K1" << cv::Mat(model.left.K) << "D1" << cv::Mat(model.left.D);
                    storage << "K2" << cv::Mat(model.right.K) << "D2" << cv::Mat(model.right.D);
                    storage << "R" << cv::Mat(model.R) << "T" << cv::Mat(model.T);
                    storage << "baseline_mm" << model.baseline();
                    storage << "fx_left" << model.left.K(0, 0);
                    storage << "image_width" << model.imageSize.width << "image_height"
                            << model.imageSize.height;
                    if (model.left.fisheye) {
                      storage << "distortion_model"
                              << "equidistant";
                    }
                    if (board != nullptr) {
                      storage << "board_cols" << board->cols << "board_rows" << board->rows;
                      storage << "square_mm" << board->squareMm;
                    }
                  }));
}

bool writeCalibration(const std::string& path, const StereoCameraModel& model,
                      const Rectification& r) {
  return reported(path, writeStorageSafely(path, [&](cv::FileStorage& storage) {
                    // Calls the overload that takes an open storage and the rig, not this function
                    // again; the keys after it add the model to the same file.
                    writeCalibration(storage, r.rig);
                    storage << "K1" << cv::Mat(model.left.K) << "D1" << cv::Mat(model.left.D);
                    storage << "K2" << cv::Mat(model.right.K) << "D2" << cv::Mat(model.right.D);
                    storage << "R" << cv::Mat(model.R) << "T" << cv::Mat(model.T);
                    storage << "R1" << r.R1 << "R2" << r.R2 << "P1" << r.P1 << "P2" << r.P2;
                    storage << "image_width" << model.imageSize.width << "image_height"
                            << model.imageSize.height;
                  }));
}

bool writeMatcherParameters(const std::string& path) {
  StereoParams params;
  // A small P1 and the widest prefilter keep the subpixel disparity from snapping to whole
  // pixels: at the probes of the 100-frame recording, P1 600 with preFilterCap 31 gave depth
  // errors up to 2.0% (0.9% on average), P1 50 with 63 up to 1.3% (0.2% on average).
  params.minDisparity = 0;
  // Counted in steps of 16, so 4 means 64 disparities, 0 to 63 with minDisparity at 0.
  params.numDisparity = 4;
  params.SADWindowSize = 5;
  params.P1 = 50;
  // Has to stay above P1: P1 is charged for a change of one disparity between neighbours, P2 for
  // larger jumps, so slopes stay cheap while a jump costs 32 times as much.
  params.P2 = 1600;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 63;
  params.uniquenessRatio = 10;
  params.speckleWindow = 100;
  params.speckleRange = 2;
  // HH, not the census matcher of the sample file and of objectdepth's and sgbmtune's default,
  // which measured best on real scenes: on this rendered, textured scene both match 99.9 % of the
  // pixels right, and objectdepth's tracked line takes 24.4 ms of CPU in CENSUS against 11.9 in
  // HH (640x480 JPEG, one core), 21.6 against 6.9 ms per line on two cores (docs/matchers.md).
  params.mode = cv::StereoSGBM::MODE_HH;
  return reported(path, writeStereoParams(params, path,
                                          "Semi-global matcher settings for the sample scene; "
                                          "numDisparity in steps of 16"));
}

bool writeColorBounds(const std::string& path, const SceneLayout& layout) {
  const HsvBounds hsv = objectHsvBounds(layout.plateHue);
  const BgrBounds bgr = objectBgrBounds(plateTexture(layout));
  // Channels follow OpenCV's order, hue-saturation-value and blue-green-red, which is why red is
  // read from index 2 and blue from 0 below. The cast drops any fraction.
  const auto channel = [](const cv::Scalar& s, int c) { return static_cast<int>(s[c]); };
  ColorFilter filter;
  filter.hH = channel(hsv.upper, 0);
  filter.hS = channel(hsv.upper, 1);
  filter.hV = channel(hsv.upper, 2);
  filter.lH = channel(hsv.lower, 0);
  filter.lS = channel(hsv.lower, 1);
  filter.lV = channel(hsv.lower, 2);
  // Hues such as 177 and 2 cannot share one lower-to-upper range without taking in the hues
  // between them, hence the second range.
  filter.secondHue = hsv.secondHue;
  filter.hH2 = hsv.secondUpperHue;
  filter.lH2 = hsv.secondLowerHue;
  filter.hR = channel(bgr.upper, 2);
  filter.hG = channel(bgr.upper, 1);
  filter.hB = channel(bgr.upper, 0);
  filter.lR = channel(bgr.lower, 2);
  filter.lG = channel(bgr.lower, 1);
  filter.lB = channel(bgr.lower, 0);
  const std::string comment =
      "Bounds of the plate (hue " + std::to_string(layout.plateHue) +
      "), inclusive; hue on OpenCV's 0..179 scale" +
      (hsv.secondHue ? "; its hues cross 179/0: lH..hH holds most of them (the only range "
                       "clickdepth and maskdepth read), lH2..hH2 the rest"
                     : "");
  return reported(path, writeColorFilter(filter, path, comment));
}

bool writePlateColorBounds(const std::string& dataDir, const std::vector<PlateTruth>& plates) {
  for (std::size_t k = 0; k < plates.size(); ++k) {
    SceneLayout layout;
    layout.plateHue = plates[k].spec.hue;
    // The layout has one side length for the plate, so the longer dimension is used: 120 by 80 mm
    // gives 120.
    layout.plateSide = std::max(plates[k].spec.widthMm, plates[k].spec.heightMm);
    // The first plate is written twice, under its own name and as ColorDetecta.xml. A failure ends
    // the loop and leaves earlier files in place; an empty list writes nothing and returns true.
    if (!writeColorBounds(dataDir + "/" + plates[k].name + ".xml", layout) ||
        (k == 0 && !writeColorBounds(dataDir + "/ColorDetecta.xml", layout))) {
      return false;
    }
  }
  return true;
}

std::string plateTruthText(const std::vector<PlateTruth>& plates) {
  std::string text = "plate,color_file,x,y,width_mm,height_mm,depth_mm,disparity_px\n";
  char line[200];
  for (const PlateTruth& p : plates) {
    // The colour file's path must match the one writePlateColorBounds builds from the same name.
    // snprintf keeps at most 199 characters, and the name goes in twice, so names have to be
    // short.
    std::snprintf(line, sizeof(line), "%s,Data/%s.xml,%d,%d,%.4f,%.4f,%.4f,%.6f\n", p.name.c_str(),
                  p.name.c_str(), p.spec.centrePixel.x, p.spec.centrePixel.y, p.spec.widthMm,
                  p.spec.heightMm, p.spec.depthMm, p.disparityPx);
    text += line;
  }
  return text;
}

std::string framePairFailure(const std::string& recDir, int frame, const cv::Mat& left,
                             const cv::Mat& right) {
  cv::Mat delivered;
  // Code -1 flips both axes, which equals a half turn: in a 640x480 image pixel (0, 0) lands on
  // (639, 479). The result needs its own Mat, since writeStillRecording's copies share one pixel
  // buffer between workers and an in-place flip would turn it again for each frame.
  cv::flip(right, delivered, -1);
  const std::string leftFailure = pngFailure(framePath(recDir, "left", frame), left);
  if (!leftFailure.empty()) {
    return leftFailure;
  }
  return pngFailure(framePath(recDir, "right", frame), delivered);
}

std::string truthHeader() {
  return "frame,point,x,y,depth_mm,disparity_px\n";
}

// Leaves the header out, so the rows of several frames can be joined after a single truthHeader(),
// whose column order they must follow.
std::string truthRows(int frame, const std::vector<ProbeTruth>& probes) {
  std::string rows;
  char line[160];
  for (const ProbeTruth& p : probes) {
    std::snprintf(line, sizeof(line), "%d,%s,%d,%d,%.4f,%.6f\n", frame, p.name.c_str(), p.pixel.x,
                  p.pixel.y, p.depthMm, p.disparityPx);
    rows += line;
  }
  return rows;
}

bool writeText(const std::string& path, const std::string& text) {
  return reported(path, writeFileSafely(path, text));
}

}  // namespace stereo
