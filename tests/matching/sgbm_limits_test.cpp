// The limits the core puts on the semi-global matcher, checked against the installed OpenCV
// itself rather than against the core's own arithmetic:
// - the memory one compute allocates, counted by this executable's own malloc, against
//   sgbmWorkingBytes;
// - the largest block size sgbmRefusal accepts, run under valgrind with every matcher buffer
//   allocated on its own (OPENCV_BUFFER_AREA_ALWAYS_SAFE=1): it must read nothing it did not
//   write, and one size more must.
// The executable runs one matcher compute and nothing else when started as
// `sgbm_limits_tests --compute WIDTH HEIGHT MIN_DISPARITY NUM_DISPARITY BLOCK`.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "stereo/matching/disparity.hpp"

namespace stereo {

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> countedBytes{0};

void count(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    countedBytes.fetch_add(size, std::memory_order_relaxed);
  }
}

}  // namespace

// OpenCV allocates through malloc or posix_memalign, depending on its build; both are counted.
extern "C" void* malloc(std::size_t size) {
  count(size);
  return __libc_malloc(size);
}

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  count(size);
  *memory = __libc_memalign(alignment, size);
  return *memory != nullptr ? 0 : ENOMEM;
}

namespace {

std::string selfPath;

StereoParams paramsOf(int minDisparity, int numDisparity, int block, int speckleWindow = 100) {
  StereoParams params;
  params.minDisparity = minDisparity;
  params.numDisparity = numDisparity;
  params.SADWindowSize = block;
  params.P1 = 50;
  params.P2 = 1600;
  params.disp12MaxDiff = 1;
  params.preFilterCap = 63;
  params.uniquenessRatio = 10;
  params.speckleWindow = speckleWindow;
  params.speckleRange = 2;
  return params;
}

// One compute on a pair of noise images; the bytes allocated by the matcher's creation and
// compute alone are counted.
void computeOnNoise(const StereoParams& params, cv::Size size) {
  cv::Mat left(size, CV_8UC3), right(size, CV_8UC3), disp;
  cv::RNG random(5);
  random.fill(left, cv::RNG::UNIFORM, 0, 256);
  random.fill(right, cv::RNG::UNIFORM, 0, 256);
  countedBytes = 0;
  counting = true;
  createSgbm(params)->compute(left, right, disp);
  counting = false;
}

struct MemoryCase {
  std::string name;
  cv::Size size;
  StereoParams params;
};

TEST(SgbmWorkingBytes, MatchesWhatTheMatcherAllocates) {
  const std::vector<MemoryCase> cases = {
      {"sample at 640x480", {640, 480}, paramsOf(0, 4, 5)},
      {"no speckle filter", {640, 480}, paramsOf(0, 4, 5, 0)},
      {"block 21", {640, 480}, paramsOf(0, 4, 21)},
      {"block 1001", {640, 480}, paramsOf(0, 4, 1001)},
      {"block 0 runs as 5", {640, 480}, paramsOf(0, 4, 0)},
      {"80 disparities", {640, 480}, paramsOf(0, 5, 5)},
      {"range from -16", {640, 480}, paramsOf(-16, 4, 5)},
      {"range from 32", {640, 480}, paramsOf(32, 4, 5)},
      {"320x240", {320, 240}, paramsOf(0, 4, 5)},
      {"1280x960, 128 disparities, block 11", {1280, 960}, paramsOf(0, 8, 11)},
      {"odd width 333x97", {333, 97}, paramsOf(0, 2, 7)},
      {"range wider than the image", {640, 480}, paramsOf(0, 41, 5)},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    computeOnNoise(c.params, c.size);
    const double estimate = sgbmWorkingBytes(c.params, c.size);
    const double counted = static_cast<double>(countedBytes.load());
    // What the estimate leaves out: each block's allocation header and alignment reserve, and
    // the matcher object's own small allocations.
    EXPECT_NEAR(estimate, counted, 2048) << "counted " << counted << " bytes";
  }
}

// Runs one compute in a child under valgrind; true when valgrind found no read of memory that
// was not written or not allocated.
bool readsOnlyWhatItWrote(cv::Size size, const StereoParams& params) {
  const std::vector<std::string> args = {
      "valgrind", "-q", "--error-exitcode=9", "--log-file=/dev/null",
      // The executable's own malloc stands in for the C library's: valgrind must replace it.
      "--soname-synonyms=somalloc=NONE", selfPath, "--compute", std::to_string(size.width),
      std::to_string(size.height), std::to_string(params.minDisparity),
      std::to_string(params.numDisparity), std::to_string(params.SADWindowSize)};
  const pid_t child = fork();
  if (child == 0) {
    setenv("OPENCV_BUFFER_AREA_ALWAYS_SAFE", "1", 1);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execvp("valgrind", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 127) << "valgrind did not run";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct BlockLimitCase {
  std::string name;
  cv::Size size;
  int minDisparity;
  int numDisparity;
  int largest;  // what largestSgbmBlockSize must give
};

TEST(LargestSgbmBlockSize, IsTheLargestTheMatcherRunsWithoutReadingPastItsRow) {
  if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "valgrind is not installed";
  }
  const std::vector<BlockLimitCase> cases = {
      {"64x16, disparities 0 to 15", {64, 16}, 0, 1, 95},
      {"80x16, disparities 0 to 31", {80, 16}, 0, 2, 95},
      {"64x16, disparities -8 to 7", {64, 16}, -8, 1, 95},
      {"100x12, disparities 4 to 19", {100, 12}, 4, 1, 159},
  };
  for (const BlockLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StereoParams largest = paramsOf(c.minDisparity, c.numDisparity, c.largest);
    ASSERT_EQ(largestSgbmBlockSize(largest, c.size.width), c.largest);
    EXPECT_EQ(sgbmRefusal(largest, c.size), "");
    EXPECT_TRUE(readsOnlyWhatItWrote(c.size, largest));
    // One more is even: the matcher halves it the same way as the odd size above it.
    const StereoParams past = paramsOf(c.minDisparity, c.numDisparity, c.largest + 1);
    EXPECT_NE(sgbmRefusal(past, c.size), "");
    EXPECT_FALSE(readsOnlyWhatItWrote(c.size, past));
  }
}

}  // namespace

}  // namespace stereo

using namespace stereo;

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--compute") == 0) {
    cv::setNumThreads(1);
    computeOnNoise(paramsOf(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])),
                   cv::Size(std::atoi(argv[2]), std::atoi(argv[3])));
    return 0;
  }
  selfPath = argv[0];
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
