// Runs the runtime main over generated disc folders, as a player's launch would, and checks
// each start-up failure's message and exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/fixture_build.h"
#include "host/run_program.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::DiscFolder;
using zarn::testing::TempFolder;

using zarn::testing::Outcome;
using zarn::testing::slurp;

// Runs the fixture program with ZARN_FATAL_DIALOG=log and only the variables given.
Outcome run_fixture(const std::string& tmp, const std::string& args, const std::string& env = "") {
  const char* program = std::getenv("TAMBLIN_FIXTURE");
  EXPECT_NE(program, nullptr);
  return zarn::testing::run_program(program ? program : "", args, tmp, env);
}

DiscFolder fixture_folder() {
  DiscFolder f;
  f.game_id = zarn::testing::kFixtureGameId;
  return f;  // the default DOL is the fixture's
}

TEST(RuntimeMain, BootsTheFixtureAndStopsOnTheBlockLimit) {
  TempFolder tmp;
  std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Tamblin! (ZTST01): 1 recompiled modules, host RAM 25 MiB\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DOL: entry 80003100, loaded from 80003100 to 80003140\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("HLE: 0 catalog functions recognized once"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[native] subsystems: "), std::string::npos) << r.err;
}

TEST(RuntimeMain, EachStartUpFailureEndsWithItsMessageAndExitCode1) {
  struct Case {
    const char* name;
    void (*edit)(const std::string& root, const std::string& disc);
    const char* message;
  } cases[] = {
      {"no disc root", [](const std::string& root, const std::string&) { std::filesystem::remove_all(root + "/disc"); },
       "The game files are missing or damaged."},
      {"missing disc header",
       [](const std::string&, const std::string& disc) { std::filesystem::remove(disc + "/sys/boot.bin"); },
       "The game files are incomplete: the disc header was not found."},
      {"bad disc header",
       [](const std::string&, const std::string& disc) {
         zarn::testing::write_file(disc + "/sys/boot.bin", std::vector<uint8_t>(100, 'Z'));
       },
       "The game files are incomplete: the disc header was not found."},
      {"wrong digest",
       [](const std::string&, const std::string& disc) {
         auto dol = zarn::testing::make_dol({{0x80003100, std::vector<uint8_t>(64, 0x61)}}, {}, 0, 0, 0x80003100);
         zarn::testing::write_file(disc + "/sys/main.dol", dol);
       },
       "The game files do not match this executable (built for ZTST01)."},
      {"wrong game id",
       [](const std::string&, const std::string& disc) {
         zarn::testing::write_file(disc + "/sys/boot.bin", zarn::testing::make_disc_header("QMVK52", true, 0x30, 0x40));
       },
       "This executable is for ZTST01 but the game files are QMVK52."},
      {"missing image", [](const std::string& root, const std::string&) { std::filesystem::remove(root + "/game.iso"); },
       "The disc image was not found."},
      {"image of another game",
       [](const std::string& root, const std::string&) {
         auto image = zarn::testing::make_disc_header("QMVK52", true, 0x30, 0x40);
         zarn::testing::write_file(root + "/game.iso", image);
       },
       "This executable is for ZTST01 but the disc image is QMVK52."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    c.edit(tmp.path(), disc);
    Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100");
    EXPECT_EQ(r.code, 1);
    std::string fatal = std::string("zarn: fatal error: Tamblin! cannot start: ") + c.message;
    EXPECT_NE(r.err.find(fatal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would show it): "
                         "title \"Tamblin! cannot start\""),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fatal error: dialog not shown (ZARN_FATAL_DIALOG log, player launch); exit code 1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("DOL: entry"), std::string::npos);
  }
}

TEST(RuntimeMain, TraceFileTakesTheLogOrWarnsOnce) {
  TempFolder tmp;
  std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  std::string trace = tmp.path() + "/trace.log";
  Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 10", "ZARN_TRACE_FILE='" + trace + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("[platform] disc root:"), std::string::npos) << r.err;
  EXPECT_NE(slurp(trace).find("[platform] disc root: " + disc + " (--disc)\n"), std::string::npos);

  std::string unwritable = tmp.path() + "/no/such/folder/trace.log";
  r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 10", "ZARN_TRACE_FILE='" + unwritable + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  std::string warning = "zarn: cannot write the trace file " + unwritable + ": log kept on stderr\n";
  size_t first = r.err.find(warning);
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos);
  EXPECT_NE(r.err.find("[platform] disc root:"), std::string::npos) << r.err;
}

TEST(RuntimeMain, AutomatedLaunchAndUnknownDialogMode) {
  TempFolder tmp;
  Outcome r = run_fixture(tmp.path(), "--disc '" + tmp.path() + "/none'", "ZARN_RTC=5");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("automatic mode would not show it"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(ZARN_FATAL_DIALOG log, automated launch)"), std::string::npos) << r.err;
  // The log form writes line feeds as \n and counts UTF-16 units.
  EXPECT_NE(r.err.find("text \"The game files are missing or damaged.\\n\\nThe game looked for:\\n"), std::string::npos)
      << r.err;
  r = run_fixture(tmp.path(), "--disc '" + tmp.path() + "/none'", "ZARN_FATAL_DIALOG=bogus ZARN_RTC=5");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zarn: ZARN_FATAL_DIALOG=bogus ignored (auto, log, off or show)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dialog not shown (ZARN_FATAL_DIALOG auto, automated launch)"), std::string::npos) << r.err;
}

}  // namespace
