/*
 * Decides whether a session may record into a folder and at which number it starts, then makes the
 * folder ready. checkRecordingFolder only reads, and its RecordingStart is what
 * prepareRecordingFolder later acts on. The folder must exist before FolderLock can open it, and
 * prepareRecordingFolder relies on that lock being held, since it removes temporaries and moves
 * images. framePath and framesRow define the file names and CSV rows, and the check uses framePath
 * too, so that names read and names written agree.
 */
#include "stereorecord/recording_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "stereo/base/exit_status.hpp"
#include "stereo/cli/command_line.hpp"
#include "stereo/io/safe_write.hpp"

namespace stereo {

namespace fs = std::filesystem;

namespace {

const char* const kNoOverwrite =
    "stereorecord no sobrescribe nada: use una carpeta nueva o vacia, o --append para continuar "
    "la grabacion que tenga";

FolderCheck refused(const std::string& message) {
  FolderCheck check;
  check.status = code(ExitStatus::kInputRefused);
  check.message = message;
  return check;
}

// The defaults already mean status 0 and first number 0; only the header has to be filled in.
FolderCheck newRecording() {
  FolderCheck check;
  check.start.framesText = kFramesHeader;
  return check;
}

std::string cannotContinue(const std::string& folder, const std::string& why) {
  return "ERROR: no se puede continuar la grabacion de " + folder + ": " + why;
}

// The sets are ordered, which firstMissing and the lower_bound search in continuation depend on.
struct FolderContents {
  std::vector<std::string> names;  // every entry, sorted
  std::set<int> left;              // numbers of left_NNNN.png
  std::set<int> right;             // numbers of right_NNNN.png
};

// Only the names a session writes count as frames: right_00000.png is not frame 0 of a sequence
// read as right_%04d.png. Temporaries that a killed writer left are nobody's files: they do not
// count, and prepareRecordingFolder removes them.
bool readContents(const std::string& folder, FolderContents& contents) {
  // Nine digits at most, so that std::stoi cannot overflow an int.
  static const std::regex frameName(R"((left|right)_(\d{4,9})\.png)");
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (isStaleTemporary(name)) {
      continue;
    }
    contents.names.push_back(name);
    std::smatch match;
    if (std::regex_match(name, match, frameName)) {
      const int number = std::stoi(match[2]);
      // Builds the name again from its number and compares: left_00007.png gives 7, whose name is
      // left_0007.png, so it does not count, while left_12345.png does.
      if (fs::path(framePath("", match[1], number)).filename() == name) {
        (match[1] == "left" ? contents.left : contents.right).insert(number);
      }
    }
  }
  // Directory order is unspecified; sorting makes the refusal message name the same first file
  // each time.
  std::sort(contents.names.begin(), contents.names.end());
  return !error;
}

// The first number below count missing from the set, or count when none is.
int firstMissing(const std::set<int>& numbers, int count) {
  // The set {0, 1, 3} with count 4 gives 2 at the gap; {0, 1} with count 3 also gives 2, because
  // the numbers run out.
  int expected = 0;
  for (const int number : numbers) {
    if (number != expected) {
      return expected;
    }
    ++expected;
  }
  return expected < count ? expected : count;
}

// The index column of frames.csv, or false when the header is not ours or a row has no index.
bool readListedIndices(const std::string& text, std::vector<int>& indices) {
  std::istringstream lines(text);
  std::string line;
  // getline drops the line end, so it is put back before comparing. An empty file fails here as
  // well.
  if (!std::getline(lines, line) || line + "\n" != kFramesHeader) {
    return false;
  }
  while (std::getline(lines, line)) {
    int index = -1;
    char comma = 0;
    std::istringstream row(line);
    // Only the index and the comma after it are checked, not the times. A blank line has no index
    // and makes the whole listing unreadable.
    if (!(row >> index >> comma) || comma != ',') {
      return false;
    }
    indices.push_back(index);
  }
  return true;
}

FolderCheck continuation(const std::string& folder, const FolderContents& contents) {
  const std::string framesPath = (fs::path(folder) / kFramesFile).string();
  std::ifstream file(framesPath, std::ios::binary);
  if (!file) {
    // Without a listing or any frame images there is nothing to continue, so other files in the
    // folder do not prevent a new recording.
    if (contents.left.empty() && contents.right.empty()) {
      return newRecording();
    }
    return refused(cannotContinue(folder, "falta " + framesPath));
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<int> listed;
  bool inOrder = readListedIndices(text.str(), listed);
  for (std::size_t i = 0; inOrder && i < listed.size(); ++i) {
    // Each row must hold its own position, which rules out gaps and repeats alike: for indices 0,
    // 1, 1 the third row fails because 1 is not 2.
    inOrder = listed[i] == static_cast<int>(i);
  }
  if (!inOrder) {
    return refused(cannotContinue(folder, framesPath + " no lista los pares en orden desde el 0, " +
                                              "con la cabecera " +
                                              kFramesHeader.substr(0, kFramesHeader.size() - 1)));
  }
  // Every listed pair has its two images.
  const int count = static_cast<int>(listed.size());
  const std::pair<const char*, const std::set<int>*> sides[] = {{"left", &contents.left},
                                                                {"right", &contents.right}};
  for (const auto& [side, numbers] : sides) {
    const int missing = firstMissing(*numbers, count);
    // Only a gap among the listed pairs matters; images numbered count or higher are dealt with
    // below.
    if (missing < count) {
      return refused(cannotContinue(
          folder, "falta " + framePath(folder, side, missing) + " y hay pares hasta el " +
                      std::to_string(count - 1) +
                      "; una secuencia de imagenes se corta en el primer numero que falta"));
    }
  }
  FolderCheck check;
  check.start.firstIndex = count;
  check.start.framesText = text.str();
  // The text cannot be empty here, as its header was matched. Without a final line end, the first
  // new row would be joined to the last old one.
  if (check.start.framesText.back() != '\n') {
    check.start.framesText += '\n';
  }
  for (const auto& [side, numbers] : sides) {
    // With 10 pairs listed, left_0010.png, right_0010.png and right_0011.png are collected. Left
    // in place, they would carry numbers the new session is about to use.
    for (auto number = numbers->lower_bound(count); number != numbers->end(); ++number) {
      check.start.unlisted.push_back(fs::path(framePath("", side, *number)).filename().string());
    }
  }
  std::sort(check.start.unlisted.begin(), check.start.unlisted.end());
  return check;
}

// Compares errno values, so callers pass codes from the system or generic category.
std::string folderReason(const std::error_code& error) {
  switch (error.value()) {
    case ENOTDIR:
    case EEXIST:
      return "una parte de la ruta es un fichero, no una carpeta";
    case EACCES:
    case EPERM:
      return "no hay permiso para crearla";
    case EROFS:
      return "el sistema de ficheros es de solo lectura";
    case ENOSPC:
      return "el disco esta lleno";
    default:
      return error.message();
  }
}

}  // namespace

FolderCheck checkRecordingFolder(const std::string& folder, bool append) {
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  // The argument's form matters only for a folder still to be created; one that exists is accepted
  // whatever its name.
  if (const auto problem = folderArgumentProblem(folder); problem && !fs::exists(status)) {
    return refused("ERROR: " + folder + " " + *problem +
                   "; se acepta una carpeta que exista o un nombre nuevo");
  }
  if (!fs::exists(status)) {
    return newRecording();
  }
  if (!fs::is_directory(status)) {
    return refused("ERROR: " + folder + " no es una carpeta; " + kNoOverwrite);
  }
  FolderContents contents;
  if (!readContents(folder, contents)) {
    return refused("ERROR: no se puede leer la carpeta " + folder +
                   "; se acepta una carpeta que se pueda leer y escribir");
  }
  // Temporaries were left out of names, so a folder holding nothing else counts as empty.
  if (contents.names.empty()) {
    return newRecording();
  }
  if (!append) {
    return refused("ERROR: la carpeta " + folder + " ya tiene ficheros (" + contents.names.front() +
                   (contents.names.size() > 1 ? ", ..." : "") + "); " + kNoOverwrite);
  }
  return continuation(folder, contents);
}

std::string createRecordingFolder(const std::string& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // create_directories reports no error for a folder that already exists, so calling this again
  // does no harm. The second test catches a path that is still not a folder, and then supplies the
  // error that was not set.
  if (error || !fs::is_directory(folder)) {
    return "ERROR al crear la carpeta " + folder + ": " +
           folderReason(error ? error : std::make_error_code(std::errc::not_a_directory)) +
           "; se acepta una carpeta donde se pueda escribir";
  }
  return std::string();
}

FolderLock::FolderLock(const std::string& folder) {
  // flock needs an open descriptor, and a folder can only be opened for reading. O_CLOEXEC keeps a
  // program started from this one from inheriting the descriptor and prolonging the hold.
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // LOCK_NB makes a second session fail at once with EWOULDBLOCK instead of waiting for the first
  // to end.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    return;
  }
  if (fd_ >= 0 && errno == EWOULDBLOCK) {
    status_ = code(ExitStatus::kInputRefused);
    message_ = "ERROR: otra sesion de stereorecord esta grabando en " + folder +
               "; espere a que termine o use otra carpeta";
    return;
  }
  // A file system without locks (some network ones) still records; the user is told.
  message_ = "AVISO: no se puede bloquear la carpeta " + folder + " (" + std::strerror(errno) +
             "); no grabe en ella desde otra sesion a la vez";
}

FolderLock::~FolderLock() {
  // fd_ is also open when another session holds the folder; closing it then leaves that session's
  // lock alone, because the lock belongs to the other open descriptor.
  if (fd_ >= 0) {
    ::close(fd_);  // ends the hold
  }
}

std::string prepareRecordingFolder(const std::string& folder, const RecordingStart& start,
                                   std::string& notice) {
  notice.clear();
  // Under the hold no writer of this program is at work here: a temporary whose writer is gone
  // would otherwise stay for good beside the images.
  removeStaleTemporaries(folder);
  if (!start.unlisted.empty()) {
    std::string aside;
    for (int k = 1;; ++k) {
      aside = (fs::path(folder) / ("sin_listar_" + std::to_string(k))).string();
      // mkdir tests and creates in one step, so a folder from an earlier recovery is not mixed
      // with this one: when sin_listar_1 and sin_listar_2 exist, the images go to sin_listar_3.
      // Any error other than EEXIST ends the search, which would otherwise not stop.
      if (::mkdir(aside.c_str(), 0777) == 0) {
        break;
      }
      if (errno != EEXIST) {
        return "ERROR al crear la carpeta " + aside +
               " para las imagenes que frames.csv no lista: " +
               folderReason(std::error_code(errno, std::generic_category()));
      }
    }
    for (const std::string& name : start.unlisted) {
      const fs::path from = fs::path(folder) / name;
      std::error_code error;
      // A failure part way leaves the images already moved in the new subfolder and returns before
      // frames.csv is written.
      fs::rename(from, fs::path(aside) / name, error);
      if (error) {
        return "ERROR al apartar " + from.string() + " en " + aside + ": " + folderReason(error);
      }
    }
    // The names are sorted, so the first and the last give the range; a single image is named
    // alone.
    notice = "AVISO: " + std::to_string(start.unlisted.size()) + " imagenes de " + folder +
             " que frames.csv no lista (" + start.unlisted.front() +
             (start.unlisted.size() > 1 ? " a " + start.unlisted.back() : std::string()) +
             ", de una sesion que no termino) apartadas en " + aside;
  }
  const std::string framesPath = (fs::path(folder) / kFramesFile).string();
  // Written even when continuing, where it puts back the earlier rows with their final line end.
  const std::string reason = writeFileSafely(framesPath, start.framesText);
  if (!reason.empty()) {
    return "ERROR al escribir " + framesPath + ": " + reason;
  }
  return std::string();
}

std::string framePath(const std::string& folder, const std::string& side, int index) {
  char name[40];
  // Four digits is a minimum width: 7 becomes 0007, while 12345 keeps all five. An empty folder
  // gives the bare file name.
  std::snprintf(name, sizeof(name), "%s_%04d.png", side.c_str(), index);
  return (fs::path(folder) / name).string();
}

std::string framesRow(int index, double leftMs, double rightMs) {
  char row[96];
  // The skew is taken before rounding, so it can differ in the last digit from the printed times:
  // 10.0004 and 20.0006 print as 10.000 and 20.001, with a skew of 10.000.
  std::snprintf(row, sizeof(row), "%d,%.3f,%.3f,%.3f\n", index, leftMs, rightMs, rightMs - leftMs);
  return row;
}

}  // namespace stereo
