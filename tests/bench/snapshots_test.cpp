/*
 * Checks that saveSnapshots writes its two images as Entrada.png and Resultado.png in the working
 * directory, and what it prints and leaves on disk when it cannot. The tests enter a scratch
 * directory, capture standard output around the call and compare the verdict, the printed lines
 * and the files with what is expected. The images come from seeded generators, so a second call
 * gives the same pixels to compare with the file. The last test also changes process-wide state,
 * the file-size limit and a signal's handling, and puts both back before it checks anything.
 */
#include "bench/snapshots.hpp"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "scratch.hpp"

namespace stereo {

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

// Type and size go first because cv::norm throws on matrices that differ in them. An image that
// imread could not read comes back empty and so counts as different.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

const std::string kEntradaError =
    "ERROR al guardar ./Entrada.png: compruebe que la carpeta de trabajo admite escritura\n";
const std::string kResultadoError =
    "ERROR al guardar ./Resultado.png: compruebe que la carpeta de trabajo admite escritura\n";

TEST(SaveSnapshots, WritesBothImagesInTheWorkingDirectory) {
  ScratchDir dir;
  dir.write("Entrada.png", "an older file that is replaced");
  {
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  EXPECT_TRUE(samePixels(cv::imread(dir.file("Entrada.png"), cv::IMREAD_UNCHANGED), colourImage()));
  EXPECT_TRUE(samePixels(cv::imread(dir.file("Resultado.png"), cv::IMREAD_UNCHANGED), greyImage()));
}

TEST(SaveSnapshots, NamesTheFileThatCannotBeWritten) {
  {
    SCOPED_TRACE("Entrada.png is a folder");
    ScratchDir dir;
    // A folder under the image's name blocks the write even for root, whom file permissions would
    // not stop.
    fs::create_directory(dir.file("Entrada.png"));
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEntradaError);
    // The failure of the first image must not keep the second from being written.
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
    auto dir = std::make_unique<ScratchDir>();
    ScopedWorkingDir inside(dir->path());
    // The directory goes while the process is still inside it, so neither relative name can be
    // created and both lines are expected, Entrada.png first.
    dir.reset();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(saveSnapshots(colourImage(), greyImage()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kEntradaError + kResultadoError);
  }
}

// A write that fails half-way (here: past the process's file-size limit, as on a full disk) must
// leave the snapshots of an earlier Esc as they were, and no partial file beside them.
TEST(SaveSnapshots, AFailedWriteKeepsTheEarlierSnapshots) {
  ScratchDir dir;
  const std::string earlier = "an earlier snapshot";
  dir.write("Entrada.png", earlier);
  dir.write("Resultado.png", earlier);
  // Random images compress to far more than the limit; the captured lines stay below it.
  cv::Mat input(120, 160, CV_8UC3);
  cv::Mat result(120, 160, CV_8UC1);
  cv::RNG(5).fill(input, cv::RNG::UNIFORM, 0, 256);
  cv::RNG(6).fill(result, cv::RNG::UNIFORM, 0, 256);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process that writes past the limit; with the signal ignored, the
  // write fails with an error instead.
  const auto disposition = ::signal(SIGXFSZ, SIG_IGN);
  bool saved = true;
  std::string printed;
  {
    ScopedWorkingDir inside(dir.path());
    testing::internal::CaptureStdout();
    rlimit limit = before;
    // Lowering the soft limit alone lets the process raise it back to the old value afterwards.
    limit.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved = saveSnapshots(input, result);
    ::setrlimit(RLIMIT_FSIZE, &before);
    printed = testing::internal::GetCapturedStdout();
  }
  ::signal(SIGXFSZ, disposition);
  EXPECT_FALSE(saved);
  EXPECT_EQ(printed, kEntradaError + kResultadoError);
  for (const std::string name : {"Entrada.png", "Resultado.png"}) {
    std::ifstream file(dir.file(name), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), earlier) << name;
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

}  // namespace

}  // namespace stereo
