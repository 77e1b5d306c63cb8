// Cameras that fail the way USB cameras fail, against every program that opens cameras: a camera
// that stalls after giving frames, a pipeline with an element GStreamer does not have, a
// recording whose first right image is missing, and a camera that switches its size in the middle
// of a run. GStreamer pipelines stand in for the devices.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "e2e_support.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// How long any pair may take in these runs (first_image_seconds of the cameras file).
constexpr double kDeadlineSeconds = 2;
// How long a program may take to start, fail and end: a few deadlines.
constexpr double kEndWithin = 5 * kDeadlineSeconds + 10;
// The pairs a stalling camera gives before it stalls.
constexpr int kPairsBeforeStall = 4;

// A live camera that gives the two recorded frames over and over at 30 frames per second.
std::string livePipeline(const std::string& pattern) {
  return "multifilesrc location=" + pattern +
         " index=0 stop-index=1 loop=true caps=image/png,framerate=30/1 ! pngdec ! videoconvert ! "
         "appsink";
}

// The same camera that gives `frames` frames and then nothing, without ending: its branch ends,
// and the funnel waits for ever on a second branch that drops every buffer, as a device does
// when it is unplugged or starved of USB bandwidth.
std::string stallingPipeline(const std::string& pattern, int frames) {
  return "funnel name=f ! videoconvert ! appsink multifilesrc location=" + pattern +
         " index=0 stop-index=1 loop=true num-buffers=" + std::to_string(frames) +
         " caps=image/png,framerate=30/1 ! pngdec ! f. videotestsrc is-live=true ! "
         "video/x-raw,format=RGB,width=640,height=480,framerate=30/1 ! identity "
         "drop-probability=1.0 ! f.";
}

// A program that opens the cameras, as a user runs it.
struct Program {
  std::string name;
  std::vector<std::string> args;
  bool window;        // runs with a window, on the test's display
  bool measuring;     // a refused input file ends it with 255 (the tools: 3)
  bool checksImages;  // it measures the images, so it refuses a size switch
  // The status after a camera that never gave an image: 1, but stereocalib goes on to compute
  // with the pairs it took (none here) and ends as for too few pairs.
  int noImageStatus = 1;
  // What begins each line that is not a measurement: objectdepth's standard output is a CSV
  // stream, whose other lines are comments.
  std::string notePrefix;
};

// The output with the note prefix taken off the lines that have it.
std::string withoutNotePrefix(const std::string& out, const std::string& prefix) {
  if (prefix.empty()) {
    return out;
  }
  std::string plain;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    plain += (line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line) + "\n";
  }
  return plain;
}

std::ostream& operator<<(std::ostream& out, const Program& program) {
  return out << program.name << (program.window ? " (window)" : "");
}

const Program kPrograms[] = {
    {"objectdepth", {"--no-window"}, false, true, true, 1, "# "},
    {"objectdepth", {}, true, true, true, 1, "# "},
    {"clickdepth", {}, true, true, true, 1, ""},
    {"stereorecord", {"../out", "--no-window"}, false, false, false, 1, ""},
    {"stereoprobe", {"--test", "1000"}, false, false, false, 1, ""},
    {"stereocalib", {"--square", "25"}, true, false, false, 3, ""},
};

// One camera failure: the cameras, what the program must print (a part of its output) and the
// status it must end with.
struct Failure {
  std::string name;
  std::string left;               // STEREO_CAMERA_0
  std::string right;              // STEREO_CAMERA_1
  std::vector<std::string> said;  // each of them is in the output
  int status;                     // for a tool; a measuring program ends with `measuringStatus`
  int measuringStatus;
  bool imagesOnly = false;  // only a program that checks the images sees it
  bool noImage = false;     // the camera never gives an image (see Program::noImageStatus)
  bool calibrationWithoutSize = false;  // the calibration does not record its image size
};

std::vector<Failure> failures() {
  const std::string stalled =
      "dejo de dar imagenes: ninguna en 2 s tras " + std::to_string(kPairsBeforeStall) + " pares";
  return {
      {"right camera stalls after pairs",
       livePipeline("../rec/left_%04d.png"),
       stallingPipeline("../rec/right_%04d.png", kPairsBeforeStall),
       {"Error en camaras\nERROR: la camara derecha (dispositivo 1, grabacion funnel name=f",
        stalled},
       1,
       1},
      {"left camera stalls after pairs",
       stallingPipeline("../rec/left_%04d.png", kPairsBeforeStall),
       livePipeline("../rec/right_%04d.png"),
       {"Error en camaras\nERROR: la camara izquierda (dispositivo 0, grabacion funnel name=f",
        stalled},
       1,
       1},
      {"unknown element",
       "../rec/left_%04d.png",
       "multifilesrc location=../rec/right_%04d.png ! pngdec ! nosuchconvert ! appsink",
       {"la camara derecha (dispositivo 1, grabacion multifilesrc",
        "no se pudo abrir: GStreamer no tiene el elemento nosuchconvert"},
       1,
       1,
       false,
       true},
      {"missing first right image",
       "../late/left_%04d.png",
       "../late/right_%04d.png",
       {"ERROR: falta ../late/right_0000.png: la camara derecha (dispositivo 1, grabacion "
        "../late/right_%04d.png) empieza en ../late/right_0001.png y la izquierda (dispositivo 0, "
        "grabacion ../late/left_%04d.png) en ../late/left_0000.png; las dos secuencias de una "
        "reproduccion deben empezar en el mismo numero"},
       3,
       255},
      {"right camera switches its size",
       "../switch/left_%04d.png",
       "../switch/right_%04d.png",
       {"ERROR en la camara derecha (dispositivo 1, grabacion ../switch/right_%04d.png): da "
        "imagenes de 320x240 en el par 1 y de 640x480 en el primero; hacen falta imagenes de un "
        "mismo tamano en toda la sesion"},
       3,
       255,
       true,
       false,
       true},
  };
}

class CameraFailures : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    e2e::renderScene(scene(), {"--frames", "2", "--depth", "1200"});
    std::ofstream(scene() + "/Data/Camaras.yml")
        << "%YAML:1.0\n---\nfirst_image_seconds: " << kDeadlineSeconds << "\n";
    // The recording with its right_0000.png missing: the right sequence starts at 1.
    fs::copy(scene() + "/rec", scene() + "/late");
    fs::remove(scene() + "/late/right_0000.png");
    // The right camera gives 320x240 from its second frame on.
    fs::copy(scene() + "/rec", scene() + "/switch");
    cv::Mat second = cv::imread(scene() + "/switch/right_0001.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(second.empty());
    cv::resize(second, second, cv::Size(320, 240));
    ASSERT_TRUE(cv::imwrite(scene() + "/switch/right_0001.png", second));
    const std::string calibration = e2e::readFile(calibrationPath());
    const std::size_t size = calibration.find("image_width:");
    ASSERT_NE(size, std::string::npos);
    withSize_ = calibration;
    withoutSize_ = calibration.substr(0, size);
  }

  std::string calibrationPath() const { return scene() + "/Data/Calibracion.yml"; }
  // The scene's calibration as rendered, or without its image_width and image_height (its last
  // keys).
  void writeCalibration(bool withSize) const {
    std::ofstream(calibrationPath(), std::ios::binary) << (withSize ? withSize_ : withoutSize_);
  }

  std::string scene() const { return folder_.path() + "/scene"; }

  e2e::Launch launch(const std::string& left, const std::string& right) const {
    const Program& program = GetParam();
    e2e::Launch l{e2e::binPath(program.name),
                  program.args,
                  scene() + "/work",
                  {{"STEREO_CAMERA_0", left}, {"STEREO_CAMERA_1", right}}};
    if (program.window) {
      l.display = &display_;
    }
    return l;
  }

  e2e::VirtualDisplay display_;

 private:
  e2e::TempDir folder_;
  std::string withSize_;
  std::string withoutSize_;
};

// Each failure ends the program, naming the camera and why, with its status, well within a few
// deadlines: before the grab watch covered every pair a stalled camera hung every program for
// ever, and an unknown element hung them inside OpenCV's open.
TEST_P(CameraFailures, EndsInTimeNamingTheCamera) {
  const Program& program = GetParam();
  for (const Failure& failure : failures()) {
    if (failure.imagesOnly && !program.checksImages) {
      continue;
    }
    SCOPED_TRACE(failure.name);
    fs::remove_all(scene() + "/out");
    writeCalibration(!failure.calibrationWithoutSize);
    const e2e::Completed done = e2e::run(launch(failure.left, failure.right), kEndWithin);
    if (!done.status) {
      ADD_FAILURE() << "still running after " << kEndWithin << " s:\n" << done.out;
      continue;
    }
    const int status = failure.noImage     ? program.noImageStatus
                       : program.measuring ? failure.measuringStatus
                                           : failure.status;
    EXPECT_EQ(*done.status, status) << done.out;
    const std::string out = withoutNotePrefix(done.out, program.notePrefix);
    for (const std::string& said : failure.said) {
      EXPECT_NE(out.find(said), std::string::npos) << said << "\nnot in:\n" << done.out;
    }
  }
}

// Ctrl-C or SIGTERM while the right camera is stalled: the session ends at once, as on Esc, with
// the pairs it took written and listed, instead of waiting in the grab for ever (only SIGKILL used
// to end it). The deadline is long, so that only the signal can end it within the test's wait.
TEST(StalledCamera, StereorecordEndsOnASignalWithItsPairsWritten) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    e2e::TempDir folder;
    const std::string scene = folder.path() + "/scene";
    e2e::renderScene(scene, {"--frames", "2", "--depth", "1200"});
    std::ofstream(scene + "/Data/Camaras.yml") << "%YAML:1.0\n---\nfirst_image_seconds: 120\n";
    e2e::Process recorder(e2e::Launch{
        e2e::binPath("stereorecord"),
        {"../out", "--no-window"},
        scene + "/work",
        {{"STEREO_CAMERA_0", livePipeline("../rec/left_%04d.png")},
         {"STEREO_CAMERA_1", stallingPipeline("../rec/right_%04d.png", kPairsBeforeStall)}}});
    const std::string frames = scene + "/out/frames.csv";
    const auto listed = [&] {
      const std::string text = fs::exists(frames) ? e2e::readFile(frames) : std::string();
      return std::count(text.begin(), text.end(), '\n') - 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listed() < kPairsBeforeStall && std::chrono::steady_clock::now() < deadline &&
           recorder.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(listed(), kPairsBeforeStall) << recorder.output();
    ASSERT_TRUE(recorder.running()) << recorder.output();
    ::kill(recorder.pid(), signal);
    EXPECT_EQ(recorder.waitExit(10), std::optional<int>(0)) << recorder.output();
    EXPECT_NE(recorder.output().find("stereorecord: " + std::to_string(kPairsBeforeStall) +
                                     " pares escritos en ../out"),
              std::string::npos)
        << recorder.output();
    EXPECT_EQ(listed(), kPairsBeforeStall);
  }
}

// Esc in a window while a camera's grab does not return: every windowed program ends at once,
// naming the camera, instead of waiting for the grab's deadline (120 s here, so that only the key
// can end it within the test's wait). The right camera opens and never gives a frame, so the
// grab is under way from the start, when the programs' windows are already open (a camera that
// stalls after frames would race the key with the windows' own wait for keys). maskdepth takes
// device 1 as its left camera.
TEST(StalledCamera, EscInAWindowEndsEachWindowedProgramNamingTheCamera) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string window;
    int status;
    std::string said;  // after "Fin pedido mientras se esperaba una imagen de la camara "
  };
  const std::string right = "derecha (dispositivo 1, grabacion videotestsrc";
  const Case cases[] = {
      {"objectdepth", {}, "Objeto", 0, right},
      {"clickdepth", {}, "Final", 0, right},
      {"maskdepth", {}, "Izquierda", 0, "izquierda (dispositivo 1, grabacion videotestsrc"},
      // Nothing is computed or written: the status says so.
      {"stereocalib", {"--square", "25"}, "Izquierda", 1, right},
  };
  e2e::VirtualDisplay display;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    e2e::TempDir folder;
    const std::string scene = folder.path() + "/scene";
    e2e::renderScene(scene, {"--frames", "2", "--depth", "1200"});
    std::ofstream(scene + "/Data/Camaras.yml") << "%YAML:1.0\n---\nfirst_image_seconds: 120\n";
    e2e::Launch launch{e2e::binPath(c.program),
                       c.args,
                       scene + "/work",
                       {{"STEREO_CAMERA_0", livePipeline("../rec/left_%04d.png")},
                        {"STEREO_CAMERA_1",
                         "videotestsrc is-live=true ! identity drop-probability=1.0 ! "
                         "videoconvert ! appsink"}}};
    launch.display = &display;
    e2e::Process program(launch);
    const std::optional<unsigned long> window = e2e::waitForWindow(display, c.window, 30);
    ASSERT_TRUE(window) << program.output();
    const auto pressed = std::chrono::steady_clock::now();
    e2e::sendKey(display, *window, "Escape");
    EXPECT_EQ(program.waitExit(10), std::optional<int>(c.status)) << program.output();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
    EXPECT_NE(
        program.output().find("Fin pedido mientras se esperaba una imagen de la camara " + c.said),
        std::string::npos)
        << program.output();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CameraFailures, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           return info.param.name + (info.param.window ? "Window" : "");
                         });

}  // namespace

}  // namespace stereo
