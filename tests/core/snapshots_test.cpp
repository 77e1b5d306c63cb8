/*
 * Checks that saveSnapshots writes its two images to the working directory and reports each one it
 * cannot write. A test moves into a scratch folder, captures the output and reads the PNG files
 * back. The source images use fixed seeds and PNG is lossless, so calling the image functions
 * again gives the exact pixels to expect.
 */
#include "snapshots.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

cv::Mat colourImage() {
  cv::Mat image(12, 16, CV_8UC3);
  cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

cv::Mat greyImage() {
  cv::Mat image(12, 16, CV_8UC1);
  cv::RNG(4).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Type and size come first because cv::norm throws on arrays that do not match; an empty result of
// a failed read ends there as false.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

const std::string kEntradaError =
    "ERROR al guardar ./Entrada.png: compruebe que la carpeta de trabajo admite escritura\n";
const std::string kResultadoError =
    "ERROR al guardar ./Resultado.png: compruebe que la carpeta de trabajo admite escritura\n";

TEST(SaveSnapshots, WritesBothImagesInTheWorkingDirectory) {
  ScratchDir dir;
  // This text is no image, so reading it back would fail if it were not replaced.
  dir.write("Entrada.png", "an older file that is replaced");
  {
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  EXPECT_TRUE(samePixels(cv::imread(dir.file("Entrada.png"), cv::IMREAD_UNCHANGED), colourImage()));
  // IMREAD_UNCHANGED keeps the single channel; the default mode would return three and the types
  // would differ.
  EXPECT_TRUE(samePixels(cv::imread(dir.file("Resultado.png"), cv::IMREAD_UNCHANGED), greyImage()));
}

TEST(SaveSnapshots, NamesTheFileThatCannotBeWritten) {
  {
    SCOPED_TRACE("Entrada.png is a folder");
    ScratchDir dir;
    // A folder with the file's name blocks the write even for a user whom permissions do not stop.
    fs::create_directory(dir.file("Entrada.png"));
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEntradaError);
    // The failure of the first image must not prevent the second from being saved.
    EXPECT_TRUE(samePixels(cv::imread("Resultado.png", cv::IMREAD_UNCHANGED), greyImage()));
  }
  {
    SCOPED_TRACE("Resultado.png is a folder");
    ScratchDir dir;
    fs::create_directory(dir.file("Resultado.png"));
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kResultadoError);
  }
  {
    SCOPED_TRACE("working directory removed");
    // Held by pointer so that the folder can be removed while it is still the working directory.
    auto dir = std::make_unique<ScratchDir>();
    ScopedWorkingDir inside(dir->path());
    dir.reset();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEntradaError + kResultadoError);
  }
}

}  // namespace
