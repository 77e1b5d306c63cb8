#pragma once

#include <functional>
#include <limits>
#include <string>

namespace stereo {

// A live camera hands out the frames its driver has buffered, oldest first (a V4L2 device keeps
// about four; a GStreamer queue as many as it is given). When one camera is slower than the
// other, the faster one's buffer fills while the rig waits for the slower one, and its next grab
// returns at once with a frame taken hundreds of ms before: the pair shows two instants, while
// the grabs' own times, a few ms apart, say it does not. So the rig reads each live frame's own
// timestamp (CAP_PROP_POS_MSEC: the buffer's time, on a clock of the camera's own) and grabs the
// camera that lags again until the two frames are within a frame of each other.

// One camera's frame timestamps put on the steady clock. A timestamp says when the frame was
// taken on the camera's clock; the least gap seen between a grab's return and its frame's
// timestamp is the camera's delay for a fresh frame, so a frame's instant on the steady clock is
// its timestamp plus that least gap (for a fresh frame: when its grab returned).
class FrameClock {
 public:
  // A frame grabbed: when its grab returned (steady clock, ms) and its timestamp (ms). A
  // timestamp that is not a positive number means the backend gives none: the clock is then
  // unknown until the next frame that has one. A timestamp earlier than the last one (a stream
  // started again) starts the clock anew.
  void add(double returnedMs, double stampMs);
  // The last frame had a timestamp.
  bool known() const { return known_; }
  // The last frame's instant on the steady clock (ms); only when known.
  double instantMs() const { return lastStamp_ + delay_; }
  // The least step between two frames' timestamps seen (ms): the camera's frame period once it
  // has handed out two frames in a row; 0 before two frames.
  double periodMs() const { return period_; }
  // Forgets every frame (a camera opened again).
  void reset() { *this = FrameClock(); }

 private:
  bool known_ = false;
  double lastStamp_ = 0;
  double delay_ = std::numeric_limits<double>::infinity();
  double period_ = 0;
};

// The camera to grab again so that the pair shows one instant: 0 (left) or 1 (right) when its
// frame is older than the other's by more than one and a half of its own frame periods (the
// half keeps two fresh cameras that run out of phase from grabbing again), -1 when the two are
// close enough or either clock is unknown or has no period yet.
int laggingCamera(const FrameClock& left, const FrameClock& right);

// One of two live cameras as the draining sees it.
struct DrainedCamera {
  std::function<bool()> grab;       // grabs its next frame; false when it has none
  std::function<double()> stampMs;  // the timestamp of the frame last grabbed (ms; 0: none)
  FrameClock* clock;                // its frames so far
  double returnedMs = 0;            // when its last grab returned (steady clock, ms)
};

// After a pair's grabs (returnedMs set, the frames not yet put on the clocks): puts both frames
// on their clocks, then grabs the lagging camera again (laggingCamera) until the two frames are
// of one instant, at most kMostDrainedFrames times, with nowMs giving when each grab returned.
// Returns -1, or the camera (0 left, 1 right) whose grab found no frame, which ends it. Each
// clock's instantMs then says when its camera's frame was taken.
int drainStaleFrames(DrainedCamera cameras[2], const std::function<double()>& nowMs);

// The most grabs of a lagging camera for one pair: a V4L2 device buffers about four frames, and a
// GStreamer source blocked by a full queue hands out the frames it owes at once when it resumes.
inline constexpr int kMostDrainedFrames = 64;

// Whether a GStreamer pipeline's text holds a live source (a camera, a live test pattern, a
// network stream), whose frames go stale in its buffers; a pipeline that reads files is not
// live, and its frames are a recording's, in step with the other camera's. False for a text that
// does not parse. The elements are built to be asked and nothing is started.
bool pipelineIsLive(const std::string& pipeline);

}  // namespace stereo
