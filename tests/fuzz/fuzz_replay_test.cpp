// The committed fuzz corpus replayed through the harnesses' own entry functions, built with the
// normal compiler: every input that once made a reader crash, hang or grow stays in the corpus,
// and each must still end with the input taken or refused in the readers' one-line form.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_targets.hpp"
#include "scratch.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Each line either says the input was taken or is a refusal or its hint (after the calibration's
// hint, the line that says the file is not a calibration).
bool readersForm(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    while (line.rfind("OK", 0) == 0) {
      line.erase(0, 2);
    }
    if (!line.empty() && line.rfind("ERROR", 0) != 0 && line.rfind("Fichero buscado en ", 0) != 0 &&
        line.rfind("El fichero existe pero no es ", 0) != 0) {
      return false;
    }
  }
  return true;
}

class FuzzCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzCorpus, EveryInputEndsTakenOrRefusedInOneLine) {
  const fs::path corpus = fs::path(STEREO_FUZZ_CORPUS) / GetParam();
  const FuzzTarget* target = fuzzTarget(GetParam());
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  EXPECT_FALSE(inputs.empty()) << corpus;
  const ScratchDir folder;
  for (const fs::path& input : inputs) {
    const std::vector<std::uint8_t> bytes = bytesOf(input);
    const std::string out = target->run(folder.path(), bytes.data(), bytes.size());
    EXPECT_TRUE(readersForm(out)) << input << ":\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzCorpus, ::testing::ValuesIn(kFuzzTargetNames),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

}  // namespace stereo
