#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace stereo {

// The toolkit's configuration files (OpenCV storage files, XML or YAML), with their whole numbers
// read exactly as written.
//
// OpenCV's own reader turns a value that is not a whole number, or does not fit in an int, into
// some other number without a word: "abc" reads as 2147483647, 1e20 as -2147483648, 4294967300
// as 4, 010 as 8 and 3.5 as 4. Here a key gives either the number that is written or what is
// wrong with it. A whole number is written in decimal, with an optional sign and surrounding
// spaces: "16", "-3", "+5", " 7 ".

// How a key was read as a whole number.
struct IntegerSetting {
  enum class State {
    kMissing,       // the file has no such key
    kInteger,       // value holds the number written
    kNotAnInteger,  // the value written is not a whole number
    kOutOfRange,    // a whole number outside -2147483648..2147483647
  };
  State state = State::kMissing;
  int value = 0;        // the number, for kInteger; 0 otherwise
  std::string written;  // the value as written in the file, without surrounding spaces
};

// The largest settings, colours or cameras file read (they hold a few lines).
inline constexpr std::uintmax_t kSettingsMostBytes = 1 << 20;

// One configuration file, read once.
//
// Before OpenCV's reader sees it, the file is checked (stereo/io/input_file.hpp): a regular file
// of at most mostBytes bytes, that OpenCV reads in a child process within its deadline as a
// storage whose top level is a map of keys. A FIFO, device, link loop or file too large is
// kUnusable; a folder, a file that OpenCV does not read, crashes or hangs on, or whose top level
// is a list or a value, is kNotStorage. problem() says which.
class SettingsFile {
 public:
  enum class Opened {
    kReadable,    // an XML or YAML storage file that OpenCV reads
    kMissing,     // nothing at the path
    kNotStorage,  // a regular file that is not a readable storage file with keys at its top
    kUnusable,    // something at the path that is not a regular file of sane size
  };
  Opened open(const std::string& path, std::uintmax_t mostBytes = kSettingsMostBytes);

  // Why the last open was not kReadable (Spanish, for after the file's name); "" when it was.
  const std::string& problem() const { return problem_; }

  // The storage, for keys that are not whole numbers (matrices). Empty unless kReadable.
  const cv::FileStorage& storage() const { return storage_; }
  // The value of a top-level key read as a whole number.
  IntegerSetting integer(const std::string& key) const;
  // The value of a top-level key as written, without surrounding spaces or a YAML string's
  // quotes; nothing when the file has no such key.
  std::optional<std::string> text(const std::string& key) const;

 private:
  cv::FileStorage storage_;
  std::string problem_;
  std::string text_;  // the file as written, to see each value as the user wrote it
};

// What is wrong with a value read as a whole number, for a message after the file's name:
// `numDisparity vale "abc" y debe ser un numero entero` or `P1 vale 4294967300 y esta fuera del
// rango de un entero (-2147483648 a 2147483647)`. Empty for kInteger and kMissing.
std::string integerProblem(const std::string& key, const IntegerSetting& setting);

}  // namespace stereo
