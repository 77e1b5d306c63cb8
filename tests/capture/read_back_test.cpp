/*
 * Checks that applyMode reports what a camera really accepted rather than what its calls returned.
 * A fake device keeps a map of property values and a set of the properties it will change, and
 * silently ignores the rest. Each case applies a mode to a fresh device, then compares the
 * description read back and the list of requests that didn't take effect.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "stereo/capture/camera_source.hpp"

namespace stereo {

namespace {

// Reads exactly four characters, so the code must have at least that many.
int fourcc(const char* code) {
  return cv::VideoWriter::fourcc(code[0], code[1], code[2], code[3]);
}

// A device that starts in YUYV 640x480 at 30 fps, takes only the settings it is told to, answers
// every call as done (as drivers do), and keeps its manual exposure only while automatic exposure
// is off.
class FakeDevice : public DeviceControls {
 public:
  explicit FakeDevice(std::set<int> takes) : takes_(std::move(takes)) {
    values_[cv::CAP_PROP_FOURCC] = fourcc("YUYV");
    values_[cv::CAP_PROP_FRAME_WIDTH] = 640;
    values_[cv::CAP_PROP_FRAME_HEIGHT] = 480;
    values_[cv::CAP_PROP_FPS] = 30;
    values_[cv::CAP_PROP_AUTO_EXPOSURE] = 3;
    values_[cv::CAP_PROP_EXPOSURE] = 300;
    values_[cv::CAP_PROP_WB_TEMPERATURE] = 6500;
  }
  bool set(int property, double value) override {
    // Only the value 1 counts as manual exposure here. The start value is 3, so applyMode must
    // switch automatic exposure off before it sets the exposure, or the new value is dropped.
    const bool manualExposure = values_[cv::CAP_PROP_AUTO_EXPOSURE] == 1;
    if (takes_.count(property) != 0 && (property != cv::CAP_PROP_EXPOSURE || manualExposure)) {
      values_[property] = value;
    }
    // Success even for an ignored setting, which leaves reading the value back as the only way to
    // notice.
    return true;
  }
  double get(int property) const override {
    // A property without a stored value reads as 0; find is used because operator[] would insert
    // and can't be called in a const method.
    const auto found = values_.find(property);
    return found == values_.end() ? 0 : found->second;
  }

 private:
  std::set<int> takes_;
  std::map<int, double> values_;
};

TEST(ModeReadBack, ReportsWhatTheDeviceDidNotTake) {
  const std::set<int> everything = {cv::CAP_PROP_FOURCC,        cv::CAP_PROP_FRAME_WIDTH,
                                    cv::CAP_PROP_FRAME_HEIGHT,  cv::CAP_PROP_FPS,
                                    cv::CAP_PROP_AUTO_EXPOSURE, cv::CAP_PROP_EXPOSURE,
                                    cv::CAP_PROP_AUTO_WB,       cv::CAP_PROP_WB_TEMPERATURE};
  // Works on a copy, so each case removes properties from the full set.
  const auto without = [&](std::initializer_list<int> ignored) {
    std::set<int> takes = everything;
    for (const int property : ignored) {
      takes.erase(property);
    }
    return takes;
  };
  CameraMode mjpg;
  mjpg.fourcc = "MJPG";
  mjpg.width = 1280;
  mjpg.height = 720;
  mjpg.fps = 15;
  // Format, size and rate stay at their defaults, so none of them can appear among the ignored
  // requests.
  CameraMode manual;
  manual.exposure = 150;
  manual.whiteBalance = 4600;
  struct Case {
    const char* name;
    std::set<int> takes;
    CameraMode mode;
    std::string got;
    std::vector<std::string> ignored;
  };
  // In the last case automatic exposure stays at 3, so the request for 150 is dropped, 300 is read
  // back and "exposicion 150" is listed as ignored. Width and height count as one request.
  const Case cases[] = {
      {"takes everything", everything, mjpg, "MJPG 1280x720 a 15 fps", {}},
      {"silently keeps YUYV",
       without({cv::CAP_PROP_FOURCC}),
       mjpg,
       "YUYV 1280x720 a 15 fps",
       {"formato MJPG"}},
      {"silently keeps its size",
       without({cv::CAP_PROP_FRAME_WIDTH, cv::CAP_PROP_FRAME_HEIGHT}),
       mjpg,
       "MJPG 640x480 a 15 fps",
       {"tamano 1280x720"}},
      {"keeps its rate", without({cv::CAP_PROP_FPS}), mjpg, "MJPG 1280x720 a 30 fps", {"15 fps"}},
      {"manual exposure once automatic is off, white balance refused",
       without({cv::CAP_PROP_WB_TEMPERATURE}),
       manual,
       "YUYV 640x480 a 30 fps, exposicion 150, balance de blancos 6500",
       {"balance de blancos 4600"}},
      {"automatic exposure cannot be switched off",
       without({cv::CAP_PROP_AUTO_EXPOSURE}),
       manual,
       "YUYV 640x480 a 30 fps, exposicion 300, balance de blancos 4600",
       {"exposicion 150"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevice device(c.takes);
    const ModeReadBack readBack = applyMode(device, c.mode);
    EXPECT_EQ(readBack.got, c.got);
    EXPECT_EQ(readBack.ignored, c.ignored);
    // True only when the ignored list is empty, exposure and white balance included.
    EXPECT_EQ(readBack.modeTaken(), c.ignored.empty());
  }
  FakeDevice device(everything);
  EXPECT_EQ(applyMode(device, manual).asked,
            "formato por defecto 640x480, exposicion 150, balance de blancos 4600");
}

}  // namespace

}  // namespace stereo
