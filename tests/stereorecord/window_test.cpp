// stereorecord with its window, and its recording replayed by clickdepth through the command it
// prints: each under a display of its own, on a scene whose plate is held still, so that every
// frame shows the same pair.

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "recording_checks.hpp"

namespace stereo {

namespace {

// Passed to scenegen as the plate's depth, in millimetres.
constexpr int kHeldDepthMm = 1200;

// Each test gets its own scene, output folder and display. The programs under test are locals of
// the test bodies, so they are stopped before the fixture's members are destroyed and never
// outlive the display they draw on.
class RecordingWindow : public ::testing::Test {
 protected:
  RecordingWindow() : scene({"--frames", "2", "--depth", std::to_string(kHeldDepthMm)}) {}

  rectest::Cameras sceneCameras(bool loop) const {
    return {scene.leftPattern(), scene.rightPattern(), loop};
  }
  std::string out() const { return scratch.path() + "/rec"; }

  // Counts the listed pairs at this moment, without waiting. A list that cannot be read yet counts
  // as zero, so it can be asked before anything has been recorded.
  std::size_t rows() const {
    try {
      return rectest::readFramesCsv(out()).size();
    } catch (const std::runtime_error&) {
      return 0;
    }
  }

  rectest::RenderedScene scene;
  e2e::TempDir scratch;
  e2e::VirtualDisplay display;
};

// Walks one session through its states: paused at the start, one pair by Space, continuous
// recording by r, paused again, ended by Escape. Pauses are measured in what the recorder reads
// instead of in seconds, so a slow machine still has to complete the same number of turns before
// the rows are counted.
TEST_F(RecordingWindow, ShowsThePairUprightAndRecordsOnItsKeys) {
  // Room for two pairs: once paused, what is queued is written within moments.
  e2e::Process recorder(rectest::recorder({out(), "--queue", "2"}, sceneCameras(true), &display));
  const auto window = e2e::waitForWindow(display, "Grabacion", 60);
  ASSERT_TRUE(window.has_value()) << recorder.output();

  // Both images side by side, the right one turned upright.
  const cv::Mat left = rectest::readExact(scene.leftPattern(), 0);
  const cv::Mat rightAsDelivered = rectest::readExact(scene.rightPattern(), 0);
  cv::Mat rightUpright;
  // Flip code -1 mirrors both axes, which is a half turn: the sequence holds the right image
  // upside down, as its camera delivers it.
  cv::flip(rightAsDelivered, rightUpright, -1);
  cv::Mat shown;
  cv::hconcat(left, rightUpright, shown);
  EXPECT_TRUE(e2e::waitForImage(display, *window, shown, 60).has_value())
      << "the upright pair is not shown side by side at full scale";

  // Paused at the start: nothing is recorded until a key asks for it. Each turn reads a pair.
  const double turn = e2e::pairBytes(scene.root());
  ASSERT_TRUE(e2e::waitForBytesRead(recorder, 5 * turn, 60));
  EXPECT_EQ(rows(), 0u);

  e2e::sendKey(display, *window, "space");
  ASSERT_TRUE(rectest::waitForRows(out(), 1, 30)) << recorder.output();
  // Waiting for one row would also succeed if Space had started a continuous recording; only the
  // exact count after further turns tells the two apart.
  ASSERT_TRUE(e2e::waitForBytesRead(recorder, 5 * turn, 60));
  EXPECT_EQ(rows(), 1u) << "Space saves a single pair";

  e2e::sendKey(display, *window, "r");
  ASSERT_TRUE(recorder.waitForOutput("Grabando en " + out(), 30)) << recorder.output();
  ASSERT_TRUE(rectest::waitForRows(out(), 5, 60)) << recorder.output();
  e2e::sendKey(display, *window, "r");
  ASSERT_TRUE(recorder.waitForOutput("En pausa", 30)) << recorder.output();
  // What was queued is written while the turns go on.
  ASSERT_TRUE(e2e::waitForBytesRead(recorder, 10 * turn, 60));
  // Taken after ten more turns, so the queue of two has had time to drain. The count includes the
  // pair saved by Space, and so does the total the summary reports at the end.
  const std::size_t paused = rows();
  ASSERT_TRUE(e2e::waitForBytesRead(recorder, 5 * turn, 60));
  EXPECT_EQ(rows(), paused) << "pairs recorded while paused";

  e2e::sendKey(display, *window, "Escape");
  ASSERT_EQ(recorder.waitExit(60), 0) << recorder.output();
  const auto summary = rectest::parseSummary(recorder.output());
  ASSERT_TRUE(summary.has_value()) << recorder.output();
  EXPECT_EQ(summary->written, static_cast<int>(paused));
  EXPECT_EQ(summary->dropped, 0);
  EXPECT_EQ(rectest::lines(recorder.output()).front(),
            "r: grabar / parar; Espacio: guardar el par que se ve; Esc: terminar");
  for (int pair = 0; pair < summary->written; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    // The plate does not move, so each pair is compared with frame 0 whichever frame of the loop
    // it came from. The right image is compared as delivered, since the half turn is for the
    // window alone.
    EXPECT_TRUE(rectest::samePixels(rectest::readExact(out() + "/left_%04d.png", pair), left));
    EXPECT_TRUE(
        rectest::samePixels(rectest::readExact(out() + "/right_%04d.png", pair), rightAsDelivered));
  }
}

TEST_F(RecordingWindow, FramesEndsTheWindowedRecordingAfterThatManyPairs) {
  e2e::Process recorder(rectest::recorder({out(), "--frames", "3"}, sceneCameras(true), &display));
  const auto window = e2e::waitForWindow(display, "Grabacion", 60);
  ASSERT_TRUE(window.has_value()) << recorder.output();
  e2e::sendKey(display, *window, "r");
  // No Escape is sent: reaching the third pair has to end the program by itself.
  ASSERT_EQ(recorder.waitExit(60), 0) << recorder.output();
  const auto summary = rectest::parseSummary(recorder.output());
  ASSERT_TRUE(summary.has_value()) << recorder.output();
  EXPECT_EQ(summary->written, 3);
  EXPECT_EQ(rows(), 3u);
}

TEST_F(RecordingWindow, ClickdepthMeasuresTheRecordingThroughThePrintedCommand) {
  const e2e::Completed recorded = e2e::run(
      rectest::recorder({out(), "--no-window", "--frames", "2"}, sceneCameras(false)), 120);
  ASSERT_EQ(recorded.status, 0) << recorded.out;
  const std::string prefix = "Para reproducirla: ";
  const std::vector<std::string> lines = rectest::lines(recorded.out);
  ASSERT_EQ(lines.back().rfind(prefix, 0), 0u) << recorded.out;
  const std::string command = lines.back().substr(prefix.size());
  // maskdepth takes device 1 as its left camera: its command gives it the left images.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[lines.size() - 2],
      std::regex(R"(Para reproducirla en maskdepth \(su camara izquierda es el dispositivo 1\): )"
                 R"(STEREO_CAMERA_1=\S*/left_%04d\.png'? STEREO_CAMERA_0=\S*/right_%04d\.png'? )"
                 R"(\S*/maskdepth'?)")))
      << recorded.out;
  const auto summary = rectest::parseSummary(recorded.out);
  ASSERT_TRUE(summary.has_value());

  // What clickdepth shows and prints, computed with the core on the scene's own recording.
  const std::vector<rectest::ProbedPair> original =
      rectest::probeReplay(scene.leftPattern(), scene.rightPattern(), 1, scene.root());
  const auto truth = e2e::readSceneTruth(scene.root() + "/truth.csv", 0);
  ASSERT_FALSE(truth.empty());

  e2e::Launch replay;
  replay.program = "/bin/sh";
  replay.args = {"-c", command};
  replay.workdir = scene.root() + "/work";  // clickdepth reads ../Data
  replay.env = {{"STEREO_CAMERA_LOOP", "1"}};
  replay.display = &display;
  e2e::Process clickdepth(replay);
  const auto final = e2e::waitForWindow(display, "Final", 60);
  ASSERT_TRUE(final.has_value()) << clickdepth.output();
  const auto origin = e2e::waitForImage(display, *final, original.front().disp8, 60);
  ASSERT_TRUE(origin.has_value()) << "the disparity map of the recording differs";
  for (std::size_t point = 0; point < truth.size(); ++point) {
    if (truth[point].name != "object") {
      continue;
    }
    e2e::click(display, *final, origin->x + truth[point].pixel.x, origin->y + truth[point].pixel.y);
    // The whole line: "Depth: [z, 0, 0, 0] mm".
    ASSERT_TRUE(clickdepth.waitForOutput(" mm\n", 30)) << clickdepth.output();
    const std::vector<std::string> printed = rectest::lines(clickdepth.output());
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.front() + "\n", original.front().depthLines[point]);
    const double depth = std::stod(printed.front().substr(printed.front().find('[') + 1));
    EXPECT_NEAR(depth, truth[point].depthMm, 0.03 * truth[point].depthMm) << printed.front();
  }
  e2e::sendKey(display, *final, "Escape");
  EXPECT_EQ(clickdepth.waitExit(30), 0);
}

}  // namespace

}  // namespace stereo
