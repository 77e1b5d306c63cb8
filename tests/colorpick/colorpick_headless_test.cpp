// colorpick without windows: bounds picked from a region of the plate in the sample scene, scored
// against the plate's true region, and the refusals of input it cannot use.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "colorpick/color_bounds.hpp"
#include "plate_scene.hpp"
#include "stereo/measure/color_mask.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;
using colorpicktest::Coverage;
using colorpicktest::coverageOf;
using colorpicktest::PlateScene;

// Runs colorpick to completion on an image file and a rectangle, with no display, and judges it by
// its exit status, its output and the file it leaves. The picking tests load the written bounds
// back, turn them into masks and score those against the plate's region; the sample-scene tests do
// so for both cameras, though the program is given only the left image. The HeadlessPick tests
// share two scenes rendered once before the first of them and read them by position. The refusal
// test compares a folder's bytes before and after a run to show that nothing changed.
constexpr double kLeastPlateCoverage = 0.95;
// The two limits hold each other in check: bounds so wide that they pass the whole image meet the
// first and fail this one, while an empty mask does the reverse.
constexpr double kMostRestCoverage = 0.01;

// Gives the X,Y,ANCHO,ALTO form that --rect takes: cv::Rect(20, 20, 80, 80) becomes "20,20,80,80".
// The last two numbers are width and height, not the far corner.
std::string rectangleArgument(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Blocks until the program ends and hands back its status, output and error text. With no display
// set, arguments that lack both --image and --rect end in the status 1 that the last refusal case
// expects.
e2e::Completed runColorpick(const std::vector<std::string>& args, const std::string& workdir = "") {
  e2e::Launch launch;
  launch.program = e2e::binPath("colorpick");
  launch.args = args;
  launch.workdir = workdir;
  return e2e::run(launch, 60);  // no display: DISPLAY is unset
}

// Counts line ends, not lines: "a\nb" gives 1. A count of 1 therefore also shows that the single
// message was ended with a newline.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The sample scene with its red plate (hue 5 of 0..179, hues 2..8) and the same scene with the
// plate's hues round 0 (177..179 and 0..3), each with its left image as a file, made once.
struct SceneUnderTest {
  const char* name;
  // Held by pointer so that the struct can move when the vector grows while the scene itself stays
  // where it is.
  std::unique_ptr<PlateScene> scene;
  std::string leftImage;
  // What colorpick is expected to find: when true, the wrap notice comes before the bounds line
  // and the saved filter has secondHue set.
  bool hueWraps;
};

// The scenes are static and so shared by the tests of the suite, which must only read them. The
// output folder is an ordinary member: GoogleTest builds a new fixture object per test, so one
// test's files are not seen by the next.
class HeadlessPick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scenes_.push_back({"red plate", std::make_unique<PlateScene>(), "", false});
    scenes_.push_back({"red plate across 0/180",
                       std::make_unique<PlateScene>(std::vector<std::string>{"--plate-hue", "0"}),
                       "", true});
    // The paths can be filled in only now, since each lies in the folder of a scene that had to be
    // made first.
    for (SceneUnderTest& s : scenes_) {
      s.leftImage = s.scene->root() + "/left_rectified.png";
      cv::imwrite(s.leftImage, s.scene->left());
    }
  }
  // Releases the scenes when the suite ends. It also keeps the positions right if the suite is run
  // again in the same process, because the set-up appends: without the clear, new scenes would
  // land at 2 and 3.
  static void TearDownTestSuite() { scenes_.clear(); }

  // The image of the first scene, the plate whose hues do not cross 0, so no wrap notice is due in
  // the tests that use it.
  static const std::string& leftImage() { return scenes_.front().leftImage; }

  // The order matters: position 0 is the plain red plate and position 1 the one across 0/180, and
  // tests index them directly.
  static inline std::vector<SceneUnderTest> scenes_;
  e2e::TempDir out_;
};

TEST_F(HeadlessPick, PlateRegionFromTheSceneModelIsWhereTwoRendersDiffer) {
  // The two scenes differ only in the plate's hue: the pixels that differ are the plate's, up to
  // its anti-aliased outline, and the region worked out from the layout and Q must match them.
  const PlateScene& red = *scenes_[0].scene;
  const PlateScene& other = *scenes_[1].scene;
  for (const bool left : {true, false}) {
    SCOPED_TRACE(left ? "left" : "right");
    const cv::Mat& region = left ? red.leftPlate() : red.rightPlate();
    // Guards against a region that is empty or nearly so, which would make the coverage scores
    // elsewhere mean little.
    ASSERT_GT(cv::countNonZero(region), 10000);
    cv::Mat difference;
    cv::absdiff(left ? red.left() : red.right(), left ? other.left() : other.right(), difference);
    cv::Mat differing;
    // Marks the pixels equal in all three channels; the inversion that follows leaves those that
    // differ in at least one. A difference of (0, 0, 3) falls outside 0..0, so it becomes 0 here
    // and 255 after the inversion.
    cv::inRange(difference, cv::Scalar::all(0), cv::Scalar::all(0), differing);
    cv::bitwise_not(differing, differing);
    cv::Mat mismatched;
    // Exclusive or keeps errors of both kinds: plate pixels the region misses and region pixels
    // where the renders agree.
    cv::bitwise_xor(differing, region, mismatched);
    std::vector<cv::Point> points;
    cv::findNonZero(mismatched, points);
    // Stays 0 when nothing mismatches. The worst pixel is judged rather than the number of them,
    // so a long outline with many blended pixels passes, but one stray pixel far from it does not.
    double farthest = 0.0;
    for (const cv::Point& p : points) {
      farthest = std::max(farthest, red.distanceFromOutline(p, left));
    }
    EXPECT_LE(farthest, 1.5) << points.size() << " pixels mismatched";
  }
}

// To stay on the plate, half the share plus the larger offset must not exceed 0.5. The corner case
// has 0.1 + 0.3 = 0.4, and the 0.9 case has 0.45 with no offset.
struct RegionCase {
  const char* name;
  double share;        // of the plate's side
  cv::Point2d offset;  // of the region's centre from the plate's, in sides
};

TEST_F(HeadlessPick, BoundsFromARegionOfThePlateCoverItInBothCamerasAndLittleElse) {
  const RegionCase cases[] = {
      {"central half", 0.5, {0.0, 0.0}},
      {"most of the plate", 0.9, {0.0, 0.0}},
      {"small corner region", 0.2, {-0.3, 0.3}},
  };
  for (const SceneUnderTest& s : scenes_) {
    for (const RegionCase& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.name);
      const PlateScene& scene = *s.scene;
      const cv::Rect region = scene.onPlate(c.share, c.offset);
      // The six combinations of scene and region write to this same path in turn, so the load
      // below is of use only after the status check has passed.
      const std::string out = out_.path() + "/ColorDetecta.xml";
      const e2e::Completed done =
          runColorpick({"--image", s.leftImage, "--rect", rectangleArgument(region), "--out", out});
      ASSERT_EQ(done.status, 0) << done.out;
      EXPECT_EQ(done.err, "");
      const std::string boundsLine = "Limites HSV: H ";
      // The tail of the expected text is taken from the output itself, so this checks only what
      // stands before the bounds line: the wrap notice when the hues cross 0, otherwise nothing.
      EXPECT_EQ(done.out, (s.hueWraps ? kHueWrapsNotice + "\n" : std::string()) +
                              done.out.substr(done.out.find(boundsLine)));
      EXPECT_EQ(lineCount(done.out), s.hueWraps ? 2u : 1u) << done.out;
      EXPECT_NE(done.out.find(" escritos en " + out), std::string::npos) << done.out;

      ColorFilter picked;
      ASSERT_TRUE(loadColorFilter(picked, out));
      EXPECT_TRUE(picked.modeHSV);
      EXPECT_EQ(picked.secondHue, s.hueWraps);
      for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        // The right camera is the harder check, as its pixels played no part in choosing the
        // bounds.
        const Coverage coverage =
            coverageOf(cleanedMask(left ? scene.left() : scene.right(), picked),
                       left ? scene.leftPlate() : scene.rightPlate());
        EXPECT_GE(coverage.plate, kLeastPlateCoverage);
        EXPECT_LE(coverage.rest, kMostRestCoverage);
        std::cout << s.name << ", " << c.name << " " << rectangleArgument(region) << ", "
                  << describeBounds(picked) << ", " << (left ? "left" : "right") << ": "
                  << describe(coverage) << std::endl;
      }
    }
  }
}

// Bounds from a rectangle on the wall cover much of the wall outside it: a program would find the
// wall. They are written only with --force; bounds from the plate bring no warning.
TEST_F(HeadlessPick, BoundsThatCoverTheBackgroundAreWrittenOnlyWithForce) {
  // Covers three of the four combinations. Status 6 goes with bounds that were held back, and the
  // warning is expected on the wall with or without --force.
  struct Case {
    const char* name;
    bool onPlate;
    bool force;
    int status;
    bool written;
    bool warned;
  };
  const Case cases[] = {
      {"wall, without --force", false, false, 6, false, true},
      {"wall, with --force", false, true, 0, true, true},
      {"plate, without --force", true, false, 0, true, false},
  };
  const PlateScene& scene = *scenes_[0].scene;
  const std::string warning = "estos limites cubren tambien el ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Rect region = c.onPlate ? scene.onPlate(0.5) : cv::Rect(20, 20, 80, 80);
    // Makes sure the rectangle lies wholly on the plate or wholly off it. The wall's 80 x 80
    // square must hold 0 plate pixels, where a plate region must hold as many as its area.
    ASSERT_EQ(cv::countNonZero(scene.leftPlate()(region)), c.onPlate ? region.area() : 0);
    e2e::TempDir folder;
    const std::string out = folder.path() + "/ColorDetecta.xml";
    // Earlier content tells the outcomes apart: a refusal must leave these bytes as they are, and
    // a write must replace them.
    const std::string old =
        "<?xml version=\"1.0\"?>\n<opencv_storage><hH>14</hH></opencv_storage>\n";
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before colorpick starts.
    std::ofstream(out) << old;
    std::vector<std::string> args = {"--image", leftImage(), "--rect", rectangleArgument(region),
                                     "--out",   out};
    if (c.force) {
      args.push_back("--force");
    }
    const e2e::Completed done = runColorpick(args);
    EXPECT_EQ(done.status, c.status) << done.out;
    EXPECT_EQ(done.err, "");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the warning must come before anything else.
    EXPECT_EQ(done.out.rfind(warning, 0) == 0, c.warned) << done.out;
    EXPECT_EQ(done.out.find("fondo") != std::string::npos, c.warned) << done.out;
    if (c.warned) {
      EXPECT_NE(done.out.find(" % del fondo: arrastre solo sobre el objeto"), std::string::npos)
          << done.out;
    }
    if (!c.written) {
      // Warning and refusal share one line here; with --force the warning has its own line and the
      // bounds line follows, hence 2 below.
      EXPECT_EQ(lineCount(done.out), 1u) << done.out;
      EXPECT_NE(done.out.find("no se ha escrito " + out + " (--force"), std::string::npos);
      EXPECT_EQ(e2e::readFile(out), old);
    } else {
      EXPECT_EQ(lineCount(done.out), c.warned ? 2u : 1u) << done.out;
      EXPECT_NE(done.out.find(" escritos en " + out), std::string::npos) << done.out;
      EXPECT_NE(done.out.find("% del rectangulo y el "), std::string::npos) << done.out;
      EXPECT_NE(e2e::readFile(out), old);
    }
  }
}

// A white or grey plate on a red wall: the hue is left open, said in one line, and the bounds hold
// the plate and nothing of the wall.
TEST(HeadlessPickColourless, AGreyPlateIsPickedBySaturationAndValue) {
  for (const int grey : {250, 128}) {
    SCOPED_TRACE(grey);
    e2e::TempDir folder;
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(60, 90, 200));  // a red wall
    // Signed 16-bit values keep the negative half of the noise, which an unsigned 8-bit image
    // would cut to 0.
    cv::Mat noise(40, 60, CV_16SC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(2));
    cv::Mat plate;
    const cv::Mat noisy = cv::Mat(40, 60, CV_16SC3, cv::Scalar::all(grey)) + noise;
    // Saturates when going back to 8 bits: on the 250 plate a noise of +6 gives 256, which is
    // stored as 255 instead of wrapping round to 0.
    noisy.convertTo(plate, CV_8UC3);
    plate.copyTo(image(cv::Rect(50, 40, 60, 40)));
    const std::string picture = folder.path() + "/gris.png";
    cv::imwrite(picture, image);
    const std::string out = folder.path() + "/ColorDetecta.xml";
    // The rectangle is the plate, 50,40,60,40, drawn in by 2 pixels on each side, so the plate's
    // border is not sampled yet still counts in the mask check below.
    const e2e::Completed done =
        runColorpick({"--image", picture, "--rect", "52,42,56,36", "--out", out});
    ASSERT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(done.err, "");
    // The whole hue range 0..179 shows that hue was left open, so saturation and value alone must
    // separate plate from wall.
    EXPECT_EQ(
        done.out.rfind("objeto sin color: se usa solo la saturacion y el brillo\nLimites HSV: H "
                       "0..179, S ",
                       0),
        0u)
        << done.out;
    EXPECT_EQ(done.out.find("cruza el rojo"), std::string::npos) << done.out;
    ColorFilter picked;
    ASSERT_TRUE(loadColorFilter(picked, out));
    const cv::Mat mask = cleanedMask(image, picked);
    EXPECT_GE(maskShare(mask(cv::Rect(50, 40, 60, 40))), 0.99);
    // Pixels in the whole mask less those inside the plate: 0 means that not one wall pixel
    // passed.
    EXPECT_EQ(cv::countNonZero(mask) - cv::countNonZero(mask(cv::Rect(50, 40, 60, 40))), 0);
  }
}

// Everything in a folder, by name, with its bytes.
std::map<std::string, std::string> folderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are entered with empty contents, so one that is added or removed still changes the
    // map.
    contents[entry.path().string()] = entry.is_regular_file() ? e2e::readFile(entry.path()) : "";
  }
  return contents;
}

// A row of the refusal table. The statuses group the causes: 1 for no display, 2 for arguments, 3
// for an image that cannot be read, 4 for output that cannot be written.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // @image, @out, ... stand for the paths made for the case
  int status;
  const char* line;   // how the one line starts
  // An empty string is found at position 0 of whatever text there is, so "" passes without a
  // special case.
  const char* names;  // what else it must name ("" for nothing more)
};

TEST_F(HeadlessPick, RefusesWhatItCannotUseInOneLineAndChangesNoFile) {
  // For the corner case, 620 + 40 = 660 and 460 + 40 = 500, both past 640x480; the case at 700
  // starts outside the image altogether.
  const RefusalCase cases[] = {
      {"empty rectangle",
       {"--image", "@image", "--rect", "300,200,0,40", "--out", "@out"},
       2,
       "ERROR en --rect: '300,200,0,40' no vale; se acepta X,Y,ANCHO,ALTO",
       ""},
      {"rectangle with three numbers",
       {"--image", "@image", "--rect", "300,200,40"},
       2,
       "ERROR en --rect: '300,200,40' no vale",
       ""},
      {"rectangle left of the image",
       {"--image", "@image", "--rect=-5,200,40,40"},
       2,
       "ERROR en --rect: '-5,200,40,40' no vale",
       ""},
      {"rectangle across the image's corner",
       {"--image", "@image", "--rect", "620,460,40,40", "--out", "@out"},
       2,
       "ERROR en --rect: el rectangulo 620,460,40,40 se sale de la imagen ",
       "de 640x480"},
      {"rectangle beyond the image",
       {"--image", "@image", "--rect", "700,10,5,5", "--out", "@out"},
       2,
       "ERROR en --rect: el rectangulo 700,10,5,5 se sale de la imagen ",
       "de 640x480"},
      {"image without rectangle",
       {"--image", "@image", "--out", "@out"},
       2,
       "ERROR: --image y --rect van juntas",
       "falta --rect"},
      {"rectangle without image",
       {"--rect", "300,200,40,40", "--out", "@out"},
       2,
       "ERROR: --image y --rect van juntas",
       "falta --image"},
      {"unknown option",
       {"--image", "@image", "--rect", "300,200,40,40", "--colour", "red"},
       2,
       "ERROR: no se reconoce '--colour'",
       ""},
      {"output that is the input, a PNG named like a colour file",
       {"--image", "@pngyml", "--rect", "300,200,40,40", "--out", "@pngyml"},
       2,
       "ERROR en --out: ",
       "es la imagen de entrada"},
      {"output that is the input under another name",
       {"--image", "@pngyml", "--rect", "300,200,40,40", "--out", "@hardlink"},
       2,
       "ERROR en --out: ",
       "es la imagen de entrada"},
      {"output given twice",
       {"--image", "@image", "--rect", "300,200,40,40", "--out", "@out", "--out", "@out"},
       2,
       "ERROR: --out se da 2 veces; se acepta una sola vez",
       ""},
      {"truncated PNG",
       {"--image", "@truncated", "--rect", "300,200,40,40", "--out", "@out"},
       3,
       "ERROR al leer la imagen ",
       "no es una imagen"},
      {"image that does not exist",
       {"--image", "@missing", "--rect", "300,200,40,40", "--out", "@out"},
       3,
       "ERROR al leer la imagen ",
       "no existe"},
      {"file that is not an image",
       {"--image", "@notimage", "--rect", "300,200,40,40", "--out", "@out"},
       3,
       "ERROR al leer la imagen ",
       "no es una imagen"},
      {"output folder that does not exist",
       {"--image", "@image", "--rect", "300,200,40,40", "--out", "@nofolder"},
       4,
       "ERROR al escribir ",
       "la carpeta no existe"},
      {"output named like a folder",
       {"--image", "@image", "--rect", "300,200,40,40", "--out", "@folder"},
       4,
       "ERROR al escribir ",
       "carpeta"},
      {"output inside a file",
       {"--image", "@image", "--rect", "300,200,40,40", "--out", "@underfile"},
       4,
       "ERROR al escribir ",
       "no se ha cambiado ningun fichero"},
      {"windows without a display",
       {"--out", "@out"},
       1,
       "ERROR: colorpick necesita una pantalla para sus ventanas y la variable DISPLAY no esta "
       "definida; use --image y --rect",
       ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir folder;
    const std::string old =
        "<?xml version=\"1.0\"?>\n<opencv_storage><hH>14</hH></opencv_storage>\n";
    std::ofstream(folder.path() + "/ColorDetecta.xml") << old;
    std::ofstream(folder.path() + "/notes.txt") << "not an image\n";
    fs::create_directory(folder.path() + "/Folder");
    // PNG bytes under a .yml name: the extension suits a colour file, so only comparing input with
    // output can show that writing would destroy the image.
    fs::copy_file(leftImage(), folder.path() + "/pic.yml");
    // A second name for the same file. The two paths differ as text, so the clash shows only if
    // the files themselves are compared.
    fs::create_hard_link(folder.path() + "/pic.yml", folder.path() + "/otra.xml");
    const std::string png = e2e::readFile(leftImage());
    // The first half keeps the PNG signature but loses the end of the pixel data, so looking at
    // the file's opening bytes is not enough to reject it.
    std::ofstream(folder.path() + "/cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
    const std::map<std::string, std::string> paths = {
        {"@image", leftImage()},
        {"@out", folder.path() + "/ColorDetecta.xml"},
        {"@missing", folder.path() + "/missing.png"},
        {"@notimage", folder.path() + "/notes.txt"},
        {"@nofolder", folder.path() + "/none/ColorDetecta.xml"},
        {"@folder", folder.path() + "/Folder"},
        {"@underfile", folder.path() + "/notes.txt/ColorDetecta.xml"},
        {"@pngyml", folder.path() + "/pic.yml"},
        {"@hardlink", folder.path() + "/otra.xml"},
        {"@truncated", folder.path() + "/cut.png"},
    };
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      // Only an argument that is a placeholder as a whole is replaced; others, such as
      // "--rect=-5,200,40,40", go through unchanged.
      if (paths.count(arg) != 0) {
        arg = paths.at(arg);
      }
    }
    // Taken after the case's files are made and before the run, so that any difference found later
    // comes from colorpick.
    const std::map<std::string, std::string> before = folderContents(folder.path());

    // Running inside the folder means that a stray file left in the working directory would show
    // in the comparison too.
    const e2e::Completed done = runColorpick(args, folder.path());
    EXPECT_EQ(done.status, c.status) << done.out;
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(lineCount(done.out), 1u) << done.out;
    EXPECT_EQ(done.out.rfind(c.line, 0), 0u) << done.out;
    EXPECT_NE(done.out.find(c.names), std::string::npos) << done.out;
    // Compares names and bytes together, so a changed, added or deleted file fails, including
    // damage to the earlier colour file.
    EXPECT_EQ(folderContents(folder.path()), before);
  }
}

// Runs in an empty folder, so a file written to the working directory would be noticed. The
// fragments are checked one by one without stopping, and a failed run lists all that are absent
// from the help.
TEST(ColorpickUsage, HelpSaysWhatItDoesWithoutTouchingAnything) {
  e2e::TempDir folder;
  const e2e::Completed done = runColorpick({"--help"}, folder.path());
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.err, "");
  for (const char* part :
       {"Uso: colorpick", "--image FICHERO", "--rect X,Y,ANCHO,ALTO",
        "--out FICHERO=../Data/ColorDetecta.xml", "\"Color\"", "\"Limites\"", "\"MascaraIzq\"",
        "Raton:", "Teclas: s guarda", "Esc termina", "--force", "Espacio detiene", "6 sin ventanas",
        "sin color", "../Data/Calibracion.yml", "Estado de salida: 0", "4 no se pudo"}) {
    EXPECT_NE(done.out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace

}  // namespace stereo
