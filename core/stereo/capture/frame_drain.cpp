/*
 * Pairs the frames of two live cameras by estimating when each was taken and grabbing the older
 * camera again. drainStaleFrames feeds both clocks, then repeats laggingCamera and one grab until
 * neither lags, a grab fails or the limit is reached. Separately, pipelineIsLive builds a pipeline
 * unstarted to ask whether a source is live.
 */
#include "stereo/capture/frame_drain.hpp"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace stereo {

void FrameClock::add(double returnedMs, double stampMs) {
  if (!std::isfinite(stampMs) || stampMs <= 0) {
    known_ = false;
    return;
  }
  if (known_ && stampMs < lastStamp_) {
    reset();
  }
  if (known_ && stampMs > lastStamp_) {
    const double step = stampMs - lastStamp_;
    period_ = period_ > 0 ? std::min(period_, step) : step;
  }
  // Time spent buffered only raises this gap, hence the minimum: stamps 900 and 1010 returned at
  // 1000 and 1200 give 100 and 190, so the second instant is 1110.
  delay_ = std::min(delay_, returnedMs - stampMs);
  lastStamp_ = stampMs;
  known_ = true;
}

int laggingCamera(const FrameClock& left, const FrameClock& right) {
  if (!left.known() || !right.known()) {
    return -1;
  }
  const double gap = right.instantMs() - left.instantMs();
  const int lagging = gap > 0 ? 0 : 1;
  const double period = (lagging == 0 ? left : right).periodMs();
  // With left at 1000, right at 1100 and a left period of 33, the gap of 100 exceeds 49.5 and 0 is
  // returned.
  return period > 0 && std::fabs(gap) > 1.5 * period ? lagging : -1;
}

int drainStaleFrames(DrainedCamera cameras[2], const std::function<double()>& nowMs) {
  for (int camera = 0; camera < 2; ++camera) {
    cameras[camera].clock->add(cameras[camera].returnedMs, cameras[camera].stampMs());
  }
  for (int k = 0; k < kMostDrainedFrames; ++k) {
    const int lagging = laggingCamera(*cameras[0].clock, *cameras[1].clock);
    if (lagging < 0) {
      break;
    }
    DrainedCamera& camera = cameras[lagging];
    const bool grabbed = camera.grab();
    camera.returnedMs = nowMs();
    if (!grabbed) {
      // The failed grab is not put on the clock, so instantMs still describes the previous frame.
      return lagging;
    }
    camera.clock->add(camera.returnedMs, camera.stampMs());
  }
  return -1;
}

namespace {

bool anyLiveSource(GstElement* element) {
  if (GST_IS_BASE_SRC(element)) {
    return gst_base_src_is_live(GST_BASE_SRC(element)) != FALSE;
  }
  if (!GST_IS_BIN(element)) {
    return false;
  }
  bool live = false;
  GstIterator* sources = gst_bin_iterate_recurse(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (!live && gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
    GstElement* child = GST_ELEMENT(g_value_get_object(&item));
    live = GST_IS_BASE_SRC(child) && gst_base_src_is_live(GST_BASE_SRC(child)) != FALSE;
    // Drops the iterator's reference to child, so live has to be worked out first.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sources);
  return live;
}

}  // namespace

bool pipelineIsLive(const std::string& pipeline) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) {
    return false;
  }
  GError* error = nullptr;
  GstElement* built = gst_parse_launch(pipeline.c_str(), &error);
  g_clear_error(&error);
  if (built == nullptr) {
    return false;
  }
  const bool live = anyLiveSource(built);
  gst_object_unref(built);
  return live;
}

}  // namespace stereo
