#include <string>

#include <gtest/gtest.h>

#include "stereo/cli/refusal_report.hpp"

namespace stereo {
namespace {

// Every kind of refusal with the status a tool and a measuring program end with: the statuses
// scripts rely on (a measuring program's refused file 255, a camera that never delivered 1, the
// end of a recording 0; a tool's refused file 3, write 4, camera 1).
struct KindCase {
  const char* name;
  Refusal::Kind kind;
  int tool;
  int measuring;
};

const KindCase kKindCases[] = {
    {"file", Refusal::Kind::kFile, 3, 255},
    {"unusable images", Refusal::Kind::kImages, 3, 255},
    {"camera never delivered", Refusal::Kind::kCamera, 1, 1},
    {"end of recording", Refusal::Kind::kEnd, 0, 0},
    {"write", Refusal::Kind::kWrite, 4, 4},
    {"argument", Refusal::Kind::kArgument, 2, 2},
    {"no display", Refusal::Kind::kDisplay, 1, 1},
};

TEST(RefusalReport, EachKindMapsToTheStatusScriptsRelyOn) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code(toolStatus(c.kind)), c.tool);
    EXPECT_EQ(code(measuringStatus(c.kind)), c.measuring);
  }
}

// The refusal's lines are printed as they are, the hint on its own line, and the status comes
// from the kind.
TEST(RefusalReport, PrintsTheLinesAndReturnsTheKindsStatus) {
  struct PrintCase {
    const char* name;
    Refusal refusal;
    const char* printed;
  };
  const PrintCase cases[] = {
      {"one line", Refusal::write("ERROR al escribir x"), "ERROR al escribir x\n"},
      {"with a hint", Refusal::file("ERROR al leer a.yml", "Fichero buscado en /a.yml"),
       "ERROR al leer a.yml\nFichero buscado en /a.yml\n"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const int toolCode = toolRefusal(c.refusal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(toolCode, code(toolStatus(c.refusal.kind)));
    testing::internal::CaptureStdout();
    const int measuringCode = measuringRefusal(c.refusal);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(measuringCode, code(measuringStatus(c.refusal.kind)));
  }
}

TEST(RefusalReport, PassedPrintsOnlyARefusal) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(passed(Checked()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(passed(Refusal::camera("Error en camaras", "ERROR: la camara izquierda ...")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error en camaras\nERROR: la camara izquierda ...\n");
}

}  // namespace
}  // namespace stereo
