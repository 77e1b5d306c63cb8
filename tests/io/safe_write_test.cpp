// The one safe-write path: a failed write keeps the older file and leaves nothing behind, on a
// full disk or under a file-size limit, and a termination signal in the middle of a write leaves
// no temporary file, also when the program has other threads.

#include "stereo/io/safe_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "e2e_support.hpp"
#include "in_child.hpp"

namespace stereo {

namespace {

namespace fs = std::filesystem;

// Hidden names are listed too, so a forgotten temporary shows up in every comparison made with
// this list. Subfolders appear by name only and are not entered. The sort is needed because
// directory_iterator gives no fixed order.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Prepares files without the write path under test, so a fault there cannot spoil the setup. The
// unnamed stream is closed at the end of the statement, so the bytes are in the file on return.
void writePlainly(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using e2e::inChild;

// --- what is written, and refusals that need no full disk --------------------------------------

TEST(SafeWrite, WritesNewFilesAndReplacesOldOnesKeepingTheirMode) {
  e2e::TempDir folder;
  const std::string path = folder.path() + "/fichero.bin";
  // As 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats: 0, 7, 14,
  // and at i = 37 it wraps to 3. Zero bytes and newlines are thus included, and a writer that
  // stopped at either or translated it would be caught.
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7);
  }
  ASSERT_EQ(writeFileSafely(path, bytes), "");
  EXPECT_EQ(e2e::readFile(path), bytes);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the new file must have 0666 & ~022 = 0644, the mode of any ordinarily created file, and
  // not the tighter mode of a private temporary.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));

  ::chmod(path.c_str(), 0640);
  // The new content is far shorter than the old 100000 bytes, so a write over the old file without
  // truncation would leave a tail. Mode 0640 differs from the usual mode of a new file, which
  // shows that it was carried over.
  ASSERT_EQ(writeFileSafely(path, "short"), "");
  EXPECT_EQ(e2e::readFile(path), "short");
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"fichero.bin"});
}

// One write that must fail for a cause other than room on the disk; reasonPart is a piece of the
// text that it must return.
struct RefusalCase {
  const char* name;
  std::function<std::string(const std::string& folder)> write;  // returns the reason
  std::string reasonPart;
};

// GoogleTest finds this overload when it prints a parameter; without it the struct would be shown
// as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class SafeWriteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SafeWriteRefusal, GivesTheReasonAndLeavesTheFolderAsItWas) {
  e2e::TempDir folder;
  fs::create_directory(folder.path() + "/carpeta");
  // A file inside the folder makes a replaced or emptied folder visible. It is read separately at
  // the end because entriesOf does not look into subfolders.
  writePlainly(folder.path() + "/carpeta/dentro.txt", "keep");
  const std::vector<std::string> before = entriesOf(folder.path());
  const std::string reason = GetParam().write(folder.path());
  EXPECT_NE(reason.find(GetParam().reasonPart), std::string::npos) << reason;
  // The reason has to fit within a one-line message.
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  EXPECT_EQ(entriesOf(folder.path()), before);
  EXPECT_EQ(e2e::readFile(folder.path() + "/carpeta/dentro.txt"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWriteRefusal,
    ::testing::Values(
        RefusalCase{"TargetIsAFolder",
                    [](const std::string& f) { return writeFileSafely(f + "/carpeta", "x"); },
                    "carpeta"},
        RefusalCase{
            "MissingFolder",
            [](const std::string& f) { return writeFileSafely(f + "/nada/fichero.txt", "x"); },
            "la carpeta no existe"},
        RefusalCase{"StorageOfUnknownFormat",
                    [](const std::string& f) {
                      return writeStorageSafely(
                          f + "/datos.txt", [](cv::FileStorage& storage) { storage << "a" << 1; });
                    },
                    ".xml, .yml o .yaml"},
        RefusalCase{"StorageThatOpenCvCannotCompose",
                    [](const std::string& f) {
                      // OpenCV requires a key to start with a letter or an underscore and throws
                      // on this one. The exception must come back as a reason, and the folder must
                      // stay as it was.
                      return writeStorageSafely(f + "/datos.yml", [](cv::FileStorage& storage) {
                        storage << "1 no es un nombre" << 1;
                      });
                    },
                    "OpenCV no pudo componer"},
        RefusalCase{"ImageOfUnknownFormat",
                    [](const std::string& f) {
                      return writeImageSafely(f + "/imagen.nada", cv::Mat3b(4, 4));
                    },
                    ".nada"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- files that may not be replaced, and links ------------------------------------------------

// Runs body as an unprivileged user (nobody), in a child; "" when this process cannot switch.
std::string asOtherUser(const std::function<std::string()>& body) {
  // The switch happens in a child because a process that has given up root cannot take it back,
  // and the later checks need the original user.
  return inChild([&] {
    // The group goes first: after setuid the process no longer has the right to change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      return std::string("cannot switch user");
    }
    return body();
  });
}

// An existing file, who writes to it and what is asked for read-only targets; together they decide
// whether it is replaced.
struct ProtectionCase {
  const char* name;
  mode_t mode;     // of the existing file
  bool otherUser;  // written by nobody into a folder anyone may write (needs root)
  ReadOnlyTargets readOnly;
  const char* reasonPart;  // "" when the file is replaced
};

void PrintTo(const ProtectionCase& c, std::ostream* out) {
  *out << c.name;
}

class SafeWriteProtection : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(SafeWriteProtection, ReplacesOnlyAFileThatMayBeWritten) {
  const ProtectionCase& c = GetParam();
  if (c.otherUser && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to write as another user";
  }
  e2e::TempDir scratch;
  const std::string folder = scratch.path() + "/compartida";
  // The folder is opened to everyone so that creating and renaming in it is allowed to any user; a
  // refusal can then only come from the file itself. chmod is used because the mode of a new
  // folder is cut by the umask. The scratch folder gets 0755 so that the other user can pass
  // through it.
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  ::chmod(scratch.path().c_str(), 0755);
  const std::string path = folder + "/Calibracion.yml";
  writePlainly(path, "older");
  ::chmod(path.c_str(), c.mode);
  const auto write = [&] { return writeFileSafely(path, "newer", c.readOnly); };

  const std::string reason = c.otherUser ? asOtherUser(write) : write();

  if (std::string(c.reasonPart).empty()) {
    EXPECT_EQ(reason, "");
    EXPECT_EQ(e2e::readFile(path), "newer");
  } else {
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    EXPECT_EQ(e2e::readFile(path), "older");
  }
  // Holds for both outcomes: a refused file is untouched, and a replaced one takes over the mode
  // of the older file, even 0444.
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(c.mode));
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"Calibracion.yml"});
}

// Mode 0466 lets group and others write but not the owner, and is still read-only for an owner who
// writes. For nobody, 0444 is both read-only and without permission, and the read-only reason is
// the one expected; 0644 gives the permission reason, as the owner may write but others may not.
// These refusals must hold even though the shared folder itself would allow a rename over the
// file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWriteProtection,
    ::testing::Values(
        ProtectionCase{"ReadOnlyForEveryone", 0444, false, ReadOnlyTargets::kRefuse,
                       "el fichero es de solo lectura"},
        ProtectionCase{"ReadOnlyForItsOwnerOnly", 0466, false, ReadOnlyTargets::kRefuse,
                       "el fichero es de solo lectura"},
        ProtectionCase{"ReadOnlyReplacedWhenAsked", 0444, false, ReadOnlyTargets::kReplace, ""},
        ProtectionCase{"ReadOnlyInASharedFolder", 0444, true, ReadOnlyTargets::kRefuse,
                       "el fichero es de solo lectura"},
        ProtectionCase{"AnotherUsersFileInASharedFolder", 0644, true, ReadOnlyTargets::kRefuse,
                       "no hay permiso para escribir en el fichero"},
        ProtectionCase{"AFileAnyoneMayWrite", 0666, true, ReadOnlyTargets::kRefuse, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkCase {
  const char* name;
  // Makes the link work/Calibracion.yml in the scratch folder, which also holds Data/ and
  // Data/Calibracion.yml ("shared"); returns the file the link leads to.
  std::function<std::string(const std::string& scratch)> link;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

class SafeWriteThroughLink : public ::testing::TestWithParam<LinkCase> {};

// A rename onto the link's own path would put a regular file in its place and leave the shared
// file old. The write therefore has to find the final target and replace that.
TEST_P(SafeWriteThroughLink, ReplacesTheFileTheLinkLeadsToAndKeepsTheLink) {
  e2e::TempDir scratch;
  fs::create_directory(scratch.path() + "/Data");
  fs::create_directory(scratch.path() + "/work");
  writePlainly(scratch.path() + "/Data/Calibracion.yml", "shared");
  const std::string target = GetParam().link(scratch.path());
  const std::string link = scratch.path() + "/work/Calibracion.yml";
  // The text of the link is kept before the write, so that a link remade with another text to the
  // same file also fails the test.
  const fs::path linkText = fs::read_symlink(link);

  ASSERT_EQ(writeStorageSafely(link, [](cv::FileStorage& s) { s << "clave" << 7; }), "");

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), linkText);
  // Read by the target's own path and not through the link, which proves that the data arrived in
  // the file it leads to.
  cv::FileStorage storage(target, cv::FileStorage::READ);
  EXPECT_EQ(static_cast<int>(storage["clave"]), 7);
  // Checks the target's folder for leftovers, since a temporary may be made there and not beside
  // the link.
  EXPECT_EQ(entriesOf(fs::path(target).parent_path().string()),
            std::vector<std::string>{fs::path(target).filename().string()});
  EXPECT_EQ(entriesOf(scratch.path() + "/work"), std::vector<std::string>{"Calibracion.yml"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWriteThroughLink,
    ::testing::Values(
        LinkCase{"RelativeToTheLinksFolder",
                 [](const std::string& s) {
                   // A relative link is resolved from the folder that holds it, here work, and not
                   // from the working folder of the process.
                   fs::create_symlink("../Data/Calibracion.yml", s + "/work/Calibracion.yml");
                   return s + "/Data/Calibracion.yml";
                 }},
        LinkCase{"Absolute",
                 [](const std::string& s) {
                   fs::create_symlink(s + "/Data/Calibracion.yml", s + "/work/Calibracion.yml");
                   return s + "/Data/Calibracion.yml";
                 }},
        LinkCase{"ThroughASecondLinkElsewhere",
                 [](const std::string& s) {
                   fs::create_directory(s + "/otra");
                   fs::create_symlink("../Data/Calibracion.yml", s + "/otra/enlace.yml");
                   // Two hops: work/Calibracion.yml leads to otra/enlace.yml, which leads to
                   // Data/Calibracion.yml. Stopping after the first hop would replace the second
                   // link with a file.
                   fs::create_symlink("../otra/enlace.yml", s + "/work/Calibracion.yml");
                   return s + "/Data/Calibracion.yml";
                 }},
        LinkCase{"ToAFileNotYetMade",
                 [](const std::string& s) {
                   fs::create_symlink("../Data/Nueva.yml", s + "/work/Calibracion.yml");
                   // The older file goes away so that Nueva.yml is the only entry expected in
                   // Data, where the final check lists the folder.
                   fs::remove(s + "/Data/Calibracion.yml");
                   return s + "/Data/Nueva.yml";
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// An obstacle set up before the set is written, and the name at which the write must then stop.
struct NewSetCase {
  const char* name;
  // Puts something in the folder under one of the set's names (uno.ply, dos.png, tres.png).
  std::function<void(const std::string& folder)> prepare;
  const char* failedFile;  // "" when the set is written
};

void PrintTo(const NewSetCase& c, std::ostream* out) {
  *out << c.name;
}

class SafeWriteNewSet : public ::testing::TestWithParam<NewSetCase> {};

TEST_P(SafeWriteNewSet, PlacesAllTheFilesOrNoneAndNeverReplacesOne) {
  e2e::TempDir folder;
  GetParam().prepare(folder.path());
  const std::vector<std::string> before = entriesOf(folder.path());
  // The names are tried against obstacles at the first, second and third place, so a refusal may
  // come after earlier files were already prepared.
  const std::vector<NewFile> set = {{folder.path() + "/uno.ply", std::string(5000, '1')},
                                    {folder.path() + "/dos.png", "2"},
                                    {folder.path() + "/tres.png", std::string(70000, '3')}};
  std::string failedPath;
  const std::string reason = writeNewFilesSafely(set, failedPath);
  if (std::string(GetParam().failedFile).empty()) {
    EXPECT_EQ(reason, "");
    for (const NewFile& file : set) {
      EXPECT_EQ(e2e::readFile(file.path), file.bytes) << file.path;
    }
    return;
  }
  EXPECT_EQ(reason, "ya existe y no se sobrescribe");
  EXPECT_EQ(failedPath, folder.path() + "/" + GetParam().failedFile);
  // The obstacle is in the list taken before the write, so it must still be there, and no other
  // file of the set may have been left: with tres.png taken, neither uno.ply nor dos.png may
  // appear.
  EXPECT_EQ(entriesOf(folder.path()), before);
  // symlink_status does not follow links, so only the case with a real older file is read; the
  // dangling link and the folder have no content to compare.
  if (fs::is_regular_file(fs::symlink_status(failedPath))) {
    EXPECT_EQ(e2e::readFile(failedPath), "older");
  }
}

// A link to nothing counts as a taken name, although a check that follows links would report that
// no file exists there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeWriteNewSet,
    ::testing::Values(
        NewSetCase{"AllNew", [](const std::string&) {}, ""},
        NewSetCase{"ALaterNameTakenByAFile",
                   [](const std::string& f) { writePlainly(f + "/tres.png", "older"); },
                   "tres.png"},
        NewSetCase{"ANameTakenByALinkToNothing",
                   [](const std::string& f) { fs::create_symlink("nada.png", f + "/dos.png"); },
                   "dos.png"},
        NewSetCase{"ANameTakenByAFolder",
                   [](const std::string& f) { fs::create_directory(f + "/uno.ply"); }, "uno.ply"}),
    [](const auto& info) { return std::string(info.param.name); });

// a.yml leads to b.yml and back, so following the links without a bound would not end.
TEST(SafeWrite, LinksInALoopAreRefusedAndLeftAsTheyWere) {
  e2e::TempDir folder;
  fs::create_symlink("b.yml", folder.path() + "/a.yml");
  fs::create_symlink("a.yml", folder.path() + "/b.yml");
  EXPECT_EQ(writeFileSafely(folder.path() + "/a.yml", "x"),
            "el enlace simbolico no lleva a ningun fichero (enlaces en bucle)");
  EXPECT_EQ(fs::read_symlink(folder.path() + "/a.yml"), "b.yml");
  EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"a.yml", "b.yml"}));
}

TEST(SafeWrite, StorageFormatFollowsTheExtension) {
  e2e::TempDir folder;
  for (const std::string name : {"a.xml", "a.yml", "a.yaml"}) {
    SCOPED_TRACE(name);
    const std::string path = folder.path() + "/" + name;
    ASSERT_EQ(writeStorageSafely(path, [](cv::FileStorage& s) { s << "clave" << 42; }), "");
    const std::string text = e2e::readFile(path);
    // The start of the text is checked as well as the value, because the reader recognises the
    // format from the content and would accept YAML inside a file named .xml.
    EXPECT_EQ(text.rfind(name == "a.xml" ? "<?xml" : "%YAML", 0), 0u) << text;
    cv::FileStorage storage(path, cv::FileStorage::READ);
    EXPECT_EQ(static_cast<int>(storage["clave"]), 42);
  }
}

// --- a full disk
// ----------------------------------------------------------------------------------

// Two ways to run out of room: a file-size limit on the writing process (with SIGXFSZ ignored,
// write() fails with EFBIG), which works for any user, and a small file system (tmpfs, root only).
struct FullDiskWay {
  const char* name;
  const char* reason;
  // Prepares a folder that has room for about 1 MB of files; false when it cannot here.
  bool (*prepare)(const std::string& scratch, std::string& folder);
  // Runs the write where the room runs out.
  std::string (*write)(const std::function<std::string()>& body);
};

// 1048576 bytes: the older file of 700000 fits below it, and a payload of 1200000 does not.
constexpr rlim_t kFileSizeLimit = 1 << 20;

const FullDiskWay kFileSizeLimitWay{"FileSizeLimit",
                                    "el fichero supera el tamano que admite el sistema",
                                    [](const std::string& scratch, std::string& folder) {
                                      // Returning the scratch folder itself also tells the test
                                      // that nothing was mounted and needs unmounting.
                                      folder = scratch;
                                      return true;
                                    },
                                    [](const std::function<std::string()>& body) {
                                      // The limit and the ignored signal belong to a child, as a
                                      // lowered hard limit cannot be raised again without
                                      // privileges and would hit all later tests.
                                      return inChild([&] {
                                        ::signal(SIGXFSZ, SIG_IGN);
                                        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
                                        ::setrlimit(RLIMIT_FSIZE, &limit);
                                        return body();
                                      });
                                    }};

const FullDiskWay kSmallFileSystemWay{
    "SmallFileSystem", "el disco esta lleno",
    [](const std::string& scratch, std::string& folder) {
      folder = scratch + "/tmpfs";
      fs::create_directory(folder);
      // 1536k is 1572864 bytes. With the older 700000 in place about 870000 are left, so a second
      // file of 1200000 cannot be completed beside it. A failed mount gives false, and the test is
      // skipped.
      return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1536k") == 0;
    },
    [](const std::function<std::string()>& body) { return body(); }};

// A 1.2 MB payload for each writer: more than the room left beside a 700 KB older file.
struct Writer {
  const char* name;
  const char* file;
  std::function<std::string(const std::string& path)> write;
};

// Random bytes barely compress, so a PNG stays about as large as its pixels: 400 x 1000 x 3 =
// 1200000 bytes.
cv::Mat noise(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::randu(image, 0, 256);
  return image;
}

const std::vector<Writer> kWriters = {
    {"Bytes", "datos.bin",
     [](const std::string& path) { return writeFileSafely(path, std::string(1200000, 'n')); }},
    {"Storage", "Calibracion.yml",
     [](const std::string& path) {
       const cv::Mat map = noise(400, 500);
       // The matrix has 400 x 500 x 3 = 600000 values, and as text each takes at least a digit and
       // a separator, so the file exceeds 1.2 MB.
       return writeStorageSafely(path, [&](cv::FileStorage& s) { s << "map" << map; });
     }},
    {"Image", "imagen.png",
     [](const std::string& path) { return writeImageSafely(path, noise(400, 1000)); }},
    // A set of new files beside the older one, whose second file does not fit.
    {"NewSet", "datos.bin",
     [](const std::string& path) {
       std::string failedPath;
       // The small first file can be written before the second runs out of room, so the failure
       // has to take it away again. The listing at the end of the test shows whether it did.
       return writeNewFilesSafely(
           {{path + ".a", "small"}, {path + ".b", std::string(1200000, 'n')}, {path + ".c", "c"}},
           failedPath);
     }},
};

// Combine crosses the two ways with the four writers, which gives eight cases.
class FullDisk : public ::testing::TestWithParam<std::tuple<FullDiskWay, Writer>> {};

TEST_P(FullDisk, KeepsTheOlderFileAndLeavesNothingElse) {
  const FullDiskWay& way = std::get<0>(GetParam());
  const Writer& writer = std::get<1>(GetParam());
  e2e::TempDir scratch;
  std::string folder;
  // mount sets errno, which goes into the skip message.
  if (!way.prepare(scratch.path(), folder)) {
    GTEST_SKIP() << "no small file system can be mounted here (needs root): " << strerror(errno);
  }
  const std::string path = folder + "/" + writer.file;
  const std::string older(700000, 'o');
  writePlainly(path, older);

  const std::string reason = way.write([&] { return writer.write(path); });

  EXPECT_EQ(reason, way.reason);
  // EXPECT_TRUE on a comparison keeps 700000 bytes out of the message when it fails; EXPECT_EQ
  // would print both strings.
  EXPECT_TRUE(e2e::readFile(path) == older) << "the older file changed";
  EXPECT_EQ(entriesOf(folder), std::vector<std::string>{writer.file});
  // The mount must go before scratch is destroyed, since a mounted folder cannot be removed. The
  // checks above are EXPECT, not ASSERT, so that a failure still reaches this point.
  if (folder != scratch.path()) {
    ::umount(folder.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDisk,
                         ::testing::Combine(::testing::Values(kFileSizeLimitWay,
                                                              kSmallFileSystemWay),
                                            ::testing::ValuesIn(kWriters)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// --- termination signals ------------------------------------------------------------------------

// A folder on a memory file system when there is one: the writes below flush thousands of times.
class FastFolder {
 public:
  FastFolder() {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp replaces the six X in place, so it needs a writable buffer and pattern holds the
    // real name afterwards.
    std::string pattern = (base / "safe-write-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a folder in " + base.string());
    }
    path_ = pattern;
  }
  // Runs in the parent only: a forked child leaves by a signal or _exit, neither of which runs
  // destructors, so it cannot delete the folder under the test.
  ~FastFolder() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SignalCase {
  const char* name;
  int signal;
  int writerThreads;  // 0: the main thread writes
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class SignalDuringWrite : public ::testing::TestWithParam<SignalCase> {};

// A single repeated letter makes a short file or a mix of two rounds visible by comparison with
// the two possible contents.
std::string contentOf(char fill) {
  return std::string(4096, fill);
}

// Replaces the file over and over until the process is ended.
[[noreturn]] void replaceForever(const std::string& path) {
  // Alternating a and b makes each round change the file. A failed write ends the process with
  // status 3 through _exit, which skips the exit handlers inherited from the test program; the
  // parent then sees an exit where it expects a signal.
  for (long round = 0;; ++round) {
    if (!writeFileSafely(path, contentOf(round % 2 == 0 ? 'a' : 'b')).empty()) {
      ::_exit(3);
    }
  }
}

// Each writer has a file of its own, so the final content depends on one writer and the expected
// names can be computed from the thread count.
std::string fileOfWriter(const std::string& folder, int writer) {
  return folder + "/file" + std::to_string(writer) + ".yml";
}

// Without writer threads the main thread writes; with them it waits, blocking no signal.
[[noreturn]] void writeForever(const std::string& folder, int threads) {
  // A test run started in the background of a shell inherits SIGINT and SIGQUIT ignored.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(signal, SIG_DFL);
  }
  // replaceForever does not return, so the code below is reached only with writer threads.
  if (threads == 0) {
    replaceForever(fileOfWriter(folder, 0));
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // folder is copied into the lambda, so the thread does not depend on the caller's reference.
    writers.emplace_back([folder, t] { replaceForever(fileOfWriter(folder, t)); });
  }
  // pause returns after a handled signal, hence the loop. A signal sent to the process may be
  // delivered to this thread while the others are in the middle of a write, so the cleanup has to
  // cover temporaries of other threads.
  for (;;) {
    ::pause();
  }
}

TEST_P(SignalDuringWrite, LeavesNoTemporaryFile) {
  const SignalCase& c = GetParam();
  // A fixed seed repeats the same delays in each run, though the scheduler still varies where in a
  // write the signal lands; many rounds make up for that.
  std::mt19937 random(12345);
  constexpr int kRounds = 40;
  int leftovers = 0;
  for (int round = 0; round < kRounds; ++round) {
    FastFolder folder;
    const pid_t child = ::fork();
    if (child == 0) {
      // writeForever does not return, so the child cannot go on into the rest of the test.
      writeForever(folder.path(), c.writerThreads);
    }
    // Once every file exists the writers are busy; the signal comes at a random moment after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With 0 writer threads the main thread still writes file0.yml, so one file is expected.
    const int files = std::max(c.writerThreads, 1);
    const auto allWritten = [&] {
      for (int t = 0; t < files; ++t) {
        if (!fs::exists(fileOfWriter(folder.path(), t))) {
          return false;
        }
      }
      return true;
    };
    while (!allWritten() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child, c.signal);
    int status = 0;
    pid_t ended = 0;
    // Polling with WNOHANG bounds the wait. A child stuck in its signal handling is killed and
    // reaped below and reported as a failure, where a blocking waitpid would hang the whole run.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline + std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the writer did not end on the signal";
    }
    // The child must die of the signal itself. A cleanup that ended with an exit code would hide
    // from a calling shell that the program was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;

    std::vector<std::string> expected;
    for (int t = 0; t < files; ++t) {
      expected.push_back("file" + std::to_string(t) + ".yml");
    }
    const std::vector<std::string> found = entriesOf(folder.path());
    // Any extra entry is a leftover, hidden ones included. With at most four writers the names
    // file0.yml to file3.yml are already in sorted order. The failure is not fatal, so the
    // remaining rounds run and the count covers them all.
    if (found != expected) {
      ++leftovers;
      ADD_FAILURE() << "round " << round << ": " << ::testing::PrintToString(found);
    }
    for (const std::string& name : expected) {
      const std::string content = e2e::readFile(folder.path() + "/" + name);
      // Either content is right, as the signal may come before or after a replacement; a partial
      // file or a mixture is not.
      EXPECT_TRUE(content == contentOf('a') || content == contentOf('b'))
          << name << " holds " << content.size() << " bytes";
    }
  }
  std::cout << c.name << ": " << leftovers << " of " << kRounds << " rounds left a temporary file"
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalDuringWrite,
                         ::testing::Values(SignalCase{"InterruptTheMainThread", SIGINT, 0},
                                           SignalCase{"TerminateTheMainThread", SIGTERM, 0},
                                           SignalCase{"InterruptOneWriterThread", SIGINT, 1},
                                           SignalCase{"TerminateOneWriterThread", SIGTERM, 1},
                                           SignalCase{"InterruptFourWriters", SIGINT, 4},
                                           SignalCase{"TerminateFourWriters", SIGTERM, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes sets of three new files, numbered, until the process is ended.
[[noreturn]] void writeSetsForever(const std::string& folder) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ::signal(signal, SIG_DFL);
  }
  // A new number for each round is needed because writeNewFilesSafely refuses names that exist.
  for (int number = 0;; ++number) {
    const std::string stem = folder + "/set" + std::to_string(number);
    std::string failedPath;
    if (!writeNewFilesSafely({{stem + ".a", contentOf('a')},
                              {stem + ".b", contentOf('b')},
                              {stem + ".c", contentOf('c')}},
                             failedPath)
             .empty()) {
      ::_exit(3);
    }
  }
}

// The signal may arrive while the files of a set are being put in place, one name after another.
// Whatever the moment, a set must end up complete or absent.
TEST(SafeWriteNewSetUnderSignals, AKilledWriterLeavesWholeSetsOnly) {
  std::mt19937 random(777);
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FastFolder folder;
    const pid_t child = ::fork();
    if (child == 0) {
      writeSetsForever(folder.path());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting for the last name of the first set ensures that there is something to check, which
    // the test for empty stems below relies on.
    while (!fs::exists(folder.path() + "/set0.c") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;

    const std::vector<std::string> found = entriesOf(folder.path());
    std::set<std::string> stems;
    for (const std::string& name : found) {
      // The names of temporaries start with a dot, so one left behind fails this prefix test.
      ASSERT_EQ(name.rfind("set", 0), 0u) << "left behind: " << name;
      // Cuts the two characters of the extension: "set12.b" gives "set12". The set collapses the
      // three names of a stem into one.
      stems.insert(name.substr(0, name.size() - 2));
    }
    ASSERT_FALSE(stems.empty());
    for (const std::string& stem : stems) {
      for (const char part : {'a', 'b', 'c'}) {
        const std::string path = folder.path() + "/" + stem + "." + part;
        // One file found is enough to demand all three, so a set cut off after .a fails here.
        ASSERT_TRUE(fs::exists(path)) << stem << " lacks ." << part;
        EXPECT_EQ(e2e::readFile(path), contentOf(part)) << path;
      }
    }
  }
}

// --- what killed writers leave -------------------------------------------------------------------

// A temporary is stale only when it is named as the write path names them and its writer is gone:
// a running writer's temporary (this process's, or init's that never ends) and files that only look
// like one stay.
TEST(StaleTemporaries, OnlyThoseOfEndedWritersAreRemoved) {
  // A child that ends at once supplies a process number that was real and is now free.
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Reaping matters: until then the ended child is a zombie, and its number still belongs to an
  // existing process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child);
  const std::string self = std::to_string(getpid());
  struct Case {
    std::string name;
    bool stale;
  };
  // The pattern is a dot, the target's name, .tmp-, the process number, a hyphen and digits. Each
  // false entry breaks one part of it or names a process that still runs. The number
  // 99999999999999999999 exceeds 64 bits, so its conversion must fail and not wrap to some other
  // process.
  const std::vector<Case> cases = {
      {".left_0003.png.tmp-" + ended + "-123456", true},
      {".Calibracion.yml.tmp-" + ended + "-7", true},
      {".left_0003.png.tmp-" + self + "-123456", false},  // this process writes it
      {".left_0003.png.tmp-1-123456", false},             // init never ends
      {"left_0003.png.tmp-" + ended + "-1", false},       // not hidden
      {".left_0003.png.tmp-" + ended, false},             // no random part
      {".left_0003.png.tmp-" + ended + "-x1", false},
      {".left_0003.png.tmp--1-1", false},
      {".left_0003.png.tmp-99999999999999999999-1", false},  // no process number
      {".tmp-" + ended + "-1", false},                       // no target name
      {"left_0003.png", false},
  };
  e2e::TempDir folder;
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  for (const Case& c : cases) {
    // The name alone is judged here; the file is then made so that the same names also go through
    // the folder cleanup.
    EXPECT_EQ(isStaleTemporary(c.name), c.stale) << c.name;
    writePlainly(folder.path() + "/" + c.name, "bytes");
    (c.stale ? removed : kept).push_back(c.name);
  }
  // A folder named like a stale temporary is not a file the write path left.
  const std::string folderLikeOne = ".sub.tmp-" + ended + "-9";
  fs::create_directory(folder.path() + "/" + folderLikeOne);
  // It has the full pattern with an ended writer, so only its type keeps it.
  kept.push_back(folderLikeOne);
  std::sort(kept.begin(), kept.end());
  std::sort(removed.begin(), removed.end());

  // The returned names are compared in sorted order and the folder is listed afterwards, so both
  // the report and the actual removal are checked.
  EXPECT_EQ(removeStaleTemporaries(folder.path()), removed);
  EXPECT_EQ(entriesOf(folder.path()), kept);
}

}  // namespace

}  // namespace stereo
