// stereorecord without a window, recording from replays: what it writes is what the cameras
// delivered, numbered without gaps, listed in frames.csv, and it replays in the programs.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "recording_checks.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

constexpr int kSceneFrames = 10;

// A moving plate, rendered by scenegen. The plate goes and comes back, so frames repeat; the
// marked copy of the scene tells every frame apart by its first pixel.
class RecordingFromAScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new rectest::RenderedScene({"--frames", std::to_string(kSceneFrames)});
    marked_ = new rectest::MadeRecording();
    for (int frame = 0; frame < kSceneFrames; ++frame) {
      cv::Mat left = rectest::readExact(scene_->leftPattern(), frame);
      cv::Mat right = rectest::readExact(scene_->rightPattern(), frame);
      left.at<cv::Vec3b>(0, 0) = cv::Vec3b(frame, frame, frame);
      right.at<cv::Vec3b>(0, 0) = cv::Vec3b(frame, frame, frame);
      marked_->add(left, right);
    }
  }
  static void TearDownTestSuite() {
    delete marked_;
    marked_ = nullptr;
    delete scene_;
    scene_ = nullptr;
  }

  rectest::Cameras sceneCameras(bool loop = false) const {
    return {scene_->leftPattern(), scene_->rightPattern(), loop};
  }
  rectest::Cameras markedCameras(bool loop = false) const {
    return {marked_->leftPattern(), marked_->rightPattern(), loop};
  }
  std::string out(const std::string& name = "rec") const { return scratch.path() + "/" + name; }

  // The frame of the marked scene the pair is, left and right both; -1 when none or when they
  // differ.
  static int markedFrameOf(const cv::Mat& left, const cv::Mat& right) {
    for (int frame = 0; frame < kSceneFrames; ++frame) {
      if (rectest::samePixels(left, rectest::readExact(marked_->leftPattern(), frame)) &&
          rectest::samePixels(right, rectest::readExact(marked_->rightPattern(), frame))) {
        return frame;
      }
    }
    return -1;
  }

  // frames.csv lists pairs 0..count-1 with the skew right minus left and times that only grow;
  // the folder holds exactly those pairs and the list.
  static void expectConsistentFolder(const std::string& folder, int count) {
    const std::vector<rectest::FramesRow> rows = rectest::readFramesCsv(folder);
    ASSERT_EQ(static_cast<int>(rows.size()), count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(rows[i].index, i);
      EXPECT_NEAR(rows[i].skewMs, rows[i].rightMs - rows[i].leftMs, 0.0015);
      EXPECT_GE(rows[i].skewMs, 0.0);  // the right grab comes after the left one
    }
    std::set<std::string> expected = {"frames.csv"};
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "left_%04d.png", i);
      expected.insert(name);
      std::snprintf(name, sizeof(name), "right_%04d.png", i);
      expected.insert(name);
    }
    std::set<std::string> present;
    for (const auto& entry : rectest::folderContents(folder)) {
      present.insert(entry.first);
    }
    EXPECT_EQ(present, expected);
  }

  static rectest::RenderedScene* scene_;
  static rectest::MadeRecording* marked_;
  e2e::TempDir scratch;
};

rectest::RenderedScene* RecordingFromAScene::scene_ = nullptr;
rectest::MadeRecording* RecordingFromAScene::marked_ = nullptr;

TEST_F(RecordingFromAScene, RecordsOrCutsAReplayFrameByFrame) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int pairs;
    bool runsOut;  // the replay ends before --frames does
  };
  const std::vector<Case> cases = {
      {"until the replay runs out", {}, kSceneFrames, true},
      {"exactly as many frames as the replay has", {"--frames", "10"}, kSceneFrames, false},
      {"cut to the first four", {"--frames", "4"}, 4, false},
      {"one writer with room for one pair: the replay waits",
       {"--writers", "1", "--queue", "1"},
       kSceneFrames,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = out(std::string("rec-") + std::to_string(&c - cases.data()));
    std::vector<std::string> args = {folder, "--no-window"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sceneCameras()), 120);
    ASSERT_TRUE(done.status.has_value()) << done.out;
    EXPECT_EQ(*done.status, 0) << done.out;
    EXPECT_EQ(done.out.find("Error en camaras\n") != std::string::npos, c.runsOut) << done.out;
    EXPECT_EQ(done.err, "");
    const auto summary = rectest::parseSummary(done.out);
    ASSERT_TRUE(summary.has_value()) << done.out;
    EXPECT_EQ(summary->written, c.pairs);
    EXPECT_EQ(summary->dropped, 0);
    expectConsistentFolder(folder, c.pairs);
    for (int frame = 0; frame < c.pairs; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      // Stored as delivered: the right image upside down, exactly as the scene has it.
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(folder + "/left_%04d.png", frame),
                                      rectest::readExact(scene_->leftPattern(), frame)));
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(folder + "/right_%04d.png", frame),
                                      rectest::readExact(scene_->rightPattern(), frame)));
    }
    const std::string absolute = fs::absolute(folder).lexically_normal().string();
    EXPECT_EQ(summary->leftReplay, absolute + "/left_%04d.png");
    EXPECT_EQ(summary->rightReplay, absolute + "/right_%04d.png");
    EXPECT_EQ(summary->program, e2e::binPath("clickdepth"));
  }
}

TEST_F(RecordingFromAScene, TheRecordingReplaysWithTheSameDepths) {
  const e2e::Completed done =
      e2e::run(rectest::recorder({out(), "--no-window", "--frames", "10"}, sceneCameras()), 120);
  ASSERT_EQ(done.status, 0) << done.out;
  const auto summary = rectest::parseSummary(done.out);
  ASSERT_TRUE(summary.has_value()) << done.out;

  // The replay command's own variables on one side, the scene's recording on the other.
  const auto depthsOf = [&](const std::string& left, const std::string& right) {
    std::vector<std::string> depths;
    for (const rectest::ProbedPair& pair :
         rectest::probeReplay(left, right, kSceneFrames, scene_->root())) {
      depths.insert(depths.end(), pair.depthLines.begin(), pair.depthLines.end());
    }
    return depths;
  };
  const std::vector<std::string> recorded = depthsOf(summary->leftReplay, summary->rightReplay);
  const std::vector<std::string> original = depthsOf(scene_->leftPattern(), scene_->rightPattern());
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(recorded, original);
  // And those depths are the scene's: a right image stored turned would match nothing.
  const auto truth = e2e::readSceneTruth(scene_->root() + "/truth.csv", 0);
  for (std::size_t point = 0; point < truth.size(); ++point) {
    if (truth[point].name != "object") {
      continue;
    }
    const std::string& line = original[point];
    ASSERT_EQ(line.rfind("Depth: [", 0), 0u) << line;
    const double depth = std::stod(line.substr(line.find('[') + 1));
    EXPECT_NEAR(depth, truth[point].depthMm, 0.03 * truth[point].depthMm) << line;
    return;
  }
  FAIL() << "truth.csv has no object point";
}

TEST_F(RecordingFromAScene, AppendContinuesTheNumberingAndTheList) {
  const e2e::Completed first =
      e2e::run(rectest::recorder({out(), "--no-window", "--frames", "4"}, markedCameras()), 120);
  ASSERT_EQ(first.status, 0) << first.out;
  const std::vector<rectest::FramesRow> before = rectest::readFramesCsv(out());

  const e2e::Completed second = e2e::run(
      rectest::recorder({out(), "--no-window", "--append", "--frames", "3"}, markedCameras()), 120);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("3 pares escritos en " + out() + " (left_0004.png a left_0006.png)"),
            std::string::npos)
      << second.out;
  expectConsistentFolder(out(), 7);
  const std::vector<rectest::FramesRow> after = rectest::readFramesCsv(out());
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(after[i].leftMs, before[i].leftMs) << "earlier rows stay as they were";
  }
  // The second session replayed the scene from its start again.
  const std::vector<int> expectedFrames = {0, 1, 2, 3, 0, 1, 2};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    EXPECT_EQ(markedFrameOf(rectest::readExact(out() + "/left_%04d.png", i),
                            rectest::readExact(out() + "/right_%04d.png", i)),
              expectedFrames[i]);
  }
}

TEST_F(RecordingFromAScene, PairsThatCannotBeWrittenInTimeAreCountedAndLeaveNoGap) {
  // One writer with room for one pair, and the replay read like a camera at 1000 pairs/s:
  // reading a pair takes a fraction of the time that encoding and flushing it does, so pairs
  // arrive to a full queue.
  constexpr int kPairs = 12;
  const e2e::Completed done =
      e2e::run(rectest::recorder({out(), "--no-window", "--frames", std::to_string(kPairs),
                                  "--rate", "1000", "--writers", "1", "--queue", "1"},
                                 markedCameras(true)),
               180);
  ASSERT_EQ(done.status, 0) << done.out;
  const auto summary = rectest::parseSummary(done.out);
  ASSERT_TRUE(summary.has_value()) << done.out;
  EXPECT_EQ(summary->written, kPairs);
  EXPECT_GT(summary->dropped, 0) << done.out;
  expectConsistentFolder(out(), kPairs);
  const std::vector<rectest::FramesRow> rows = rectest::readFramesCsv(out());
  int dropsSeen = 0;
  int previous = -1;
  for (int i = 0; i < kPairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    // Both images of a written pair come from the same grab.
    const int frame = markedFrameOf(rectest::readExact(out() + "/left_%04d.png", i),
                                    rectest::readExact(out() + "/right_%04d.png", i));
    ASSERT_GE(frame, 0);
    if (i > 0) {
      EXPECT_GT(rows[i].leftMs, rows[i - 1].leftMs);
      // Consecutive numbers, but a dropped grab between them skips a scene frame.
      dropsSeen += (frame - previous - 1 + kSceneFrames) % kSceneFrames;
    }
    previous = frame;
  }
  EXPECT_GT(dropsSeen, 0);
  // The ones that fit in the scene's loop; the rest wrapped around it.
  EXPECT_LE(dropsSeen, summary->dropped);
}

// Ctrl-C, a plain kill and a closed terminal or SSH session all end the session as Esc does.
TEST_F(RecordingFromAScene, TerminationSignalsEndLikeEscAndKeepWhatWasQueued) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = out(c.name);
    e2e::Process recorder(rectest::recorder({folder, "--no-window"}, sceneCameras(true)));
    ASSERT_TRUE(rectest::waitForRows(folder, 3, 60)) << recorder.output();
    ::kill(recorder.pid(), c.signal);
    ASSERT_EQ(recorder.waitExit(60), 0) << recorder.output();
    const auto summary = rectest::parseSummary(recorder.output());
    ASSERT_TRUE(summary.has_value()) << recorder.output();
    EXPECT_GE(summary->written, 3);
    EXPECT_EQ(summary->dropped, 0);
    expectConsistentFolder(folder, summary->written);
    EXPECT_EQ(recorder.errors(), "");
  }
}

// The images in the folder numbered at or past the pairs frames.csv lists.
std::set<std::string> unlistedImages(const std::string& folder) {
  std::set<std::string> names;
  std::size_t listed = 0;
  try {
    listed = rectest::readFramesCsv(folder).size();
  } catch (const std::exception&) {
    return names;  // caught while it was being replaced
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    int number = -1;
    if ((std::sscanf(name.c_str(), "left_%d.png", &number) == 1 ||
         std::sscanf(name.c_str(), "right_%d.png", &number) == 1) &&
        number >= static_cast<int>(listed)) {
      names.insert(name);
    }
  }
  return names;
}

// A session killed outright leaves images it never listed; --append sets them aside, says
// where, and goes on after the last listed pair.
TEST_F(RecordingFromAScene, AppendAfterAKilledSessionGoesOnFromItsLastListedPair) {
  // Killed at a moment when it has images it has not listed yet; the list may catch up between
  // the look and the kill, so a few sessions may be needed.
  std::set<std::string> unlisted;
  for (int attempt = 0; attempt < 10 && unlisted.empty(); ++attempt) {
    fs::remove_all(out());
    e2e::Process killed(rectest::recorder({out(), "--no-window"}, sceneCameras(true)));
    ASSERT_TRUE(rectest::waitForRows(out(), 2, 60)) << killed.output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (unlistedImages(out()).empty() && std::chrono::steady_clock::now() < deadline) {
    }
    ::kill(killed.pid(), SIGKILL);
    ASSERT_TRUE(killed.waitExit(60).has_value());
    unlisted = unlistedImages(out());
  }
  ASSERT_FALSE(unlisted.empty()) << "no session was killed with an image it had not listed";
  const int listed = static_cast<int>(rectest::readFramesCsv(out()).size());

  const e2e::Completed done = e2e::run(
      rectest::recorder({out(), "--no-window", "--append", "--frames", "2"}, sceneCameras(true)),
      120);
  ASSERT_EQ(done.status, 0) << done.out;
  const auto summary = rectest::parseSummary(done.out);
  ASSERT_TRUE(summary.has_value()) << done.out;
  EXPECT_EQ(summary->written, 2);
  const std::string aside = out() + "/sin_listar_1";
  EXPECT_EQ(done.out.rfind("AVISO: " + std::to_string(unlisted.size()) + " imagenes de " + out() +
                               " que frames.csv no lista (",
                           0),
            0u)
      << done.out;
  EXPECT_NE(done.out.find("apartadas en " + aside + "\n"), std::string::npos) << done.out;
  std::set<std::string> setAside;
  for (const auto& entry : rectest::folderContents(aside)) {
    setAside.insert(entry.first);
  }
  EXPECT_EQ(setAside, unlisted);
  fs::remove_all(aside);
  expectConsistentFolder(out(), listed + 2);
}

TEST_F(RecordingFromAScene, ACameraMissingAtTheStartEndsWithTheRigMessage) {
  rectest::Cameras cameras = sceneCameras();
  cameras.right = scratch.path() + "/missing_%04d.png";
  const e2e::Completed done = e2e::run(rectest::recorder({out(), "--no-window"}, cameras), 60);
  // A camera that never delivered is a failure, named with its recording.
  ASSERT_EQ(done.status, 1) << done.out;
  EXPECT_EQ(done.out,
            "Grabando en " + out() +
                "\nError en camaras\nERROR: la camara derecha (dispositivo 1, grabacion " +
                cameras.right +
                ") no se pudo abrir: compruebe que la grabacion existe y se puede "
                "leer\nstereorecord: 0 pares escritos en " +
                out() + ", 0 perdidos por no dar abasto la escritura\n");
  expectConsistentFolder(out(), 0);
}

}  // namespace

}  // namespace stereo
