#include "stereo/io/input_file.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

namespace stereo {

namespace {

namespace fs = std::filesystem;

std::string kindProblem(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "es una carpeta, no un fichero";
    case fs::file_type::fifo:
      return "es una FIFO (tuberia con nombre), no un fichero normal";
    case fs::file_type::character:
    case fs::file_type::block:
      return "es un dispositivo, no un fichero normal";
    case fs::file_type::socket:
      return "es un socket, no un fichero normal";
    default:
      return "no es un fichero normal";
  }
}

// How the child ends: 0 read, 1 OpenCV could not read it, 2 its top level is not a map.
constexpr int kStorageRead = 0;
constexpr int kStorageUnreadable = 1;
constexpr int kStorageNotAMap = 2;

// Touches every node as the readers may: each name, each value, each matrix. A matrix is read as
// one (its million numbers one by one would take three times as long as the whole parse).
void readEveryNode(const cv::FileNode& node) {
  if (node.isMap()) {
    const bool matrix = !node["dt"].empty();
    if (matrix) {
      cv::Mat read;
      node >> read;
    }
    for (auto it = node.begin(); it != node.end(); ++it) {
      (void)(*it).name();
      if (!matrix) {
        readEveryNode(*it);
      }
    }
  } else if (node.isSeq()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      readEveryNode(*it);
    }
  } else if (node.isString()) {
    (void)node.string();
  } else if (node.isInt() || node.isReal()) {
    (void)static_cast<double>(node);
  }
}

[[noreturn]] void readInChild(const std::string& path) {
  // A crash of the reader ends the child at once, by its signal: no handler of the program (or of
  // a sanitizer) runs for it, and no core file is left in the user's folder.
  for (const int fault : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    ::signal(fault, SIG_DFL);
  }
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  int status = kStorageRead;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    const cv::FileNode root = storage.isOpened() ? storage.root() : cv::FileNode();
    if (!storage.isOpened()) {
      status = kStorageUnreadable;
    } else if (!root.isMap() && !root.isNone()) {
      status = kStorageNotAMap;
    } else {
      readEveryNode(root);
    }
  } catch (...) {
    status = kStorageUnreadable;
  }
  // No exit handlers and no flush of the parent's buffered output: the child only answers.
  _exit(status);
}

enum class Waited {
  kEnded,     // status holds the child's wait status
  kDeadline,  // the deadline passed first; the child was ended
  kLost,      // the child cannot be waited for (reaped elsewhere)
};

Waited waitWithDeadline(pid_t child, std::chrono::milliseconds deadline, int& status) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) {
      if (pidfd >= 0) {
        ::close(pidfd);
      }
      return done == child ? Waited::kEnded : Waited::kLost;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      // A kernel without process descriptors: the child is looked at every 2 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) {
    ::close(pidfd);
  }
  return Waited::kDeadline;
}

}  // namespace

InputFile checkInputFile(const std::string& path, std::uintmax_t mostBytes) {
  InputFile file;
  std::error_code error;
  const fs::file_status linked = fs::symlink_status(path, error);
  if (!fs::exists(linked)) {
    return file;
  }
  file.state = InputFile::State::kUnusable;
  const fs::file_status status = fs::status(path, error);
  if (error.value() == ELOOP) {
    file.problem = "es un enlace simbolico que no lleva a ningun fichero (enlaces en bucle)";
    return file;
  }
  if (!fs::exists(status)) {
    file.problem =
        "es un enlace simbolico a " + fs::read_symlink(path, error).string() + ", que no existe";
    return file;
  }
  if (!fs::is_regular_file(status)) {
    file.problem = kindProblem(status.type());
    return file;
  }
  file.size = fs::file_size(path, error);
  if (error) {
    file.problem = "no se puede saber su tamano";
    return file;
  }
  if (file.size > mostBytes) {
    file.problem = "mide " + std::to_string(file.size) + " bytes y se aceptan hasta " +
                   std::to_string(mostBytes);
    return file;
  }
  file.state = InputFile::State::kRegular;
  return file;
}

std::chrono::milliseconds storageDeadline(std::uintmax_t bytes) {
  return std::chrono::milliseconds(5000 + bytes / 10000);
}

std::string storageProblem(const std::string& path, std::chrono::milliseconds deadline) {
  const InputFile file = checkInputFile(path);
  if (file.state == InputFile::State::kMissing) {
    return "no existe";
  }
  if (file.state == InputFile::State::kUnusable) {
    return file.problem;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return "no se pudo leer en un proceso aparte (fork)";
  }
  if (child == 0) {
    readInChild(path);
  }
  int status = 0;
  switch (waitWithDeadline(child, deadline, status)) {
    case Waited::kDeadline:
      return "no termino de leerse en " + std::to_string(deadline.count()) + " ms";
    case Waited::kLost:
      return "no se pudo saber si OpenCV lo lee (se perdio el proceso que lo leia)";
    case Waited::kEnded:
      break;
  }
  if (WIFSIGNALED(status)) {
    return "el lector de OpenCV fallo al leerlo (senal " + std::to_string(WTERMSIG(status)) + ")";
  }
  switch (WEXITSTATUS(status)) {
    case kStorageRead:
      return std::string();
    case kStorageNotAMap:
      return "no empieza por claves con sus valores (es una lista o un valor suelto)";
    default:
      return "OpenCV no lo lee como fichero XML o YAML";
  }
}

}  // namespace stereo
