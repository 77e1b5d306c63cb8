#include "stereo/base/exit_status.hpp"
#pragma once

#include <string>
#include <vector>

namespace stereo {

// The folder of a recording:
//   left_%04d.png, right_%04d.png  the pairs exactly as the cameras delivered them (the right
//                                  image upside down), numbered from 0 without a gap, since an
//                                  image sequence is read up to its first missing number;
//   frames.csv                     one row per pair written: index,t_left_ms,t_right_ms,skew_ms.

inline const std::string kFramesFile = "frames.csv";
inline const std::string kFramesHeader = "index,t_left_ms,t_right_ms,skew_ms\n";

// Exit statuses of stereorecord (ExitStatus): 0; 1 no display, a camera that never delivered or an
// unexpected failure; 2 a bad command line; 3 (kInputRefused) the folder holds files, or cannot be
// continued; 4 (kWriteFailed) the folder or a file of it could not be written.

// Where a session starts in its folder.
struct RecordingStart {
  int firstIndex = 0;      // number of the first pair the session writes
  std::string framesText;  // frames.csv before the session: the header and any earlier rows
  // Images numbered from firstIndex on that frames.csv does not list, left by a session that
  // was killed before it could list or remove them (file names, sorted); set aside on prepare.
  std::vector<std::string> unlisted;
};

struct FolderCheck {
  int status = 0;       // 0 usable, ExitStatus::kInputRefused or kWriteFailed (as codes)
  std::string message;  // the one line to print when status is not 0
  RecordingStart start;
};

// Looks at the folder without changing anything. A folder that does not exist or is empty starts
// a new recording. A folder holding anything is refused, unless append is set and it holds a
// recording that can be continued: a frames.csv listing pairs 0..N-1 in order and the left and
// right images of each of them, named as a session names them (left_0000.png, not left_00000.png);
// the session then starts at N. Temporaries that killed writers left do not count as files. Images
// numbered N or more are what a killed session wrote but never listed: they go into start.unlisted.
// Other files in the folder do not matter to --append.
FolderCheck checkRecordingFolder(const std::string& folder, bool append);

// Creates the folder, and its parents, when it is missing. Returns "" or the line to print
// (ExitStatus::kWriteFailed).
std::string createRecordingFolder(const std::string& folder);

// The exclusive hold of one session on its folder, from construction to destruction: a second
// session into the same folder, of this or of another process, finds it held (flock on the
// folder itself, so that nothing is added to the folder and the hold ends with the process even
// when it is killed).
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // 0 held (or the file system cannot lock: see message), ExitStatus::kInputRefused when another
  // session holds the folder.
  int status() const { return status_; }
  // "" or the one line to print: the refusal, or a warning that the folder could not be locked.
  const std::string& message() const { return message_; }

 private:
  int fd_ = -1;
  int status_ = 0;
  std::string message_;
};

// Removes the temporaries that killed writers left in the folder (isStaleTemporary in
// stereo/io/safe_write.hpp), moves start.unlisted into a new subfolder sin_listar_K (the first K
// from 1 that is free) and
// writes frames.csv as the start gives it, which also proves that the folder can be written.
// Returns "" or the line to print (ExitStatus::kWriteFailed); notice gets the line that says where
// unlisted images went, or "" when there were none.
std::string prepareRecordingFolder(const std::string& folder, const RecordingStart& start,
                                   std::string& notice);

// folder/left_0007.png, folder/right_0007.png; side is "left" or "right".
std::string framePath(const std::string& folder, const std::string& side, int index);

// One row of frames.csv, times in ms with three decimals; the skew is right minus left.
std::string framesRow(int index, double leftMs, double rightMs);

}  // namespace stereo
