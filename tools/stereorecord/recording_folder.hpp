#pragma once

#include <string>

// The folder of a recording:
//   left_%04d.png, right_%04d.png  the pairs exactly as the cameras delivered them (the right
//                                  image upside down), numbered from 0 without a gap, since an
//                                  image sequence is read up to its first missing number;
//   frames.csv                     one row per pair written: index,t_left_ms,t_right_ms,skew_ms.

inline const std::string kFramesFile = "frames.csv";
inline const std::string kFramesHeader = "index,t_left_ms,t_right_ms,skew_ms\n";

// Exit statuses of stereorecord besides 0, kUsageStatus (2), kNoDisplayStatus and
// kUnexpectedFailureStatus (1).
constexpr int kFolderRefusedStatus = 3;  // the folder holds files, or cannot be continued
constexpr int kWriteFailedStatus = 4;    // the folder or a file of it could not be written

// Where a session starts in its folder.
struct RecordingStart {
  int firstIndex = 0;      // number of the first pair the session writes
  std::string framesText;  // frames.csv before the session: the header and any earlier rows
};

struct FolderCheck {
  int status = 0;       // 0 usable, kFolderRefusedStatus or kWriteFailedStatus
  std::string message;  // the one line to print when status is not 0
  RecordingStart start;
};

// Looks at the folder without changing anything. A folder that does not exist or is empty starts
// a new recording. A folder holding anything is refused, unless append is set and it holds a
// recording that can be continued: left and right images numbered 0..N-1 without a gap and a
// frames.csv listing exactly those N pairs; the session then starts at N. Other files in the
// folder do not matter to --append.
FolderCheck checkRecordingFolder(const std::string& folder, bool append);

// Creates the folder when it is missing and writes frames.csv as the start gives it, which also
// proves that the folder can be written. Returns "" or the line to print (kWriteFailedStatus).
std::string prepareRecordingFolder(const std::string& folder, const RecordingStart& start);

// folder/left_0007.png, folder/right_0007.png; side is "left" or "right".
std::string framePath(const std::string& folder, const std::string& side, int index);

// One row of frames.csv, times in ms with three decimals; the skew is right minus left.
std::string framesRow(int index, double leftMs, double rightMs);
