// Words in the commands the tools print come back unchanged through a POSIX shell.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "stereo/base/shell_quote.hpp"

namespace stereo {

namespace {

// What /bin/sh makes of `printf %s WORD`.
std::string throughShell(const std::string& quoted) {
  const std::string command = "printf %s " + quoted;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  std::size_t n = 0;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return out;
}

TEST(ShellQuoted, EveryWordComesBackUnchangedAndPlainWordsStayBare) {
  struct Case {
    const char* name;
    std::string word;
    bool bare;  // printed without quotes
  };
  const Case cases[] = {
      {"a plain path", "/tmp/rec/left_%04d.png", true},
      {"an option with a value", "--square=24.5", true},
      {"empty", "", false},
      {"a space", "mi carpeta/left.png", false},
      {"a single quote", "it's", false},
      {"shell syntax", "$HOME;*`ls`\"\\", false},
      {"a line end", "a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string quoted = shellQuoted(c.word);
    EXPECT_EQ(quoted == c.word, c.bare) << quoted;
    EXPECT_EQ(throughShell(quoted), c.word) << quoted;
  }
}

}  // namespace

}  // namespace stereo
