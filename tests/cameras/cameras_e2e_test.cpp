// The real programs on a side-by-side rig made from a rendered scene, and on GStreamer live
// sources standing in for cameras.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace {

// Each test's scene holds frames 0 to 3 per camera. The tests derive the pipeline's stop-index,
// the expected line count and the first index that must not exist from this number. The skew test
// names files 0 and 1 directly, so it needs at least 2 frames here.
constexpr int kFrames = 4;

// The index is padded to four digits to match the %04d patterns handed to the programs: ("left",
// 2) gives left_0002.png. A name longer than 39 characters would be cut short by snprintf.
std::string frameName(const char* side, int index) {
  char name[40];
  std::snprintf(name, sizeof name, "%s_%04d.png", side, index);
  return name;
}

// A final newline adds no empty element, because getline finds nothing after it, while a blank
// line in the middle is kept. Empty text gives an empty vector, so check the output before calling
// back() or indexing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    result.push_back(line);
  }
  return result;
}

// A CSV line of objectdepth without its times, which differ from run to run: t_ms (the second
// column) and latency_ms (the sixteenth).
std::string withoutTime(const std::string& line) {
  // Entry k holds the position of the comma that follows column k + 1, counting columns from one.
  std::vector<std::size_t> commas;
  for (std::size_t at = line.find(','); at != std::string::npos; at = line.find(',', at + 1)) {
    commas.push_back(at);
  }
  // Cutting out the sixteenth column needs the comma after it, commas[15]. Shorter lines, such as
  // the closing # line, come back whole and are compared in full.
  if (commas.size() < 16) {
    return line;
  }
  // Three pieces are kept: the first column, then the third to the fifteenth with the comma before
  // them, then everything from the comma after the sixteenth. The header passes through the same
  // cut and loses the same two names, so it can be compared like a row.
  return line.substr(0, commas[0]) + line.substr(commas[1], commas[14] - commas[1]) +
         line.substr(commas[15]);
}

// imread returns an empty image for a file it cannot read, so the first test keeps two missing
// files from counting as equal. Type and size come before cv::norm, which throws when they differ.
// NORM_INF is the largest difference in any channel of any pixel, so zero means identical.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && a.type() == b.type() && a.size() == b.size() &&
         cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// The scene as scenegen renders it (the plate moving in depth), and the same frames joined side
// by side in one 1280x480 image each, as a side-by-side device delivers them: the left camera's
// frame on the left, the right camera's as the rig delivers it (upside down) on the right.
class SideBySideScene : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so one test can overwrite the scene's
  // Data/Camaras.yml without touching the others. A failed ASSERT in here also keeps the test body
  // from running.
  void SetUp() override {
    const e2e::Completed made = e2e::run(
        {e2e::binPath("scenegen"), {"--out", scene(), "--frames", std::to_string(kFrames)}, "", {}},
        120);
    ASSERT_EQ(made.status, 0) << made.out;
    // imwrite does not create folders, so this one must exist before the loop.
    std::filesystem::create_directories(path("scene/sbs"));
    for (int i = 0; i < kFrames; ++i) {
      // IMREAD_COLOR gives both images three 8-bit channels. hconcat needs the same type and
      // height on both sides and throws otherwise.
      const cv::Mat left = cv::imread(path("scene/rec/" + frameName("left", i)), cv::IMREAD_COLOR);
      const cv::Mat right =
          cv::imread(path("scene/rec/" + frameName("right", i)), cv::IMREAD_COLOR);
      // An unreadable file has size 0x0, so it stops here with a clear failure and not inside
      // hconcat.
      ASSERT_EQ(left.size(), cv::Size(640, 480));
      cv::Mat joined;
      cv::hconcat(left, right, joined);
      // PNG is lossless, so each half keeps the exact pixels of its file in rec. The stereorecord
      // test compares against those files and depends on this.
      ASSERT_TRUE(cv::imwrite(path("scene/sbs/" + frameName("sbs", i)), joined));
    }
  }

  std::string path(const std::string& relative) const { return folder_.path() + "/" + relative; }
  std::string scene() const { return path("scene"); }

  // objectdepth without a window on the given stand-ins, from the scene's work folder.
  e2e::Completed objectdepth(std::vector<std::pair<std::string, std::string>> env,
                             const std::vector<std::string>& args = {"--no-window"}) const {
    // The work folder is the current directory, which is what makes ../rec, ../sbs and ../Data
    // resolve inside the scene. Passing args replaces the default list, so a caller has to repeat
    // --no-window.
    e2e::Launch launch{e2e::binPath("objectdepth"), args, scene() + "/work", std::move(env)};
    return e2e::run(launch, 120);
  }

  std::vector<std::pair<std::string, std::string>> pair() const {
    return {{"STEREO_CAMERA_0", "../rec/left_%04d.png"},
            {"STEREO_CAMERA_1", "../rec/right_%04d.png"}};
  }

 private:
  e2e::TempDir folder_;
};

TEST_F(SideBySideScene, ObjectdepthMeasuresTheSameDepthsAsOnThePair) {
  const e2e::Completed reference = objectdepth(pair());
  ASSERT_EQ(reference.status, 0) << reference.out;
  const std::vector<std::string> expected = lines(reference.out);
  // With 4 frames that is 6 lines: the header, one row per frame and the closing # line.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames + 2)) << reference.out;

  // The files carry no frame rate, so the caps supply one. Without loop the source ends after file
  // 3, which gives the same number of rows as the reference run.
  const std::string sbsPipeline = "multifilesrc location=../sbs/sbs_%04d.png index=0 stop-index=" +
                                  std::to_string(kFrames - 1) +
                                  " caps=image/png,framerate=30/1 ! pngdec ! videoconvert ! "
                                  "appsink";
  for (const std::string& source : {std::string("../sbs/sbs_%04d.png"), sbsPipeline}) {
    SCOPED_TRACE(source);
    const e2e::Completed done = objectdepth({{"STEREO_CAMERA_SBS", source}});
    EXPECT_EQ(done.status, 0) << done.out;
    const std::vector<std::string> got = lines(done.out);
    // This has to be an ASSERT, since the loop below indexes expected with the positions of got.
    ASSERT_EQ(got.size(), expected.size()) << done.out;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(withoutTime(got[i]), withoutTime(expected[i]));
    }
  }
  // Every turn found the plate and measured it: the comparison is not between empty lines.
  for (int turn = 1; turn <= kFrames; ++turn) {
    // Index 0 is the header, so turn 1 is the first measured row. The third column, found, holds 1
    // when the plate was seen.
    EXPECT_NE(expected[turn].find(",1,"), std::string::npos) << expected[turn];
  }
}

// Two live sources (pipelines at 30 frames a second) are grabbed apart: each line gives the time
// between the two grabs. Files read on demand say nothing of when their images were taken: no
// skew.
TEST_F(SideBySideScene, ObjectdepthGivesTheSkewOfTwoLiveCameras) {
  // The source repeats files 0 and 1 without end, so the --frames 6 argument is what stops the
  // live run.
  const auto paced = [](const char* side) {
    return "multifilesrc location=../rec/" + std::string(side) +
           "_%04d.png index=0 stop-index=1 loop=true caps=image/png,framerate=30/1 ! pngdec ! "
           "videoconvert ! appsink";
  };
  const std::vector<std::string> args = {"--no-window", "--frames", "6"};
  const e2e::Completed live =
      objectdepth({{"STEREO_CAMERA_0", paced("left")}, {"STEREO_CAMERA_1", paced("right")}}, args);
  const e2e::Completed files = objectdepth(pair(), args);
  for (const e2e::Completed* done : {&live, &files}) {
    const bool isLive = done == &live;
    SCOPED_TRACE(isLive ? "live" : "files");
    ASSERT_EQ(done->status, 0) << done->out;
    const std::vector<std::string> rows = lines(done->out);
    // Only a lower limit is set, because the file run has 4 images per side and runs out before
    // the 6 frames asked for.
    ASSERT_GE(rows.size(), 3u) << done->out;
    const std::string& header = rows[0];
    // Counting the commas up to and including the one before skew_ms gives its index from zero.
    // That is 19 with the header spelled out in the silent source test below, and a column added
    // earlier in the header moves it along.
    const auto column = static_cast<int>(std::count(
        header.begin(), header.begin() + static_cast<long>(header.find(",skew_ms")) + 1, ','));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].rfind('#', 0) == 0) {
        continue;  // the end of the recording
      }
      // The split starts with one empty cell and opens another at each comma, so n commas give n +
      // 1 cells and empty ones survive: "a,,b" gives "a", "" and "b". The file run depends on
      // this, as its skew cell is empty.
      std::vector<std::string> cells(1);
      for (const char c : rows[i]) {
        if (c == ',') {
          cells.emplace_back();
        } else {
          cells.back().push_back(c);
        }
      }
      // at() throws if a row has fewer cells than the header, where operator[] would read past the
      // end.
      const std::string& skew = cells.at(static_cast<std::size_t>(column));
      if (isLive) {
        // std::stod throws on an empty string, so the test must stop here first. The absolute
        // value below allows for either camera being the earlier one.
        ASSERT_FALSE(skew.empty()) << rows[i];
        // The right grab waits at most about a frame (33 ms) for its camera.
        EXPECT_LT(std::abs(std::stod(skew)), 60.0) << rows[i];
      } else {
        EXPECT_EQ(skew, "") << rows[i];
      }
    }
  }
}

TEST_F(SideBySideScene, StereorecordWritesThePairsOfTheSideBySideFramesUnchanged) {
  const std::string out = path("recorded");
  e2e::Launch launch{e2e::binPath("stereorecord"),
                     {out, "--no-window"},
                     "",
                     {{"STEREO_CAMERA_SBS", path("scene/sbs/sbs_%04d.png")}}};
  const e2e::Completed done = e2e::run(launch, 120);
  ASSERT_EQ(done.status, 0) << done.out;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    for (const char* side : {"left", "right"}) {
      // IMREAD_UNCHANGED keeps the stored depth and channels, so samePixels would also notice a
      // file written in another format. The right image is expected upside down, just as it went
      // in.
      const cv::Mat recorded = cv::imread(out + "/" + frameName(side, i), cv::IMREAD_UNCHANGED);
      const cv::Mat sample =
          cv::imread(scene() + "/rec/" + frameName(side, i), cv::IMREAD_UNCHANGED);
      EXPECT_TRUE(samePixels(recorded, sample)) << side;
    }
  }
  // Frames 0 to 3 were fed in, so left_0004.png would mean a pair was recorded beyond the end of
  // the source.
  EXPECT_FALSE(std::filesystem::exists(out + "/" + frameName("left", kFrames)));
}

TEST_F(SideBySideScene, ACamerasFileTheProgramsCannotUseIsRefusedAtStartUp) {
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the program starts.
  std::ofstream(scene() + "/Data/Camaras.yml")
      << "%YAML:1.0\n---\nlayout: side_by_side\ndevice: 0\nwidth: 1281\n";
  const e2e::Completed done = objectdepth(pair());
  EXPECT_EQ(done.status, 255);
  // The whole output is compared: with no CSV header in it, the refusal has to come before any
  // measuring starts.
  EXPECT_EQ(done.out,
            "ERROR en el fichero de camaras ../Data/Camaras.yml: width vale 1281 y con layout "
            "side_by_side debe ser par: cada mitad es una camara (1280, 2560, ...)\n");
}

// A live test pattern at 30 frames per second.
std::string livePattern(int width, const char* pattern) {
  // The caps after the source fix size and rate. Callers pass 640 for a single camera and 1280 for
  // a side-by-side device, whose halves are then 640x480 each.
  return "videotestsrc is-live=true pattern=" + std::string(pattern) +
         " ! video/x-raw,width=" + std::to_string(width) +
         ",height=480,framerate=30/1 ! videoconvert ! appsink";
}

// A source that opens and never delivers a frame.
const char* const kSilentSource =
    "videotestsrc is-live=true ! identity drop-probability=1.0 ! videoconvert ! appsink";

// objectdepth grabs both cameras at once on a machine of more than two cores: the camera named
// is the one whose grab never returned, on either side.
TEST_F(SideBySideScene, ASourceThatNeverDeliversIsNamedAndEndsWithStatusOne) {
  // This sets the wait that the expected message repeats as "en 2 s", so the two must change
  // together.
  std::ofstream(scene() + "/Data/Camaras.yml") << "%YAML:1.0\n---\nfirst_image_seconds: 2\n";
  struct Case {
    const char* left;
    const char* right;
    // Holds the message from the side up to the device number and leaves its parenthesis open. The
    // expected text below adds the recording and closes it.
    std::string named;
  };
  const Case cases[] = {
      {"../rec/left_%04d.png", kSilentSource, "derecha (dispositivo 1"},
      {kSilentSource, "../rec/right_%04d.png", "izquierda (dispositivo 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const auto start = std::chrono::steady_clock::now();
    const e2e::Completed done =
        objectdepth({{"STEREO_CAMERA_0", c.left}, {"STEREO_CAMERA_1", c.right}});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(done.status, 1);
    // The header is already out when the camera fails, so the error follows as # lines, which a
    // reader of the CSV can skip.
    EXPECT_EQ(done.out,
              "frame,t_ms,found,x_px,y_px,area_px,valid_pct,X_mm,Y_mm,Z_mm,object,width_mm,"
              "height_mm,dz_mm,spread_mm,latency_ms,kind,z_err_mm,reason,skew_ms,zone_median_mm,"
              "zone_valid_pct\n"
              "# Error en camaras\n"
              "# ERROR: la camara " +
                  c.named + ", grabacion " + std::string(kSilentSource) +
                  ") no ha dado su primera imagen en 2 s: compruebe la tuberia de "
                  "GStreamer\n");
    // The wait itself takes 2 s, and the rest is room for starting and closing down. A program
    // that hung on the blocked grab as it closed would exceed it.
    EXPECT_LT(seconds, 10);
  }
}

// Zero is a valid skew and a valid count of late or lost images, so those fields start at -1 to
// show that their line was not found. The pace fields can start at 0 because the tests expect
// positive values there.
struct ProbeReport {
  int pairs = 0;
  double seconds = 0;
  double rate = 0;
  double skewMedian = -1;
  double skewWorst = -1;
  int late = -1;
  int lost = -1;
};

// Each line is tried against each format. sscanf stops at the first mismatch, so a line that
// begins with other text leaves the fields as they were.
ProbeReport parseProbe(const std::string& out) {
  ProbeReport report;
  for (const std::string& line : lines(out)) {
    std::sscanf(line.c_str(), "%d pares en %lf s: %lf pares/s", &report.pairs, &report.seconds,
                &report.rate);
    std::sscanf(line.c_str(),
                "desfase entre las capturas de las dos camaras: mediana %lf ms, peor %lf ms",
                &report.skewMedian, &report.skewWorst);
    // The text inside the parentheses is not matched, so reading starts at its closing "): ". A
    // line ending in "): 2; imagenes perdidas: 0" gives late 2 and lost 0.
    const std::size_t late = line.find("): ");
    if (line.rfind("pares tarde", 0) == 0 && late != std::string::npos) {
      std::sscanf(line.c_str() + late, "): %d; imagenes perdidas: %d", &report.late, &report.lost);
    }
  }
  return report;
}

TEST(LiveSources, StereoprobeTestReportsThePaceAndTheSkewOfTheRig) {
  e2e::TempDir folder;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool oneDevice;  // a side-by-side source: both images from one grab
  };
  const Case cases[] = {
      {"two live cameras",
       {{"STEREO_CAMERA_0", livePattern(640, "smpte")},
        {"STEREO_CAMERA_1", livePattern(640, "ball")}},
       false},
      {"one live side-by-side device", {{"STEREO_CAMERA_SBS", livePattern(1280, "smpte")}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The --cameras argument points to a file that does not exist in the new folder, so no
    // settings on the machine can affect the result.
    e2e::Launch launch{e2e::binPath("stereoprobe"),
                       {"--test", "45", "--cameras", folder.path() + "/none.yml"},
                       folder.path(),
                       c.env};
    const e2e::Completed done = e2e::run(launch, 60);
    ASSERT_EQ(done.status, 0) << done.out;
    const ProbeReport report = parseProbe(done.out);
    EXPECT_EQ(report.pairs, 45) << done.out;
    // The sources deliver 30 frames a second: the rig can go no faster, and keeps up.
    EXPECT_GT(report.rate, 20) << done.out;
    EXPECT_LT(report.rate, 33) << done.out;
    EXPECT_GE(report.late, 0) << done.out;
    EXPECT_GE(report.lost, 0) << done.out;
    if (c.oneDevice) {
      // Both halves come from one grab, so the skew is exactly zero and needs no tolerance.
      EXPECT_EQ(report.skewWorst, 0) << done.out;
    } else {
      // Two free-running cameras: the right grab waits up to a frame for its camera.
      EXPECT_GE(report.skewMedian, 0) << done.out;
      EXPECT_LT(report.skewWorst, 200) << done.out;
    }
    // This holds for the 1280 wide source too: the size reported is that of one half.
    EXPECT_NE(done.out.find("imagenes de 640x480 por camara\n"), std::string::npos) << done.out;
  }
}

TEST(LiveSources, ARecordingPacedAt30FramesASecondIsReadAtThatPace) {
  e2e::TempDir folder;
  for (int i = 0; i < 4; ++i) {
    // Only the blue channel changes, through 0, 40, 80 and 120, so the four files differ from one
    // another.
    cv::Mat frame(480, 1280, CV_8UC3, cv::Scalar(40 * i, 80, 160));
    ASSERT_TRUE(cv::imwrite(folder.path() + "/" + frameName("sbs", i), frame));
  }
  const std::string paced = "multifilesrc location=" + folder.path() +
                            "/sbs_%04d.png loop=true caps=image/png,framerate=30/1 ! pngdec ! "
                            "videoconvert ! appsink";
  e2e::Launch launch{e2e::binPath("stereoprobe"),
                     {"--test", "60", "--cameras", folder.path() + "/none.yml"},
                     folder.path(),
                     {{"STEREO_CAMERA_SBS", paced}}};
  const e2e::Completed done = e2e::run(launch, 60);
  ASSERT_EQ(done.status, 0) << done.out;
  const ProbeReport report = parseProbe(done.out);
  EXPECT_EQ(report.pairs, 60);
  EXPECT_NEAR(report.rate, 30, 4) << done.out;
  // The time runs from the first pair to the last, so 60 pairs span 59 intervals: 59 / 30 is about
  // 1.97 s.
  EXPECT_NEAR(report.seconds, 59.0 / 30, 0.3) << done.out;
}

TEST(Stereoprobe, WithoutCamerasSaysWhatToCheck) {
  e2e::TempDir dev;
  // An empty folder takes the place of /dev, so the result is the same on a machine that has
  // cameras.
  const e2e::Completed done =
      e2e::run({e2e::binPath("stereoprobe"), {"--dev", dev.path()}, "", {}}, 30);
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "stereoprobe: no hay ninguna camara (ningun " + dev.path() +
                          "/video*): compruebe el cable USB, que el sistema la ve (lsusb, dmesg) "
                          "y que el modulo uvcvideo esta cargado\n");
}

TEST(Stereoprobe, WritesACamerasFileThatTheProgramsRead) {
  e2e::TempDir folder;
  const std::string file = folder.path() + "/Camaras.yml";
  const e2e::Completed written =
      e2e::run({e2e::binPath("stereoprobe"),
                {"--write", file, "--side-by-side", "/dev/v4l/by-id/usb-none-video-index0",
                 "--fourcc", "MJPG", "--width", "1280", "--height", "480", "--fps", "30",
                 "--upright", "--exposure", "120"},
                "",
                {}},
               30);
  ASSERT_EQ(written.status, 0) << written.out;
  EXPECT_EQ(lines(written.out).back(), "Escrito " + file + " (un dispositivo lado a lado)");
  const std::string text = e2e::readFile(file);
  // The path is written in quotes, and layout and device must be neighbouring lines, as one string
  // covers both.
  EXPECT_NE(text.find("layout: side_by_side\ndevice: \"/dev/v4l/by-id/usb-none-video-index0\"\n"),
            std::string::npos)
      << text;
  // This is the effect of --upright.
  EXPECT_NE(text.find("right_upside_down: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("exposure: 120\n"), std::string::npos) << text;

  // A mode the programs would refuse is not written.
  const e2e::Completed refused =
      e2e::run({e2e::binPath("stereoprobe"),
                {"--write", folder.path() + "/Otro.yml", "--side-by-side", "0", "--width", "1281"},
                "",
                {}},
               30);
  // Status 2 marks arguments that were refused, apart from the 1 returned when there is no camera.
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "ERROR en --write " + folder.path() +
                             "/Otro.yml: width vale 1281 y con layout side_by_side debe ser par: "
                             "cada mitad es una camara (1280, 2560, ...)\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/Otro.yml"));

  // Nor a device path that could not be written back between the file's quotes.
  const e2e::Completed tab =
      e2e::run({e2e::binPath("stereoprobe"),
                {"--write", folder.path() + "/Tab.yml", "--devices", "/dev/vi\tdeo0", "1"},
                "",
                {}},
               30);
  EXPECT_EQ(tab.status, 2);
  // The tab appears in the message as the four visible characters \x09, so the user can see what
  // is wrong with the path.
  EXPECT_EQ(tab.out,
            "ERROR en --write " + folder.path() +
                "/Tab.yml: device_0 vale \"/dev/vi\\x09deo0\" y no puede llevar caracteres "
                "de control, comillas ni barras invertidas; se acepta un indice (0, 1, "
                "...) o una ruta de /dev (/dev/video0, /dev/v4l/by-id/...)\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/Tab.yml"));
}

}  // namespace

}  // namespace stereo
