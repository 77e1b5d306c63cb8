#pragma once

// Ways for a test to run a program out of room, to see that a full disk loses nothing.

#include <sys/mount.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

namespace stereo {

namespace e2e {

// A signal disposition of the test process for the programs it starts: they inherit it. With
// SIGXFSZ ignored, a program over its file-size limit (prlimit) sees write() fail with EFBIG.
class SignalDisposition {
 public:
  SignalDisposition(int signal, void (*handling)(int)) : signal_(signal) {
    earlier_ = ::signal(signal, handling);
  }
  ~SignalDisposition() { ::signal(signal_, earlier_); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  void (*earlier_)(int);
};

// A tmpfs of the given size mounted on a new folder for the length of a test (root only).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, std::size_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) {
      ::umount(folder_.c_str());
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace e2e

}  // namespace stereo
