#pragma once

namespace stereo {

// Sends the process's standard error nowhere while it lives. Decoding a damaged image makes the
// image libraries print their own complaint there ("libpng error: Read Error"), which our own
// line already says. Standard error is the whole process's, so the silencing is too: silencers
// alive at the same time, on any threads (two cameras grabbed at once), share one silencing,
// which the first starts and the last ends. objectdepth, the one program with threads of its own,
// writes its only standard-error line after they have stopped.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced();
  ~StandardErrorSilenced();
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;
};

}  // namespace stereo
