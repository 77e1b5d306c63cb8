#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace stereo {

// Why the core did not do what was asked: the lines to show the user (each one line of Spanish,
// already naming the file, key, value or device at fault and what would be accepted) and what
// kind of input was at fault, from which the command-line layer picks the exit status
// (stereo/cli/refusal_report.hpp). The core never prints a refusal: it returns it.
struct Refusal {
  enum class Kind {
    kFile,      // an input file (calibration, settings, colours, cameras file, images)
    kCamera,    // a camera that never gave an image
    kEnd,       // the cameras stopped after delivering pairs (the end of a recording)
    kImages,    // a camera gives images that the calibration or the matcher cannot use
    kWrite,     // a file or folder could not be written
    kArgument,  // a value given on the command line
    kDisplay,   // no display for the windows
  };
  Kind kind = Kind::kFile;
  std::string line;  // the first line: what is wrong
  std::string hint;  // an optional second line (where the file was looked for, what to check)

  static Refusal file(std::string line, std::string hint = {}) {
    return {Kind::kFile, std::move(line), std::move(hint)};
  }
  static Refusal camera(std::string line, std::string hint = {}) {
    return {Kind::kCamera, std::move(line), std::move(hint)};
  }
  static Refusal write(std::string line, std::string hint = {}) {
    return {Kind::kWrite, std::move(line), std::move(hint)};
  }

  // The text to print: the line, then the hint on a line of its own when there is one; no final
  // newline.
  std::string lines() const { return hint.empty() ? line : line + "\n" + hint; }
};

// A value or the refusal that stands in its place.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit, as a return value
  Result(Refusal refusal) : state_(std::move(refusal)) {}  // NOLINT
  explicit operator bool() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const Refusal& refusal() const { return std::get<1>(state_); }

 private:
  std::variant<T, Refusal> state_;
};

// What a check, or a load into a value the caller holds, returns: true when it passed, otherwise
// the refusal (nothing printed).
class [[nodiscard]] Checked {
 public:
  Checked() = default;                                        // passed
  Checked(Refusal refusal) : refusal_(std::move(refusal)) {}  // NOLINT: implicit, as a return value
  explicit operator bool() const { return !refusal_; }
  // Only when the check did not pass.
  const Refusal& refusal() const { return *refusal_; }

 private:
  std::optional<Refusal> refusal_;
};

}  // namespace stereo
