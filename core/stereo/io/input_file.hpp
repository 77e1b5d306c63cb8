#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace stereo {

// What every reader checks before it hands a file to a decoder (OpenCV's storage reader or
// imread, zlib), which may wait for ever on a FIFO or a device and read without end from either.
//
// A path is followed through its symbolic links; what it leads to must be a regular file of at
// most mostBytes bytes.
struct InputFile {
  enum class State {
    kRegular,   // a regular file of sane size; size holds its bytes
    kMissing,   // nothing at the path (no file, no link)
    kUnusable,  // something at the path that is not such a file; problem says what
  };
  State state = State::kMissing;
  std::uintmax_t size = 0;
  // Spanish, for a message after the file's name: "es una FIFO (tuberia con nombre), no un
  // fichero normal", "es un enlace simbolico que no lleva a ningun fichero (enlaces en bucle)",
  // "mide 3000000 bytes y se aceptan hasta 1048576". Empty unless kUnusable.
  std::string problem;
};

inline constexpr std::uintmax_t kAnySize = UINTMAX_MAX;

InputFile checkInputFile(const std::string& path, std::uintmax_t mostBytes = kAnySize);

// Whether OpenCV's storage reader reads the file (a regular file, checked first) as a storage
// whose top level is a map of keys, with every node, name and matrix in it: "" when it does,
// otherwise why not. The reading is done in a child process that is ended at the deadline,
// since OpenCV 4.6's reader crashes on some malformed files (an 8-byte "<?xml n=") and loops for
// ever on others; a crash, a deadline passed or an OpenCV error all give a reason here. The child
// is a fork of the caller: the readers run at start-up, before the program's own threads.
std::string storageProblem(const std::string& path, std::chrono::milliseconds deadline);

// The deadline for reading a storage file of this size: 5 s plus 100 ms per megabyte (about seven
// times what a loaded machine takes: a 10 MB calibration reads in 0.14 s).
std::chrono::milliseconds storageDeadline(std::uintmax_t bytes);

}  // namespace stereo
