/*
 * Checks the path from a settings file to a disparity map in pixels. The loading tests write small
 * files to a scratch folder and compare both the parameters read and the exact text printed. The
 * refusal tests set parameters directly and try limits from both sides, asking sgbmRefusal for the
 * reason and checkStereoParams for its printed form. The last tests convert maps for display and
 * to pixels, and run the matcher on a texture of known shift. A caller's order is the same: load,
 * check against the image size, then build the matcher and compute.
 */
#include "stereo/matching/disparity.hpp"

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.hpp"
#include "scratch.hpp"
#include "stereo/cli/matcher_files.hpp"
#include "stereo/io/file_hint.hpp"

namespace stereo {

namespace {

// The memory test and the random texture test load their parameters from this file, so they need
// the sample data folder.
const std::string kSampleParams = e2e::sampleDataFile("ParametrosStereo.xml");

// Gives the struct the shape of kDistinct, so that one map comparison checks ten fields and a
// failure prints the key names. The mode is not among them; it has a test of its own below.
std::map<std::string, int> paramsByKey(const StereoParams& p) {
  return {{"minDisparity", p.minDisparity},
          {"numDisparity", p.numDisparity},
          {"SADWindowSize", p.SADWindowSize},
          {"P1", p.P1},
          {"P2", p.P2},
          {"disp12MaxDiff", p.disp12MaxDiff},
          {"preFilterCap", p.preFilterCap},
          {"uniquenessRatio", p.uniquenessRatio},
          {"speckleWindow", p.speckleWindow},
          {"speckleRange", p.speckleRange}};
}

// Holds whole numbers only, one element per key in the map's sorted order; values that are not
// whole numbers go through xmlWith. OpenCV's reader expects opencv_storage as the root element.
std::string paramsXml(const std::map<std::string, int>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
  for (const auto& [key, value] : entries) {
    xml += "<" + key + ">" + std::to_string(value) + "</" + key + ">\n";
  }
  return xml + "</opencv_storage>\n";
}

// Every key with a value of its own, so that a key read into the wrong field shows.
const std::map<std::string, int> kDistinct = {{"minDisparity", -3},
                                              {"numDisparity", 5},
                                              {"SADWindowSize", 7},
                                              {"P1", 11},
                                              {"P2", 13},
                                              {"disp12MaxDiff", 17},
                                              {"preFilterCap", 19},
                                              {"uniquenessRatio", 23},
                                              {"speckleWindow", 29},
                                              {"speckleRange", 31}};

// leftOut names the keys erased from kDistinct before the file is written. numDisparity is not
// left out in these cases, because a file without it is refused.
struct ParamsCase {
  std::string name;
  std::vector<std::string> leftOut;
};

TEST(LoadStereoParams, ReadsEveryKeyAndGivesZeroForWhatIsMissingBesideNumDisparity) {
  const std::vector<ParamsCase> cases = {
      {"all keys", {}},
      {"without P2", {"P2"}},
      {"without minDisparity and speckleRange", {"minDisparity", "speckleRange"}},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // A copy for each case, so that keys erased in one are back in the next.
    std::map<std::string, int> written = kDistinct;
    for (const std::string& key : c.leftOut) {
      written.erase(key);
    }
    const std::string path = dir.write("Params.xml", paramsXml(written));
    StereoParams params;
    params.P1 = 1234;  // replaced even when P1 is missing

    // GetCapturedStdout has to end this capture before another starts, or gtest aborts. That is
    // why the check in between is an EXPECT, which carries on after a failure, and not an ASSERT,
    // which would leave the test with the capture open.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loadStereoParams(params, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The expected values start from a default StereoParams and take over just the keys written:
    // without P2, that field must come out at its default while P1 is still 11.
    std::map<std::string, int> expected = paramsByKey(StereoParams{});
    for (const auto& [key, value] : written) {
      expected[key] = value;
    }
    EXPECT_EQ(paramsByKey(params), expected);
  }
}

// When fault is empty the file must load and numDisparity is compared; otherwise numDisparity is
// not looked at, and the refused cases have 0 there.
struct WrittenValueCase {
  std::string name;
  std::string file;   // the whole file; empty for no file at all
  std::string fault;  // the line after "ERROR en PATH: "; empty when it loads
  int numDisparity;   // read when it loads
};

// Takes the elements as raw text, so a case can hold what paramsXml cannot: an empty value, a
// fraction, an XML comment or a number past 64 bits.
std::string xmlWith(const std::string& elements) {
  return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + elements + "</opencv_storage>\n";
}

// A value is the number written or a line that says what is wrong with it; OpenCV's reader alone
// made "abc" 2147483647, 4294967300 4 and 1e20 -2147483648.
TEST(LoadStereoParams, SaysWhatIsWrongWithAValueAsWritten) {
  // The two endings go with two ways of showing the value: a whole number out of range stands
  // bare, as in numDisparity vale 4294967300, and anything that is not a whole number stands in
  // quotes, as in "3.5".
  const std::string range = " y esta fuera del rango de un entero (-2147483648 a 2147483647)";
  const std::string notInteger = " y debe ser un numero entero";
  // Where the faulty key is another one, numDisparity has a good value, so that its absence is not
  // the fault reported. The number past 64 bits must be printed with all its digits, so the
  // message has to come from the text in the file and not from a converted value. 010 must give
  // 10, where an octal reading would give 8.
  const std::vector<WrittenValueCase> cases = {
      {"plain", xmlWith("<numDisparity>4</numDisparity>\n"), "", 4},
      {"spaces and a plus sign", xmlWith("<numDisparity> +5 </numDisparity>\n"), "", 5},
      {"leading zero is decimal", xmlWith("<numDisparity>010</numDisparity>\n"), "", 10},
      {"YAML", "%YAML:1.0\n---\nnumDisparity: 6 # seis pasos\nP1: 8\n", "", 6},
      {"XML comment naming the key",
       xmlWith("<!-- <numDisparity>9</numDisparity> -->\n<numDisparity>3</numDisparity>\n"), "", 3},
      {"text", xmlWith("<numDisparity>abc</numDisparity>\n"),
       "numDisparity vale \"abc\"" + notInteger, 0},
      {"text in YAML", "%YAML:1.0\n---\nnumDisparity: 4\nP2: cuatro\n",
       "P2 vale \"cuatro\"" + notInteger, 0},
      {"quoted number in YAML", "%YAML:1.0\n---\nnumDisparity: \"8\"\n",
       "numDisparity vale \"8\"" + notInteger, 0},
      {"empty", xmlWith("<numDisparity>4</numDisparity><P1></P1>\n"), "P1 vale \"\"" + notInteger,
       0},
      {"fraction", xmlWith("<numDisparity>3.5</numDisparity>\n"),
       "numDisparity vale \"3.5\"" + notInteger, 0},
      {"exponent", xmlWith("<numDisparity>4</numDisparity><SADWindowSize>1e20</SADWindowSize>\n"),
       "SADWindowSize vale \"1e20\"" + notInteger, 0},
      {"hexadecimal", xmlWith("<numDisparity>0x10</numDisparity>\n"),
       "numDisparity vale \"0x10\"" + notInteger, 0},
      {"2^32 + 4", xmlWith("<numDisparity>4294967300</numDisparity>\n"),
       "numDisparity vale 4294967300" + range, 0},
      {"one past INT_MAX", xmlWith("<numDisparity>4</numDisparity><P2>2147483648</P2>\n"),
       "P2 vale 2147483648" + range, 0},
      {"one below INT_MIN",
       xmlWith("<numDisparity>4</numDisparity><minDisparity>-2147483649</minDisparity>\n"),
       "minDisparity vale -2147483649" + range, 0},
      {"past 64 bits", xmlWith("<numDisparity>99999999999999999999999</numDisparity>\n"),
       "numDisparity vale 99999999999999999999999" + range, 0},
      {"no numDisparity", xmlWith("<P1>8</P1>\n"),
       "falta numDisparity, que debe ser un entero positivo (1 da 16 disparidades, 4 da 64)", 0},
  };
  for (const WrittenValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write("Params.xml", c.file);
    StereoParams params;
    testing::internal::CaptureStdout();
    // The result is kept and checked after the capture has ended: gtest prints its failure
    // messages to stdout too, and one printed now would end up in the text compared below.
    const bool loaded = loadStereoParams(params, path);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, c.fault.empty());
    // A refusal prints the fault after the path and then the hint for sgbmtune, each ended by a
    // newline; a file that loads prints nothing. The whole text is compared, so a change of
    // wording in the loader must be repeated here.
    EXPECT_EQ(printed, c.fault.empty() ? ""
                                       : "ERROR en " + path + ": " + c.fault + "\n" +
                                             fileHint(path, "sgbmtune") + "\n");
    if (loaded) {
      EXPECT_EQ(params.numDisparity, c.numDisparity);
    }
  }
}

// Nothing is written at the path, so the loader must report the file as missing and list the keys
// it should hold, numDisparity as required and the others as optional.
TEST(LoadStereoParams, NamesAMissingFileAndWhatItMustHold) {
  ScratchDir dir;
  const std::string path = dir.file("ParametrosStereo.xml");
  StereoParams params;
  params.P1 = 1234;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loadStereoParams(params, path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: no existe " + path +
                "; debe tener los parametros del emparejador: numDisparity (un entero positivo (1 "
                "da 16 disparidades, 4 da 64)) y, si hacen falta, minDisparity, SADWindowSize, P1, "
                "P2, disp12MaxDiff, preFilterCap, uniquenessRatio, speckleWindow y speckleRange\n" +
                fileHint(path, "sgbmtune") + "\n");
  // A refused load leaves the caller's parameters as they were, so the 1234 set before the call is
  // still there.
  EXPECT_EQ(params.P1, 1234);
}

// Both paths exist, so the complaint is about reading and not about a missing file: the garbage
// does not parse, and a folder cannot be read as a storage file. P1 must keep its 1234 here too.
TEST(LoadStereoParams, RefusesAFileThatIsNotAStorageFile) {
  ScratchDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", dir.write("Params.xml", "<<< no es un fichero de parametros")},
      {"a folder", dir.path()},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    StereoParams params;
    params.P1 = 1234;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadStereoParams(params, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR al leer " + path +
                  ": no es un fichero XML o YAML de OpenCV con los parametros del emparejador\n" +
                  fileHint(path, "sgbmtune") + "\n");
    EXPECT_EQ(params.P1, 1234);
  }
}

// The numbers in kDistinct all differ, so two arguments swapped on the way to the matcher would
// show. The 5 of numDisparity counts steps and becomes 5 x 16 = 80; the other values pass
// unchanged. The matcher is built and queried but not run, so the values need not suit an image.
TEST(CreateSgbm, PassesEveryParameterWithSixteenDisparitiesPerStepInModeHH) {
  ScratchDir dir;
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, dir.write("Params.xml", paramsXml(kDistinct))));
  const cv::Ptr<cv::StereoSGBM> sgbm = createSgbm(params);
  EXPECT_EQ(sgbm->getMinDisparity(), -3);
  EXPECT_EQ(sgbm->getNumDisparities(), 80);
  EXPECT_EQ(sgbm->getBlockSize(), 7);
  EXPECT_EQ(sgbm->getP1(), 11);
  EXPECT_EQ(sgbm->getP2(), 13);
  EXPECT_EQ(sgbm->getDisp12MaxDiff(), 17);
  EXPECT_EQ(sgbm->getPreFilterCap(), 19);
  EXPECT_EQ(sgbm->getUniquenessRatio(), 23);
  EXPECT_EQ(sgbm->getSpeckleWindowSize(), 29);
  EXPECT_EQ(sgbm->getSpeckleRange(), 31);
  EXPECT_EQ(sgbm->getMode(), cv::StereoSGBM::MODE_HH);
}

// The key "mode" chooses the matcher of the tools that honour it; the measuring programs' matcher
// stays in MODE_HH whatever the file says. In YAML, 3WAY is written quoted: OpenCV's YAML reader
// takes a bare value that starts with a digit for a number and refuses the whole file.
TEST(LoadStereoParams, ReadsTheMatcherModeByNameAndRefusesOthers) {
  // mode is compared only for a file that loads; in the refused cases its 0 is not looked at.
  struct ModeCase {
    std::string name;
    std::string file;
    std::string fault;  // empty when read
    int mode;
  };
  const std::string yaml = "%YAML:1.0\n---\nnumDisparity: 4\n";
  // Begins with the closing quote of the value, so each case stops inside the quotes: mode vale
  // "hh and then this text. For an empty mode the two quotes meet and the message reads mode vale
  // "".
  const std::string accepted = "\" y debe ser HH, SGBM, 3WAY o CENSUS";
  // The name must match in case, so hh is refused, but spaces around it are dropped, so " SGBM "
  // is read. A number is refused although the parameters hold the mode as an int. A missing key
  // means HH, while a key that is there but empty is a fault.
  const std::vector<ModeCase> cases = {
      {"missing is HH", xmlWith("<numDisparity>4</numDisparity>\n"), "", cv::StereoSGBM::MODE_HH},
      {"HH", xmlWith("<numDisparity>4</numDisparity><mode>HH</mode>\n"), "",
       cv::StereoSGBM::MODE_HH},
      {"SGBM", xmlWith("<numDisparity>4</numDisparity><mode> SGBM </mode>\n"), "",
       cv::StereoSGBM::MODE_SGBM},
      {"3WAY in YAML, quoted", yaml + "mode: \"3WAY\"\n", "", cv::StereoSGBM::MODE_SGBM_3WAY},
      {"CENSUS", xmlWith("<numDisparity>4</numDisparity><mode>CENSUS</mode>\n"), "", kCensusMode},
      {"lower case", xmlWith("<numDisparity>4</numDisparity><mode>hh</mode>\n"),
       "mode vale \"hh" + accepted, 0},
      {"a number", xmlWith("<numDisparity>4</numDisparity><mode>1</mode>\n"),
       "mode vale \"1" + accepted, 0},
      {"empty", xmlWith("<numDisparity>4</numDisparity><mode></mode>\n"), "mode vale \"" + accepted,
       0},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // rfind from position 0 can match only at the start, so this is a test for a prefix: content
    // that begins with %YAML goes to P.yml and the rest to P.xml, which keeps the extension in
    // step with the format.
    const std::string path = dir.write(c.file.rfind("%YAML", 0) == 0 ? "P.yml" : "P.xml", c.file);
    StereoParams params;
    testing::internal::CaptureStdout();
    const bool loaded = loadStereoParams(params, path);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, c.fault.empty());
    EXPECT_EQ(printed, c.fault.empty() ? ""
                                       : "ERROR en " + path + ": " + c.fault + "\n" +
                                             fileHint(path, "sgbmtune") + "\n");
    if (loaded) {
      EXPECT_EQ(params.mode, c.mode);
      EXPECT_EQ(createSgbm(params)->getMode(), cv::StereoSGBM::MODE_HH);
      // The matcher built in the chosen mode reports that mode back as it was read, kCensusMode
      // included.
      EXPECT_EQ(createSgbmInMode(params)->getMode(), c.mode);
    }
  }
}

// minDisparity is in pixels, numDisparity in steps of 16 disparities.
struct RefusalCase {
  std::string name;
  int minDisparity;
  int numDisparity;
  std::string refusal;  // empty when accepted
};

// After the check for a positive numDisparity come two limits that keep the matcher's numbers
// within an int: one on 16 x numDisparity, the other on minDisparity added to it.
TEST(SgbmRefusal, RefusesCountsTheMatcherCannotTake) {
  const cv::Size kImage(640, 480);
  const std::string positive = " y debe ser un entero positivo (1 da 16 disparidades, 4 da 64)";
  // INT_MAX / 16 is 134217727, and 16 times that is 2147483632, which fits; one step more gives
  // 2^31. With numDisparity 1 the sum adds 16, so INT_MAX - 16 lands exactly on INT_MAX and
  // INT_MAX - 15 passes it by one. The messages show sums such as 2147483663, so these must be
  // worked out in a type wider than int. The huge ranges that are accepted leave none of the 640
  // columns to compute, so no block limit gets in the way.
  const std::vector<RefusalCase> cases = {
      {"numDisparity 0", 0, 0, "numDisparity vale 0" + positive},
      {"numDisparity -1", 0, -1, "numDisparity vale -1" + positive},
      {"numDisparity INT_MIN", 0, INT_MIN, "numDisparity vale -2147483648" + positive},
      {"numDisparity 1", 0, 1, ""},
      {"numDisparity 4", 0, 4, ""},
      {"numDisparity 4 with a negative minDisparity", -64, 4, ""},
      {"largest count that fits in an int", 0, INT_MAX / 16, ""},
      {"count of 2^31", 0, 134217728,
       "numDisparity vale 134217728 y debe ser como mucho 134217727"},
      {"numDisparity INT_MAX", 0, INT_MAX,
       "numDisparity vale 2147483647 y debe ser como mucho 134217727"},
      {"minDisparity + count exactly INT_MAX", INT_MAX - 16, 1, ""},
      {"minDisparity + count past INT_MAX", INT_MAX - 15, 1,
       "minDisparity + 16 x numDisparity vale 2147483648 y debe ser como mucho 2147483647"},
      {"minDisparity INT_MAX", INT_MAX, 1,
       "minDisparity + 16 x numDisparity vale 2147483663 y debe ser como mucho 2147483647"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoParams params;
    params.minDisparity = c.minDisparity;
    params.numDisparity = c.numDisparity;
    EXPECT_EQ(sgbmRefusal(params, kImage), c.refusal);

    // The same verdict through the function that prints: checkStereoParams returns true and prints
    // nothing, or returns false and prints the reason with the path it was given.
    testing::internal::CaptureStdout();
    EXPECT_EQ(checkStereoParams(params, kImage, "../Data/P.xml"), c.refusal.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.refusal.empty() ? ""
                                : "ERROR en ../Data/P.xml: " + c.refusal + "\n" +
                                      fileHint("../Data/P.xml", "sgbmtune") + "\n");
  }
}

// Each case has its own image, because the largest block depends on the image width as well as on
// the disparity range.
struct BlockCase {
  std::string name;
  cv::Size image;
  int minDisparity;
  int numDisparity;
  int block;            // SADWindowSize
  std::string refusal;  // empty when accepted
};

// The matcher's first row sum of a block reads its cost row from the start to half the block
// further on: half the block must stay below the columns it computes (the image width less the
// disparity range). Larger blocks crashed the programs (15001 at 640x480: segmentation fault).
TEST(SgbmRefusal, RefusesBlocksWhoseHalfReachesTheComputedColumns) {
  // The message gives the range by its first and last disparity, so 64 disparities from 0 read as
  // 0 a 63.
  const std::string at640 = " con imagenes de 640x480 y disparidades de 0 a 63";
  // 640 columns less 64 disparities leave 576, so half the block may be 575: 2 x 575 + 1 = 1151,
  // while 1152 / 2 is already 576. From 16 the range ends at 79, leaving 560 columns and a limit
  // of 1119. From -16, 48 columns go on one side and 16 on the other, again leaving 576. At width
  // 18 two columns remain and the limit is 3, so 0, which runs as 5, is refused. 41 steps are 656
  // disparities, wider than the image, so no column is computed and even 15001 passes.
  const std::vector<BlockCase> cases = {
      {"sample block", {640, 480}, 0, 4, 5, ""},
      {"0 runs as 5", {640, 480}, 0, 4, 0, ""},
      {"largest at 640x480, 64 disparities", {640, 480}, 0, 4, 1151, ""},
      {"even size just past it",
       {640, 480},
       0,
       4,
       1152,
       "SADWindowSize vale 1152 y debe ser como mucho 1151" + at640},
      {"15001",
       {640, 480},
       0,
       4,
       15001,
       "SADWindowSize vale 15001 y debe ser como mucho 1151" + at640},
      {"a million",
       {640, 480},
       0,
       4,
       1000001,
       "SADWindowSize vale 1000001 y debe ser como mucho 1151" + at640},
      {"INT_MAX",
       {640, 480},
       0,
       4,
       INT_MAX,
       "SADWindowSize vale 2147483647 y debe ser como mucho 1151" + at640},
      {"range from 16: largest", {640, 480}, 16, 4, 1119, ""},
      {"range from 16: one more",
       {640, 480},
       16,
       4,
       1121,
       "SADWindowSize vale 1121 y debe ser como mucho 1119 con imagenes de 640x480 y disparidades "
       "de 16 a 79"},
      {"range from -16: one more",
       {640, 480},
       -16,
       4,
       1153,
       "SADWindowSize vale 1153 y debe ser como mucho 1151 con imagenes de 640x480 y disparidades "
       "de -16 a 47"},
      {"height does not limit it", {64, 16}, 0, 1, 95, ""},
      {"narrow image",
       {64, 16},
       0,
       1,
       97,
       "SADWindowSize vale 97 y debe ser como mucho 95 con imagenes de 64x16 y disparidades de 0 a "
       "15"},
      {"0 on two computed columns",
       {18, 8},
       0,
       1,
       0,
       "SADWindowSize vale 0 (el emparejador usa 5) y debe ser como mucho 3 con imagenes de 18x8 y "
       "disparidades de 0 a 15"},
      {"range wider than the image: nothing is matched", {640, 480}, 0, 41, 15001, ""},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    StereoParams params;
    params.minDisparity = c.minDisparity;
    params.numDisparity = c.numDisparity;
    params.SADWindowSize = c.block;
    EXPECT_EQ(sgbmRefusal(params, c.image), c.refusal);

    testing::internal::CaptureStdout();
    EXPECT_EQ(checkStereoParams(params, c.image, "../Data/P.xml"), c.refusal.empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.refusal.empty() ? ""
                                : "ERROR en ../Data/P.xml: " + c.refusal + "\n" +
                                      fileHint("../Data/P.xml", "sgbmtune") + "\n");
  }
}

// Decimal gigabytes with one decimal: 16400000000 bytes give 16.4 GB. The unit and the rounding
// must be those of sgbmRefusal, since its whole message is compared.
std::string gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// The tallest image of this width whose matcher working memory still fits in the machine.
int tallestThatFits(const StereoParams& params, int width) {
  // Doubles the height until it no longer fits, then halves the gap. With room for 5 rows, high
  // goes 1, 2, 4, 8 and low stops at 4; the second loop tries 6, which does not fit, then 5, which
  // does, and 5 is returned. The working memory must grow with the height, or the first loop would
  // not end.
  int low = 1, high = 1;
  while (sgbmWorkingBytes(params, cv::Size(width, high)) <= physicalMemoryBytes()) {
    low = high;
    high *= 2;
  }
  // After at least one doubling, low fits and high does not, and each step keeps it so until they
  // are neighbours. If not even one row fits, both are still 1 and the loop is skipped; the caller
  // therefore has to rule out a result of 1.
  while (high - low > 1) {
    const int middle = low + (high - low) / 2;
    (sgbmWorkingBytes(params, cv::Size(width, middle)) <= physicalMemoryBytes() ? low : high) =
        middle;
  }
  return low;
}

// A matcher buffer larger than the machine's memory is refused by the system, and OpenCV 4.6
// then aborts (8000x8000 maps with the sample's 64 disparities: over 16 GB).
TEST(SgbmRefusal, RefusesWhatWouldNotFitInThePhysicalMemory) {
  const double memory = physicalMemoryBytes();
  // The sizes below are derived from this figure, so the test stops here if the memory reads as 1
  // GB or less.
  ASSERT_GT(memory, 1e9);
  StereoParams sample;
  ASSERT_TRUE(loadStereoParams(sample, kSampleParams));
  StereoParams wide = sample;
  wide.numDisparity = 1000;  // 16000 disparities
  // The width must exceed the 16000 disparities, or no column would be left to match; 20000 leaves
  // 4000.
  const int tallest = tallestThatFits(wide, 20000);
  ASSERT_GT(tallest, 1);
  const cv::Size fits(20000, tallest), past(20000, tallest + 1);
  // Confirms that the search stopped at the edge: a single row separates an image that fits from
  // one that does not, and a need exactly equal to the memory counts as fitting.
  ASSERT_LE(sgbmWorkingBytes(wide, fits), memory);
  ASSERT_GT(sgbmWorkingBytes(wide, past), memory);

  struct Case {
    std::string name;
    StereoParams params;
    cv::Size image;
    bool refused;
  };
  // The last two cases share their parameters and width, so the one extra row alone must turn
  // acceptance into refusal.
  const std::vector<Case> cases = {
      {"sample at 640x480", sample, {640, 480}, false},
      {"16000 disparities, tallest that fits", wide, fits, false},
      {"16000 disparities, one row taller", wide, past, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = sgbmRefusal(c.params, c.image);
    if (!c.refused) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    // Both amounts are worked out with the functions used above, so the expected text follows the
    // machine the test runs on. The range ends at 15999 because the sample starts at disparity 0.
    EXPECT_EQ(refusal, "con imagenes de " + std::to_string(c.image.width) + "x" +
                           std::to_string(c.image.height) + " y disparidades de 0 a 15999" +
                           " el emparejador necesita " +
                           gigabytes(sgbmWorkingBytes(c.params, c.image)) + " y la maquina tiene " +
                           gigabytes(memory) +
                           " de memoria: hacen falta menos disparidades o imagenes menores");
  }
}

// The minimum and the maximum are both 80, so there is no range to stretch; the result must still
// be an 8-bit map of the same size.
TEST(ToDisplay, AConstantMapIsAllZero) {
  const cv::Mat disp(6, 9, CV_16S, cv::Scalar(80));
  cv::Mat disp8;
  toDisplay(disp, disp8);
  ASSERT_EQ(disp8.type(), CV_8UC1);
  ASSERT_EQ(disp8.size(), disp.size());
  EXPECT_EQ(cv::countNonZero(disp8), 0);
}

// The minimum, -16, goes to 0 and the maximum, 240, to 255. 48 lies 64 above the minimum in a
// range of 256, so it becomes 64 x 255 / 256 = 63.75, rounded to 64; cutting off the fraction
// would give 63 and fail.
TEST(ToDisplay, StretchesTheRangeToTheFullByte) {
  const cv::Mat disp = (cv::Mat_<short>(1, 3) << -16, 48, 240);
  cv::Mat disp8;
  toDisplay(disp, disp8);
  EXPECT_EQ(disp8.at<uchar>(0, 0), 0);
  EXPECT_EQ(disp8.at<uchar>(0, 1), 64);
  EXPECT_EQ(disp8.at<uchar>(0, 2), 255);
}

// Negative values are divided like the rest, so -16 becomes -1 and is not masked out. Sixteenths
// are exact in a float, which is why plain equality will do.
TEST(ToPixels, DividesTheFixedPointBySixteen) {
  const cv::Mat disp = (cv::Mat_<short>(1, 5) << -16, 8, 0, 1, 1024);
  cv::Mat pixels;
  toPixels(disp, pixels);
  ASSERT_EQ(pixels.type(), CV_32FC1);
  EXPECT_EQ(pixels.at<float>(0, 0), -1.0f);
  EXPECT_EQ(pixels.at<float>(0, 1), 0.5f);
  EXPECT_EQ(pixels.at<float>(0, 2), 0.0f);
  EXPECT_EQ(pixels.at<float>(0, 3), 0.0625f);
  EXPECT_EQ(pixels.at<float>(0, 4), 64.0f);
}

// A random texture seen by the right camera 7 px further left: every point of the interior has
// disparity 7 with the sample parameters.
TEST(SemiGlobalMatcher, FindsTheShiftOfARandomTexture) {
  StereoParams params;
  ASSERT_TRUE(loadStereoParams(params, kSampleParams));
  // The parameters are checked against the image size before the matcher runs, because a setting
  // that crashes it would end the whole test program.
  ASSERT_TRUE(sgbmRefusal(params, cv::Size(320, 240)).empty());
  constexpr int kShift = 7;
  cv::Mat wide(240, 320 + kShift, CV_8UC3);
  cv::RNG(1234).fill(wide, cv::RNG::UNIFORM, 0, 256);
  // Column x of left is column x of wide, and column x of right is column x + 7. A point at x in
  // the left image is therefore at x - 7 in the right one, which makes its disparity 7.
  const cv::Mat left = wide.colRange(0, 320).clone();
  const cv::Mat right = wide.colRange(kShift, kShift + 320).clone();

  cv::Mat disp, pixels;
  createSgbm(params)->compute(left, right, disp);
  ASSERT_EQ(disp.type(), CV_16SC1);
  toPixels(disp, pixels);

  // The matcher has no answer in the first minDisparity + 16 x numDisparity columns, and the
  // block needs a margin of half its size.
  const int margin = params.SADWindowSize;
  // With the sample's 64 disparities from 0 and its block of 5, this starts at column 69 and is
  // 320 - 64 - 10 = 246 columns wide and 230 rows high. The left side loses the range and the
  // margin, the right side the margin alone.
  const cv::Rect interior(params.minDisparity + 16 * params.numDisparity + margin, margin,
                          320 - (params.minDisparity + 16 * params.numDisparity) - 2 * margin,
                          240 - 2 * margin);
  const cv::Mat inside = pixels(interior);
  // The comparison is exact: one interior pixel off by 1/16, or left without a disparity, fails
  // the test.
  EXPECT_EQ(cv::countNonZero(inside != static_cast<float>(kShift)), 0);
}

}  // namespace

}  // namespace stereo
