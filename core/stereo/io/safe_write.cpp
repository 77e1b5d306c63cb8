#include "stereo/io/safe_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace stereo {

namespace fs = std::filesystem;

namespace {

std::string reasonFor(int error) {
  switch (error) {
    case ENOSPC:
      return "el disco esta lleno";
    case EDQUOT:
      return "se ha agotado la cuota de disco";
    case EFBIG:
      return "el fichero supera el tamano que admite el sistema";
    case EACCES:
    case EPERM:
      return "no hay permiso de escritura en la carpeta";
    case EROFS:
      return "el sistema de ficheros es de solo lectura";
    case ENOENT:
    case ENOTDIR:
      return "la carpeta no existe";
    case EISDIR:
      return "el nombre es el de una carpeta";
    case EIO:
      return "error de entrada/salida del disco";
    default:
      return std::strerror(error);
  }
}

fs::path folderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// The signals that end a program from outside wait while a named temporary exists, so that it
// is either removed or renamed before the program can end.
//
// A thread's signal mask would not do: the kernel hands a signal sent to the process to any
// thread that does not block it, and that thread would end the program in the middle of another
// thread's write. So while any thread holds a named temporary, a handler of the whole process
// takes the four signals. It notes the signal, which keeps new temporaries from being made, waits
// until no thread holds one, puts the earlier handling back and raises the signal again. A thread
// inside this code cannot wait for itself: when the signal arrives there, the thread raises it
// again itself once it holds no temporary. The kernel may also run a handler it chose just before
// the earlier handling was put back; it ends the program all the same.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kTerminationSignalCount = std::size(kTerminationSignals);

std::mutex deferralMutex;  // taken only by threads inside this code, never by the handler
struct sigaction earlierHandling[kTerminationSignalCount];
std::atomic<int> temporariesHeld{0};
std::atomic<int> endingSignal{0};  // a signal noted while temporaries were held, or 0
// Atomic, so that the compiler keeps its stores where they are written: the handler may run
// between any two instructions of the same thread.
thread_local std::atomic<bool> insideSafeWrite{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler uses these");

void putEarlierHandlingBack() {
  for (std::size_t i = 0; i < kTerminationSignalCount; ++i) {
    ::sigaction(kTerminationSignals[i], &earlierHandling[i], nullptr);
  }
}

void pauseBriefly() {
  const timespec millisecond{0, 1000000};
  ::nanosleep(&millisecond, nullptr);
}

// Usually the end of the program; one that ignores or handles the signal itself goes on.
void raiseNotedSignal() {
  const int signal = endingSignal.load();
  if (signal == 0) {
    return;
  }
  putEarlierHandlingBack();
  ::raise(signal);
  endingSignal.store(0);
}

extern "C" void endOnceNoTemporaryIsHeld(int signal) {
  const int savedErrno = errno;
  endingSignal.store(signal);
  if (!insideSafeWrite) {
    while (temporariesHeld.load() > 0) {
      pauseBriefly();
    }
    raiseNotedSignal();
  }
  errno = savedErrno;
}

class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    insideSafeWrite = true;
    std::unique_lock<std::mutex> lock(deferralMutex);
    while (endingSignal.load() != 0) {
      if (temporariesHeld.load() == 0) {
        raiseNotedSignal();  // noted by a handler that ran in this thread
      } else {
        lock.unlock();
        pauseBriefly();
        lock.lock();
      }
    }
    if (temporariesHeld.fetch_add(1) == 0) {
      struct sigaction handling {};
      handling.sa_handler = endOnceNoTemporaryIsHeld;
      handling.sa_flags = SA_RESTART;
      sigfillset(&handling.sa_mask);
      for (std::size_t i = 0; i < kTerminationSignalCount; ++i) {
        ::sigaction(kTerminationSignals[i], &handling, &earlierHandling[i]);
      }
    }
  }
  ~TerminationSignalsHeld() {
    {
      const std::lock_guard<std::mutex> lock(deferralMutex);
      if (temporariesHeld.fetch_sub(1) == 1) {
        putEarlierHandlingBack();
      }
    }
    insideSafeWrite = false;
    // A signal noted from here on is raised by the handler itself.
    if (temporariesHeld.load() == 0) {
      raiseNotedSignal();
    }
  }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;
};

std::string hiddenTemporaryBeside(const std::string& path) {
  std::random_device random;
  const fs::path target(path);
  return (folderOf(path) / ("." + target.filename().string() + ".tmp-" +
                            std::to_string(::getpid()) + "-" + std::to_string(random())))
      .string();
}

// Writes everything, retrying after interruptions and short writes; 0 or the errno.
int writeAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (step == 0) {
      return EIO;
    }
    written += static_cast<std::size_t>(step);
  }
  return 0;
}

// The written size agrees with what was meant and the data is on the disk; 0 or the errno.
int completeAndFlush(int fd, std::size_t expectedSize) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return errno;
  }
  if (static_cast<std::size_t>(status.st_size) != expectedSize) {
    return EIO;
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

void keepModeOfReplacedFile(int fd, const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
}

void flushFolder(const std::string& path) {
  const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// Written to a file that has no name until it is complete.
std::string writeThroughUnnamedFile(int fd, const std::string& path, const std::string& bytes) {
  keepModeOfReplacedFile(fd, path);
  int error = writeAll(fd, bytes);
  if (error == 0) {
    error = completeAndFlush(fd, bytes.size());
  }
  if (error != 0) {
    ::close(fd);
    return reasonFor(error);
  }
  // The file gets a hidden name, then the target's: a link cannot replace an existing file.
  const std::string temporary = hiddenTemporaryBeside(path);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const TerminationSignalsHeld held;
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    error = errno;
    ::close(fd);
    return reasonFor(error);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return reasonFor(error);
  }
  flushFolder(path);
  return std::string();
}

std::string writeThroughHiddenTemporary(const std::string& path, const std::string& bytes) {
  const TerminationSignalsHeld held;
  const std::string temporary = hiddenTemporaryBeside(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return reasonFor(errno);
  }
  keepModeOfReplacedFile(fd, path);
  int error = writeAll(fd, bytes);
  if (error == 0) {
    error = completeAndFlush(fd, bytes.size());
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return reasonFor(error);
  }
  flushFolder(path);
  return std::string();
}

// Where the bytes go: the file a chain of symbolic links leads to, so that the link stays a link
// and the shared file it names is the one replaced. Relative links are read from the link's
// folder. "" with the reason when the chain does not end.
constexpr int kMostLinksFollowed = 40;  // the kernel's own limit for a path

std::string finalTarget(const std::string& path, std::string& reason) {
  fs::path current(path);
  for (int step = 0; step <= kMostLinksFollowed; ++step) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (!fs::is_symlink(status)) {
      return current.string();
    }
    const fs::path next = fs::read_symlink(current, error);
    if (error) {
      reason = "no se puede leer el enlace simbolico " + current.string();
      return std::string();
    }
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  reason = "el enlace simbolico no lleva a ningun fichero (enlaces en bucle)";
  return std::string();
}

// A file that its owner may not write, or that this process may not write, is not replaced: the
// replacement would take a new owner and mode and undo the protection. "" when it may be replaced
// or does not exist.
std::string protectionOf(const std::string& target, ReadOnlyTargets readOnly) {
  struct stat existing {};
  if (readOnly == ReadOnlyTargets::kReplace || ::stat(target.c_str(), &existing) != 0 ||
      !S_ISREG(existing.st_mode)) {
    return std::string();
  }
  if ((existing.st_mode & S_IWUSR) == 0) {
    return "el fichero es de solo lectura (su dueno no tiene permiso de escritura); se acepta "
           "un fichero con ese permiso (chmod u+w) o un nombre nuevo";
  }
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return "no hay permiso para escribir en el fichero (es de otro usuario); se acepta un "
           "fichero que este usuario pueda escribir o un nombre nuevo";
  }
  return std::string();
}

// One file of a set, written but not yet in place: an unnamed file (fd open) or a hidden
// temporary beside its target.
struct PreparedFile {
  std::string target;
  int fd = -1;            // an unnamed file, or -1
  std::string temporary;  // a hidden temporary, or ""
  bool placed = false;
};

// Writes and flushes the bytes into a file that has no name yet, or a hidden temporary; the
// reason or "".
std::string prepareNewFile(const std::string& target, const std::string& bytes,
                           PreparedFile& prepared) {
  prepared.target = target;
  int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    prepared.temporary = hiddenTemporaryBeside(target);
    fd = ::open(prepared.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      prepared.temporary.clear();
    }
  }
  if (fd < 0) {
    return reasonFor(errno);
  }
  prepared.fd = fd;
  int error = writeAll(fd, bytes);
  if (error == 0) {
    error = completeAndFlush(fd, bytes.size());
  }
  return error == 0 ? std::string() : reasonFor(error);
}

// Gives the prepared file its target's name; a link never replaces a file that is there.
int placeNewFile(PreparedFile& prepared) {
  const std::string source = prepared.temporary.empty()
                                 ? "/proc/self/fd/" + std::to_string(prepared.fd)
                                 : prepared.temporary;
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, prepared.target.c_str(),
               prepared.temporary.empty() ? AT_SYMLINK_FOLLOW : 0) != 0) {
    return errno;
  }
  prepared.placed = true;
  return 0;
}

void discardPrepared(std::vector<PreparedFile>& set, bool removePlaced) {
  for (PreparedFile& prepared : set) {
    if (prepared.fd >= 0) {
      ::close(prepared.fd);
      prepared.fd = -1;
    }
    if (!prepared.temporary.empty()) {
      ::unlink(prepared.temporary.c_str());
    }
    if (removePlaced && prepared.placed) {
      ::unlink(prepared.target.c_str());
    }
  }
}

const char* const kStorageFormats =
    "el nombre debe terminar en .xml, .yml o .yaml, los formatos que se escriben";

}  // namespace

bool hasStorageExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension == ".xml" || extension == ".yml" || extension == ".yaml";
}

std::string writeFileSafely(const std::string& path, const std::string& bytes,
                            ReadOnlyTargets readOnly) {
  if (path.empty()) {
    return "falta el nombre del fichero";
  }
  std::string reason;
  const std::string target = finalTarget(path, reason);
  if (target.empty()) {
    return reason;
  }
  std::error_code error;
  if (fs::is_directory(target, error)) {
    return reasonFor(EISDIR);
  }
  reason = protectionOf(target, readOnly);
  if (!reason.empty()) {
    return reason;
  }
  const int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    return writeThroughUnnamedFile(fd, target, bytes);
  }
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    return writeThroughHiddenTemporary(target, bytes);
  }
  return reasonFor(errno);
}

std::string writeStorageSafely(const std::string& path,
                               const std::function<void(cv::FileStorage&)>& fill,
                               ReadOnlyTargets readOnly) {
  // A folder is named as such before its name is judged as a file's.
  std::error_code error;
  if (fs::is_directory(path, error)) {
    return reasonFor(EISDIR);
  }
  // OpenCV would write any other name as YAML without a word.
  if (!hasStorageExtension(path)) {
    return kStorageFormats;
  }
  std::string text;
  try {
    cv::FileStorage storage(path, cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    if (!storage.isOpened()) {
      return kStorageFormats;
    }
    fill(storage);
    text = storage.releaseAndGetString();
  } catch (const cv::Exception& failure) {
    return "OpenCV no pudo componer el fichero: " + failure.err;
  }
  return writeFileSafely(path, text, readOnly);
}

std::string writeImageSafely(const std::string& path, const cv::Mat& image,
                             ReadOnlyTargets readOnly) {
  const std::string extension = fs::path(path).extension().string();
  std::vector<uchar> encoded;
  try {
    if (extension.empty() || !cv::imencode(extension, image, encoded)) {
      return "OpenCV no sabe guardar esta imagen como " +
             (extension.empty() ? std::string("fichero sin extension") : extension);
    }
  } catch (const cv::Exception& failure) {
    return "OpenCV no pudo codificar la imagen como " + extension + ": " + failure.err;
  }
  return writeFileSafely(path, std::string(encoded.begin(), encoded.end()), readOnly);
}

std::string writeNewFilesSafely(const std::vector<NewFile>& files, std::string& failedPath) {
  failedPath.clear();
  // From the first temporary to the last one gone, and the set placed or taken back.
  const TerminationSignalsHeld held;
  std::vector<PreparedFile> set(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code error;
    std::string reason;
    if (files[i].path.empty()) {
      reason = "falta el nombre del fichero";
    } else if (fs::exists(fs::symlink_status(files[i].path, error))) {
      reason = "ya existe y no se sobrescribe";
    } else {
      reason = prepareNewFile(files[i].path, files[i].bytes, set[i]);
    }
    if (!reason.empty()) {
      discardPrepared(set, false);
      failedPath = files[i].path;
      return reason;
    }
  }
  for (PreparedFile& prepared : set) {
    const int error = placeNewFile(prepared);
    if (error != 0) {
      discardPrepared(set, true);
      failedPath = prepared.target;
      return error == EEXIST ? "ya existe y no se sobrescribe" : reasonFor(error);
    }
  }
  discardPrepared(set, false);
  for (const NewFile& file : files) {
    flushFolder(file.path);
  }
  return std::string();
}

bool isStaleTemporary(const std::string& fileName) {
  // ".NAME.tmp-PID-N", as hiddenTemporaryBeside names it.
  const std::size_t mark = fileName.rfind(".tmp-");
  if (fileName.size() < 2 || fileName[0] != '.' || mark == std::string::npos || mark < 2) {
    return false;
  }
  const std::size_t dash = fileName.find('-', mark + 5);
  const std::string pid =
      fileName.substr(mark + 5, dash == std::string::npos ? 0 : dash - mark - 5);
  const std::string number = dash == std::string::npos ? std::string() : fileName.substr(dash + 1);
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(pid) || !digits(number)) {
    return false;
  }
  const long long process = std::stoll(pid);
  if (process <= 0 || process > std::numeric_limits<pid_t>::max() || process == ::getpid()) {
    return false;
  }
  // No such process: its writer is gone. EPERM means a process of another user lives there.
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

std::vector<std::string> removeStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::error_code kind;
    if (isStaleTemporary(name) && entry->is_regular_file(kind) &&
        ::unlink(entry->path().c_str()) == 0) {
      removed.push_back(name);
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace stereo
