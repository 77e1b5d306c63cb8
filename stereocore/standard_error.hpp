#pragma once

// Sends the process's standard error nowhere while it lives. Decoding a damaged image makes the
// image libraries print their own complaint there ("libpng error: Read Error"), which our own
// line already says. Standard error is the whole process's: objectdepth, the one program with
// threads of its own, writes its only standard-error line after they have stopped, and two grabs
// at once (StereoRig::setConcurrentCameras) run inside one silencing, since each restoring the
// descriptor it saved could leave the other's in place.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced();
  ~StandardErrorSilenced();
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_;
};
