#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace stereo {

// The one way the toolkit writes a file.
//
// The bytes go first to a file without a name in the target's folder (O_TMPFILE) or, on a file
// system without such files, to a hidden temporary beside the target. While a named temporary
// exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT wait (in every thread of the program: a handler of
// the whole process is put in place for that moment) and take effect once it is gone. Every write
// and the flush to disk are checked; only then does the file take the target's name, replacing an
// older file in one step. On any failure the older file stays as it was and nothing is left behind,
// and a signal in the middle leaves nothing either.
//
// A target that is a symbolic link stays one: the file the link leads to is replaced, through a
// temporary beside that file. A target whose owner has no write permission (chmod u-w), or that
// this process may not write (another user's file in a shared folder), is refused unless the
// caller passes ReadOnlyTargets::kReplace, as a tool's --force does; the file then keeps its mode.
//
// Each function returns "" on success, otherwise what failed (Spanish, e.g. "el disco esta
// lleno"), for the caller to print in one line that names the file. None of them prints.

enum class ReadOnlyTargets {
  kRefuse,   // a file without write permission stays as it is (the default)
  kReplace,  // replaced all the same
};

// Writes the bytes as the whole content of path. A new file gets mode 0666 less the umask; a
// replaced file keeps its mode.
std::string writeFileSafely(const std::string& path, const std::string& bytes,
                            ReadOnlyTargets readOnly = ReadOnlyTargets::kRefuse);

// A cv::FileStorage file made in memory by fill (format by path's extension: .xml XML, .yml or
// .yaml YAML; any other name is refused) and written with writeFileSafely. An OpenCV failure
// inside fill is returned as the reason.
std::string writeStorageSafely(const std::string& path,
                               const std::function<void(cv::FileStorage&)>& fill,
                               ReadOnlyTargets readOnly = ReadOnlyTargets::kRefuse);

// Whether the name ends in an extension writeStorageSafely writes (.xml, .yml, .yaml, any case).
bool hasStorageExtension(const std::string& path);

// An image encoded in the format its extension names (.png, .jpg, ...) and written with
// writeFileSafely. PNG keeps 8- and 16-bit images exactly.
std::string writeImageSafely(const std::string& path, const cv::Mat& image,
                             ReadOnlyTargets readOnly = ReadOnlyTargets::kRefuse);

// A file of a set written by writeNewFilesSafely.
struct NewFile {
  std::string path;
  std::string bytes;
};

// Writes files that belong together, all of them new, as one set: each is written and flushed
// without a name, then all take their names; when any of them fails nothing of the set is left.
// A name that is taken (a file, a folder or a link, even one that appears meanwhile) is never
// replaced: the set fails on it. Returns "" or the reason, with failedPath the file it concerns.
std::string writeNewFilesSafely(const std::vector<NewFile>& files, std::string& failedPath);

// A hidden temporary that a writer killed by SIGKILL (or a power cut) left beside its target:
// ".NAME.tmp-PID-N" whose PID is no running process. A live writer's temporary (this process's
// or another's) is not stale.
bool isStaleTemporary(const std::string& fileName);

// Removes the stale temporaries (isStaleTemporary) directly inside folder; the names it removed,
// sorted. For a program that holds the folder (a recording session) before it writes there:
// nothing else of the folder is touched.
std::vector<std::string> removeStaleTemporaries(const std::string& folder);

}  // namespace stereo
