// stereorecord's folder: refused without a change when it holds anything it could overwrite or
// cannot continue, and left complete when writing fails on the way.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "recording_checks.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Common ending of the refusals for a folder or file already in the way, newline included, since
// the output is compared whole.
const char* const kNoOverwrite =
    "stereorecord no sobrescribe nada: use una carpeta nueva o vacia, o --append para continuar "
    "la grabacion que tenga\n";

// Flat images compress to a few kB; noise does not compress at all (about 900 kB).
cv::Mat flatFrame(int shade) {
  // Blue rises and red falls by 20 per shade, so frames can be told apart by their pixels. This
  // holds up to shade 12 (blue 240, red 15); from 13 on both are clipped and the shades look
  // alike.
  return cv::Mat(480, 640, CV_8UC3, cv::Scalar(20 * shade, 100, 255 - 20 * shade));
}

cv::Mat noiseFrame() {
  cv::Mat noise(480, 640, CV_8UC3);
  // The upper bound is exclusive, so 256 lets the bytes take every value from 0 to 255.
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  return noise;
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // a recorder is started. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << text;
}

// A folder that looks like a recording: the given left and right numbers and frames.csv rows.
void makeRecording(const std::string& folder, const std::vector<int>& lefts,
                   const std::vector<int>& rights, const std::vector<int>& rows) {
  // The three lists are independent, so a test can build a recording whose images and rows
  // disagree. An existing folder is accepted too.
  fs::create_directories(folder);
  char name[64];
  for (const int i : lefts) {
    std::snprintf(name, sizeof(name), "/left_%04d.png", i);
    cv::imwrite(folder + name, flatFrame(i));
  }
  for (const int i : rights) {
    std::snprintf(name, sizeof(name), "/right_%04d.png", i);
    cv::imwrite(folder + name, flatFrame(i));
  }
  // The header is written even without rows, which is how a session killed before its first row
  // looks. A test that wants no list at all has to remove the file.
  std::string csv = "index,t_left_ms,t_right_ms,skew_ms\n";
  for (const int i : rows) {
    csv += std::to_string(i) + ",1.000,2.000,1.000\n";
  }
  writeText(folder + "/frames.csv", csv);
}

// Gives each test its own scratch folder and a three-pair recording that the recorder replays in
// place of cameras. The left images have shades 0 to 2 and the right ones 5 to 7, so a swapped
// side or a wrong frame shows in the pixels.
class RecordingFolder : public ::testing::Test {
 protected:
  RecordingFolder() {
    for (int i = 0; i < 3; ++i) {
      source.add(flatFrame(i), flatFrame(i + 5));
    }
  }
  // Three pairs cover the runs that stop after one or two frames; tests that record for longer
  // build their own Cameras with the last field set to true.
  rectest::Cameras sourceCameras() const { return {source.leftPattern(), source.rightPattern()}; }

  e2e::TempDir scratch;
  rectest::MadeRecording source;
};

// Every case must end with status 3, print exactly its one message and leave the disk as prepare()
// made it. The message is a function because it quotes the folder, whose path is known only inside
// the loop.
TEST_F(RecordingFolder, RefusesAFolderItCouldOverwriteAndLeavesItAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> options;
    std::function<std::string(const std::string&)> message;
  };
  const std::vector<Case> cases = {
      {"a folder holding a file",
       [](const std::string& dir) {
         fs::create_directories(dir);
         writeText(dir + "/notas.txt", "camara izquierda sucia");
       },
       {},
       [](const std::string& dir) {
         return "ERROR: la carpeta " + dir + " ya tiene ficheros (notas.txt); " + kNoOverwrite;
       }},
      {"a recording, without --append",
       [](const std::string& dir) {
         makeRecording(dir, {0, 1}, {0, 1}, {0, 1});
       },
       {},
       [](const std::string& dir) {
         // A folder with several files is reported by one name and dots; frames.csv comes before
         // left_ and right_ in name order.
         return "ERROR: la carpeta " + dir + " ya tiene ficheros (frames.csv, ...); " +
                kNoOverwrite;
       }},
      {"a file instead of a folder",
       [](const std::string& dir) { writeText(dir, "no soy una carpeta"); },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: " + dir + " no es una carpeta; " + kNoOverwrite;
       }},
      {"a link to a folder that is gone",
       [](const std::string& dir) { fs::create_directory_symlink(dir + "-borrada", dir); },
       {},
       [](const std::string& dir) {
         // prepare() links to a name that is never created, so the message has to give both the
         // link and its missing target.
         return "ERROR: " + dir + " es un enlace simbolico a " + dir +
                "-borrada, que no existe; se acepta una carpeta que exista o un nombre nuevo\n";
       }},
      {"--append on a recording with a gap",
       [](const std::string& dir) {
         // Pair 1 is listed but has neither image, and the left one is the one reported. Pair 2 is
         // on disk, so appending after it would leave a sequence that readers stop at 0.
         makeRecording(dir, {0, 2}, {0, 2}, {0, 1, 2});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/left_0001.png y hay pares hasta el 2; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
      {"--append on a recording missing its last right image",
       [](const std::string& dir) {
         makeRecording(dir, {0, 1}, {0}, {0, 1});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/right_0001.png y hay pares hasta el 1; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
      {"--append on images without frames.csv",
       [](const std::string& dir) {
         // makeRecording always writes the list, so it is removed again to leave images alone.
         makeRecording(dir, {0}, {0}, {});
         fs::remove(dir + "/frames.csv");
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/frames.csv\n";
       }},
      {"--append on a frames.csv that lists other pairs",
       [](const std::string& dir) {
         // Both pairs are complete on disk, but the rows start at 1 and not at 0.
         makeRecording(dir, {0, 1}, {0, 1}, {1});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": " + dir +
                "/frames.csv no lista los pares en orden desde el 0, con la cabecera "
                "index,t_left_ms,t_right_ms,skew_ms\n";
       }},
      {"--append on a first right image numbered with five digits",
       [](const std::string& dir) {
         // Right image 0 is left out and a five-digit name put in its place. Read as a number it
         // is also 0, but the pattern right_%04d.png gives right_0000.png, so the image must still
         // count as missing.
         makeRecording(dir, {0, 1}, {1}, {0, 1});
         writeText(dir + "/right_00000.png", "not frame 0 of right_%04d.png");
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/right_0000.png y hay pares hasta el 1; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
      {"--append on a frames.csv that lists a pair without its images",
       [](const std::string& dir) {
         // The rows count towards the last pair as well: the images stop at 0, yet the message
         // speaks of pairs up to 1.
         makeRecording(dir, {0}, {0}, {0, 1});
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR: no se puede continuar la grabacion de " + dir + ": falta " + dir +
                "/left_0001.png y hay pares hasta el 1; una secuencia de imagenes se corta en el "
                "primer numero que falta\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the vector serves as the folder's number. It is found from the element's
    // address, so c has to stay a reference and not become a copy.
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data());
    c.prepare(dir);
    // Taken on two levels: the scratch folder shows anything added or removed beside the case's
    // folder, and the second map shows the files inside it.
    const auto before = rectest::folderContents(scratch.path());
    // Two cases prepare a plain file or a dangling link, which cannot be listed as a folder; they
    // get an empty map that is not compared later.
    const auto insideBefore =
        fs::is_directory(dir) ? rectest::folderContents(dir) : std::map<std::string, std::string>{};
    // The frame count makes a run that wrongly gets past the check end by itself.
    std::vector<std::string> args = {dir, "--no-window", "--frames", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);
    // A run without an exit status leaves the optional empty, so this must stop the test before
    // the next line reads it.
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 3);
    // Compared whole, so a line saying that recording had begun would fail the test too.
    EXPECT_EQ(done.out, c.message(dir));
    EXPECT_EQ(rectest::folderContents(scratch.path()), before);
    if (fs::is_directory(dir)) {
      EXPECT_EQ(rectest::folderContents(dir), insideBefore);
    }
  }
}

// The counterpart of the refusals: each case must succeed and number its pairs from 0.
TEST_F(RecordingFolder, AnEmptyFolderOrAnAppendToNothingStartsAtZero) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"an empty folder", [](const std::string& dir) { fs::create_directories(dir); }, {}},
      {"a folder to be made, parents too", [](const std::string&) {}, {}},
      {"--append on a folder without a recording",
       [](const std::string& dir) {
         fs::create_directories(dir);
         // The same kind of stray file is refused without --append; with it the folder is
         // accepted, as there is no recording to continue.
         writeText(dir + "/notas.txt", "toma 1");
       },
       {"--append"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra level matters for the second case, which prepares nothing: the recorder has to
    // make both case-1 and rec.
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data()) + "/rec";
    c.prepare(dir);
    std::vector<std::string> args = {dir, "--no-window", "--frames", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);
    // Comparing the optional with 0 also fails when it is empty, so no separate check is needed.
    ASSERT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("2 pares escritos en " + dir + " (left_0000.png a left_0001.png)"),
              std::string::npos)
        << done.out;
    EXPECT_EQ(rectest::readFramesCsv(dir).size(), 2u);
  }
}

// Places that cannot be written give status 4, unlike the 3 of a refused folder. As before, the
// message must be the whole output and nothing on disk may change.
TEST_F(RecordingFolder, AFolderOrListThatCannotBeWrittenIsNamedBeforeAnyCameraOpens) {
  struct Case {
    const char* name;
    // Receives the scratch folder and not the target, because the first case puts the target below
    // a plain file.
    std::function<std::string(const std::string& scratch)> prepare;  // returns the folder
    std::vector<std::string> options;
    std::function<std::string(const std::string& dir)> message;
  };
  const std::vector<Case> cases = {
      {"a file in the path",
       [](const std::string& scratch) {
         writeText(scratch + "/fichero", "x");
         return scratch + "/fichero/rec";
       },
       {},
       [](const std::string& dir) {
         return "ERROR al crear la carpeta " + dir +
                ": una parte de la ruta es un fichero, no una carpeta; se acepta una carpeta "
                "donde se pueda escribir\n";
       }},
      {"--append on a read-only frames.csv",
       [](const std::string& scratch) {
         makeRecording(scratch + "/rec", {0}, {0}, {0});
         // Replaces the whole mode, leaving the list readable by everyone and writable by nobody.
         // It can still be read and continued, so only the missing write permission stands in the
         // way.
         fs::permissions(scratch + "/rec/frames.csv", fs::perms(0444));
         return scratch + "/rec";
       },
       {"--append"},
       [](const std::string& dir) {
         return "ERROR al escribir " + dir +
                "/frames.csv: el fichero es de solo lectura (su dueno no tiene permiso de "
                "escritura); se acepta un fichero con ese permiso (chmod u+w) o un nombre "
                "nuevo\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A scratch folder for each case, as the cases use fixed names such as rec.
    const e2e::TempDir caseScratch;
    const std::string dir = c.prepare(caseScratch.path());
    const auto before = rectest::folderContents(caseScratch.path());
    std::vector<std::string> args = {dir, "--no-window", "--frames", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);
    ASSERT_TRUE(done.status.has_value());
    EXPECT_EQ(*done.status, 4);
    EXPECT_EQ(done.out, c.message(dir));
    EXPECT_EQ(rectest::folderContents(caseScratch.path()), before);
  }
}

// The names in the folder, without the entries of its subfolders.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The end is exclusive: pairNames(0, 2) gives the left and right names of pairs 0 and 1, and equal
// bounds give an empty set.
std::set<std::string> pairNames(int first, int end) {
  std::set<std::string> names;
  char name[32];
  for (int i = first; i < end; ++i) {
    std::snprintf(name, sizeof(name), "left_%04d.png", i);
    names.insert(name);
    std::snprintf(name, sizeof(name), "right_%04d.png", i);
    names.insert(name);
  }
  return names;
}

// What a killed session leaves: images written but never listed in frames.csv, of one side or
// both, in order or not.
TEST_F(RecordingFolder, AppendSetsAsideTheImagesFramesCsvDoesNotListAndSaysWhere) {
  struct Case {
    const char* name;
    std::vector<int> lefts;
    std::vector<int> rights;
    std::vector<int> rows;
    bool earlierAside;  // sin_listar_1 already holds images set aside before
    // Exactly the images that must move; their bytes are read before the run and compared
    // afterwards.
    std::set<std::string> setAside;
    // DIR stands for the case's folder and is filled in when the lines are compared.
    const char* notice;  // after "AVISO: "
  };
  // The rows decide what belongs to the recording. In the second case only pair 0 is listed, so
  // left 2 and 3 and right 1 and 3 are moved, and recording goes on at 1. The notice names the
  // first and last image in name order, or the single one.
  const std::vector<Case> cases = {
      {"a left image without its right",
       {0, 1, 2},
       {0, 1},
       {0, 1},
       false,
       {"left_0002.png"},
       "1 imagenes de DIR que frames.csv no lista (left_0002.png, de una sesion que no termino) "
       "apartadas en DIR/sin_listar_1"},
      {"pairs written out of order",
       {0, 2, 3},
       {0, 1, 3},
       {0},
       false,
       {"left_0002.png", "left_0003.png", "right_0001.png", "right_0003.png"},
       "4 imagenes de DIR que frames.csv no lista (left_0002.png a right_0003.png, de una sesion "
       "que no termino) apartadas en DIR/sin_listar_1"},
      {"killed before the first row",
       {0},
       {0},
       {},
       false,
       {"left_0000.png", "right_0000.png"},
       "2 imagenes de DIR que frames.csv no lista (left_0000.png a right_0000.png, de una sesion "
       "que no termino) apartadas en DIR/sin_listar_1"},
      {"a second time",
       {0, 1},
       {0},
       {0},
       true,
       {"left_0001.png"},
       "1 imagenes de DIR que frames.csv no lista (left_0001.png, de una sesion que no termino) "
       "apartadas en DIR/sin_listar_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch.path() + "/aside-" + std::to_string(&c - cases.data());
    makeRecording(dir, c.lefts, c.rights, c.rows);
    std::map<std::string, std::string> earlier;
    // The older folder already holds a left_0001.png, the very name this case sets aside. Reusing
    // it would overwrite that image, so the recorder has to take the next free number.
    if (c.earlierAside) {
      fs::create_directory(dir + "/sin_listar_1");
      writeText(dir + "/sin_listar_1/left_0001.png", "older");
      earlier = rectest::folderContents(dir + "/sin_listar_1");
    }
    // Read before the run, because afterwards the images are elsewhere and new ones may have taken
    // their names.
    std::map<std::string, std::string> unlistedBefore;
    for (const std::string& name : c.setAside) {
      unlistedBefore[name] = e2e::readFile(dir + "/" + name);
    }
    // Both the number of rows kept and the number of the first new pair, as the rows run from 0
    // without a gap.
    const int listed = static_cast<int>(c.rows.size());

    const e2e::Completed done = e2e::run(
        rectest::recorder({dir, "--no-window", "--frames", "2", "--append"}, sourceCameras()), 60);

    ASSERT_EQ(done.status, 0) << done.out;
    const std::string aside = dir + (c.earlierAside ? "/sin_listar_2" : "/sin_listar_1");
    const std::vector<std::string> lines = rectest::lines(done.out);
    ASSERT_GE(lines.size(), 2u) << done.out;
    // The notice mentions DIR twice, and regex_replace changes each occurrence.
    EXPECT_EQ(lines[0], "AVISO: " + std::regex_replace(c.notice, std::regex("DIR"), dir));
    EXPECT_EQ(lines[1], "Grabando en " + dir);
    // Equal maps mean the same names with the same bytes: nothing lost, altered or moved without
    // need.
    EXPECT_EQ(rectest::folderContents(aside), unlistedBefore);
    if (c.earlierAside) {
      EXPECT_EQ(rectest::folderContents(dir + "/sin_listar_1"), earlier);
    }
    // Two frames are asked for, so one listed row gives pairs 0 to 2. An unlisted image left in
    // place under a higher number would show up as an extra name.
    std::set<std::string> expected = pairNames(0, listed + 2);
    expected.insert("frames.csv");
    expected.insert("sin_listar_1");
    if (c.earlierAside) {
      expected.insert("sin_listar_2");
    }
    EXPECT_EQ(namesIn(dir), expected);
    const std::vector<rectest::FramesRow> rows = rectest::readFramesCsv(dir);
    // Stops here on a wrong count, since the loop below indexes the rows up to it.
    ASSERT_EQ(static_cast<int>(rows.size()), listed + 2);
    for (int i = 0; i < listed + 2; ++i) {
      EXPECT_EQ(rows[i].index, i);
    }
    // The new pairs are the cameras', not the set-aside ones.
    EXPECT_TRUE(rectest::samePixels(rectest::readExact(dir + "/left_%04d.png", listed),
                                    rectest::readExact(source.leftPattern(), 0)));
  }
}

// One session at a time: a second one into the same folder is refused while the first holds it,
// and the first goes on untouched.
// The number of a process that has ended.
int endedProcess() {
  const pid_t child = fork();
  if (child == 0) {
    // Leaves without running the exit handlers or flushing the buffers copied from the test
    // process.
    _exit(0);
  }
  // Collects the child. Until then it would stay a zombie, and its number would still belong to an
  // existing process.
  waitpid(child, nullptr, 0);
  return static_cast<int>(child);
}

// A writer killed by SIGKILL in the middle of a safe write leaves its hidden temporary beside the
// image; --append used to keep it for good. A temporary of a writer still running is left alone.
TEST_F(RecordingFolder, TemporariesOfKilledWritersAreClearedAndLiveOnesKept) {
  // The number after tmp- is the writer's process, which is what tells the two names apart: one
  // process has ended, the other is this test, which runs throughout.
  const std::string dead = ".left_0002.png.tmp-" + std::to_string(endedProcess()) + "-1";
  const std::string live = ".left_0002.png.tmp-" + std::to_string(getpid()) + "-2";
  struct Case {
    const char* name;
    bool recording;  // the folder holds pairs 0 and 1, listed
    std::vector<std::string> options;
    // Number of the one pair the run adds, so afterwards the folder holds pairs 0 up to and
    // including this one.
    int firstWritten;
  };
  const std::vector<Case> cases = {
      {"a new recording into a folder holding only a dead writer's temporary", false, {}, 0},
      {"--append to a recording with both", true, {"--append"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch.path() + "/stale-" + std::to_string(&c - cases.data());
    if (c.recording) {
      makeRecording(dir, {0, 1}, {0, 1}, {0, 1});
      writeText(dir + "/" + live, "a live writer's bytes");
    } else {
      fs::create_directories(dir);
    }
    // Put into both folders. In the new one it is the only entry and must not make the folder
    // count as occupied.
    writeText(dir + "/" + dead, "half an image");
    std::vector<std::string> args = {dir, "--no-window", "--frames", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const e2e::Completed done = e2e::run(rectest::recorder(args, sourceCameras()), 60);

    ASSERT_EQ(done.status, 0) << done.out;
    // The dead writer's name is left out on purpose: comparing the full set proves that it is
    // gone, and that the live one is kept where it was made.
    std::set<std::string> expected = pairNames(0, c.firstWritten + 1);
    expected.insert("frames.csv");
    if (c.recording) {
      expected.insert(live);
    }
    EXPECT_EQ(namesIn(dir), expected);
  }
}

// Covers two moments of a running session: with rows already written, and before anything is in
// the folder.
TEST_F(RecordingFolder, ASecondSessionIntoAFolderInUseIsRefused) {
  const std::string dir = scratch.path() + "/rec";
  const auto inUse = [&] {
    return "ERROR: otra sesion de stereorecord esta grabando en " + dir +
           "; espere a que termine o use otra carpeta\n";
  };
  {
    SCOPED_TRACE("a session recording with --append");
    // Looping keeps the first session going until it is interrupted, however long the second one
    // takes to start.
    const rectest::Cameras looping{source.leftPattern(), source.rightPattern(), true};
    e2e::Process first(rectest::recorder({dir, "--no-window"}, looping));
    // Two rows on disk prove that the first session has taken the folder, so the second cannot win
    // the race. It also means there is a recording to append to.
    ASSERT_TRUE(rectest::waitForRows(dir, 2, 60)) << first.output();
    // Shade 9 does not occur in the first session's images, so a frame written by the second one
    // would be noticed.
    rectest::MadeRecording other;
    other.add(flatFrame(9), flatFrame(9));
    const e2e::Completed second =
        e2e::run(rectest::recorder({dir, "--no-window", "--append", "--frames", "1"},
                                   {other.leftPattern(), other.rightPattern()}),
                 60);
    ASSERT_TRUE(second.status.has_value());
    EXPECT_EQ(*second.status, 3);
    EXPECT_EQ(second.out, inUse());
    ::kill(first.pid(), SIGINT);
    // An interrupt is the normal way to end a session without a frame count, so the status must be
    // 0 and not that of a signal.
    ASSERT_EQ(first.waitExit(60), 0) << first.output();
    const auto summary = rectest::parseSummary(first.output());
    ASSERT_TRUE(summary.has_value()) << first.output();
    // How many pairs fit before the interrupt varies from run to run, so the expected names come
    // from the session's own summary.
    std::set<std::string> expected = pairNames(0, summary->written);
    expected.insert("frames.csv");
    EXPECT_EQ(namesIn(dir), expected);
    EXPECT_EQ(static_cast<int>(rectest::readFramesCsv(dir).size()), summary->written);
    for (int i = 0; i < summary->written; ++i) {
      // The source repeats its three left shades, so image 4 must have shade 4 % 3 = 1.
      EXPECT_TRUE(
          rectest::samePixels(rectest::readExact(dir + "/left_%04d.png", i), flatFrame(i % 3)))
          << "left image " << i << " is not the first session's";
    }
    // The next block uses the same path and needs it empty.
    fs::remove_all(dir);
  }
  {
    SCOPED_TRACE("an empty folder held before its list is written");
    fs::create_directories(dir);
    // Plays a session that has locked its folder but written nothing yet. The lock is held on the
    // directory itself, so there is no lock file that would make the folder look occupied.
    const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // LOCK_NB makes a lock that cannot be had fail at once, where a plain LOCK_EX would wait.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const e2e::Completed second =
        e2e::run(rectest::recorder({dir, "--no-window", "--frames", "1"}, sourceCameras()), 60);
    ::close(held);
    ASSERT_TRUE(second.status.has_value());
    EXPECT_EQ(*second.status, 3);
    EXPECT_EQ(second.out, inUse());
    // The refused session must not leave even an empty list behind.
    EXPECT_TRUE(namesIn(dir).empty());
  }
}

// The recorder under a limit on the size of any file it writes (as a full disk, the write that
// crosses it fails), with the signal that would end it at the limit ignored.
e2e::Launch limitedRecorder(const std::vector<std::string>& args, const rectest::Cameras& cameras,
                            long maxFileBytes) {
  // Takes the usual launch and wraps it in a shell that sets the limit, so the recorder itself
  // gets the same arguments as in the other tests.
  e2e::Launch launch = rectest::recorder(args, cameras);
  // An ignored signal stays ignored across exec, so the write over the limit returns an error
  // where SIGXFSZ would have killed the process. exec also puts the recorder in the shell's place,
  // so the status seen is its own.
  std::vector<std::string> command = {"-c", "trap '' XFSZ; exec prlimit --fsize=" +
                                                std::to_string(maxFileBytes) + " \"$0\" \"$@\""};
  // sh -c takes the first word after the script as $0 and the rest as $@, so the program has to
  // come before its arguments.
  command.push_back(launch.program);
  command.insert(command.end(), launch.args.begin(), launch.args.end());
  launch.program = "/bin/sh";
  launch.args = command;
  return launch;
}

// One pair of each scene is too big to be written. The run must end with status 4, name the failed
// file and keep precisely the pairs before it.
TEST_F(RecordingFolder, AWriteThatFailsStopsWithOneLineAndKeepsTheCompletePairs) {
  struct Case {
    const char* name;
    // Number of the pair with noise, and so also the number of complete pairs expected: 3 means
    // that 0, 1 and 2 remain.
    int bigPair;
    bool bigLeft;
    bool bigRight;
    // A pattern, because when both images are too big either may be the first to fail.
    std::string failedFile;  // regular expression
  };
  const std::vector<Case> cases = {
      {"left image of the fourth pair", 3, true, false, "left_0003\\.png"},
      {"right image of the fourth pair", 3, false, true, "right_0003\\.png"},
      {"both images of the first pair", 0, true, true, "(left|right)_0000\\.png"},
  };
  // Lies between the two kinds of image: a few kB for a flat one, and about 900 kB for noise,
  // whose raw pixels take 640 * 480 * 3 = 921600 bytes.
  constexpr long kLimitBytes = 200000;
  // Leaves good pairs after the bad one at 3, so a recorder that carried on past the failure would
  // leave names that give it away.
  constexpr int kFrames = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rectest::MadeRecording scene;
    std::vector<cv::Mat> lefts;
    std::vector<cv::Mat> rights;
    for (int i = 0; i < kFrames; ++i) {
      // Kept in memory as well, for comparing the recorded pixels at the end.
      lefts.push_back(i == c.bigPair && c.bigLeft ? noiseFrame() : flatFrame(i));
      rights.push_back(i == c.bigPair && c.bigRight ? noiseFrame() : flatFrame(i + 1));
      scene.add(lefts.back(), rights.back());
    }
    const std::string dir = scratch.path() + "/case-" + std::to_string(&c - cases.data());
    // Looping, so that the replay cannot run out before the failed write is seen.
    const rectest::Cameras looping{scene.leftPattern(), scene.rightPattern(), true};
    // No frame count is given, so only the failed write can end the run.
    const e2e::Completed done =
        e2e::run(limitedRecorder({dir, "--no-window"}, looping, kLimitBytes), 120);
    ASSERT_TRUE(done.status.has_value()) << done.out;
    EXPECT_EQ(*done.status, 4) << done.out;
    const std::vector<std::string> lines = rectest::lines(done.out);
    // The checks below read the first three lines: the start, the error and the summary.
    ASSERT_GE(lines.size(), 3u) << done.out;
    EXPECT_EQ(lines[0], "Grabando en " + dir);
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex("ERROR al escribir " + dir + "/" + c.failedFile +
                                            ": el fichero supera el tamano que admite el sistema")))
        << lines[1];
    const auto summary = rectest::parseSummary(done.out);
    ASSERT_TRUE(summary.has_value()) << done.out;
    EXPECT_EQ(summary->written, c.bigPair);
    EXPECT_NE(lines[2].find("sin escribir por el error"), std::string::npos) << lines[2];
    // the replay commands, for maskdepth and for the others
    EXPECT_EQ(lines.size(), c.bigPair > 0 ? 5u : 3u) << done.out;

    // Only the complete pairs and their list: no half-written image, no pair past the failed
    // one, no temporary.
    std::set<std::string> expected = {"frames.csv"};
    // With the first pair failing this adds nothing, and only a list without rows is expected.
    for (int i = 0; i < c.bigPair; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "left_%04d.png", i);
      expected.insert(name);
      std::snprintf(name, sizeof(name), "right_%04d.png", i);
      expected.insert(name);
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(dir + "/left_%04d.png", i), lefts[i]));
      EXPECT_TRUE(rectest::samePixels(rectest::readExact(dir + "/right_%04d.png", i), rights[i]));
    }
    std::set<std::string> present;
    for (const auto& entry : rectest::folderContents(dir)) {
      present.insert(entry.first);
    }
    EXPECT_EQ(present, expected);
    const std::vector<rectest::FramesRow> rows = rectest::readFramesCsv(dir);
    // Also guards the indexing in the loop below.
    ASSERT_EQ(static_cast<int>(rows.size()), c.bigPair);
    for (int i = 0; i < c.bigPair; ++i) {
      EXPECT_EQ(rows[i].index, i);
    }
  }
}

}  // namespace

}  // namespace stereo
