// Runs the real program over a fixture game, headless, as a player's launch would: the command
// line to exit code and streams, each start-up failure's message and exit code, the hardware
// connect on the way to the game loop, and the console capture with closed standard streams.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/crash/testing/report_listing.h"
#include "host/fixture_build.h"
#include "host/run_program.h"
#include "host/testing/forged_text.h"
#include "portable/ascii_case.h"
#include "runtime/boot/game_files.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::DiscFolder;
using zarn::testing::Outcome;
using zarn::testing::slurp;
using zarn::testing::TempFolder;

std::string fixture_program() {
  const char* program = std::getenv("TAMBLIN_FIXTURE");
  EXPECT_NE(program, nullptr) << "run the test through ctest";
  return program ? program : "";
}

// Runs the fixture program with ZARN_FATAL_DIALOG=log and only the variables given.
Outcome run_fixture(const std::string& tmp, const std::string& args, const std::string& env = "") {
  return zarn::testing::run_program(fixture_program(), args, tmp, env);
}

DiscFolder fixture_folder() {
  DiscFolder f;
  f.game_id = zarn::testing::kFixtureGameId;
  return f;  // the default DOL is the fixture's
}

// The golden usage with the program's own name in its first line.
std::string usage_for(const std::string& program) {
  std::string golden = slurp(std::string(std::getenv("ZARN_SOURCE_DIR")) + "/host/testdata/usage.txt");
  return "Usage: " + program + " [options]" + golden.substr(golden.find('\n'));
}

// A user folder, a capture folder, a trace file or a stop frame set in the shell that runs the
// tests never reaches the program a test starts: the run keeps to the folders the test gives it.
TEST(RuntimeMain, TheCallersSettingsNeverReachTheProgram) {
  TempFolder tmp;
  const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  const std::string caller = tmp.path() + "/caller";
  using zarn::testing::EnvGuard;
  const EnvGuard user("ZARN_USER_DIR", (caller + "/user").c_str()), capture("ZARN_CAPTURE_DIR", (caller + "/frames").c_str()),
      trace("ZARN_TRACE_FILE", (caller + "/trace.txt").c_str()), stop("ZARN_STOP_FRAME", "1");
  const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("(ZARN_USER_DIR)"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(caller)) << "the program wrote into the caller's folders";
}

TEST(RuntimeMain, BootsConnectsAndStopsOnTheBlockLimit) {
  TempFolder tmp;
  std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Tamblin! (ZTST01): 1 recompiled modules, host RAM 25 MiB\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DOL: entry 80003100, loaded from 80003100 to 80003140\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("HLE: 0 catalog functions recognized once"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[native] subsystems: "), std::string::npos) << r.err;
  // The connect on the way: the backend the headless settings ask for, then the connected line
  // (the default pacing puts the run on the cycle clock).
  EXPECT_NE(r.err.find("graphics backend: null (no picture) in use (Corvane 8), requested null (ZARN_BACKEND); "
                       "this build: vulkan, null"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[platform] hardware connected (language 0, RTC host, pipelines awaited before each render "
                       "pass ends, pacing: cycles paced on real time)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("game busy waits: host wait active"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", setup menu none (ZARN_SETUP_MENU=0), "), std::string::npos) << r.err;
  // The fixture game has no SDK: the lines printed "always" follow the description, the native
  // OS's and the audio natives' lines are left out, and GX says it was not installed.
  const size_t from = r.out.find("subsystems: "), to = r.out.find("HWCOUNT ");
  ASSERT_NE(from, std::string::npos) << r.out;
  ASSERT_NE(to, std::string::npos) << r.out;
  std::vector<std::string> starts;
  for (const std::string& line : zarn::testing::lines_of(r.out.substr(from, to - from)))
    starts.push_back(line.substr(0, line.find(':') + 1));
  EXPECT_EQ(starts, (std::vector<std::string>{"subsystems:", "native DVD:", "native PAD:", "native ARAM:", "native VI:",
                                              "native cache:", "native CARD:", "native GX:"}))
      << r.out;
  EXPECT_NE(r.out.find("\nnative GX: not installed\nHWCOUNT "), std::string::npos) << r.out;
}

TEST(RuntimeMain, CommandLineToExitCodeAndStreams) {
  TempFolder tmp;
  const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  const std::string program = fixture_program();
  const std::string usage = usage_for(program);
  const std::string on_disc = "--disc '" + disc + "' ";
  struct Case {
    std::string args;
    int code;
    std::string out;  // the whole of stdout; "*" for a run that reaches the game loop
    std::string err;  // the whole of stderr, or a part of it for a run
  } cases[] = {
      {"--help", 0, usage, ""},
      {"-h", 0, usage, ""},
      {"--bogus", 1, usage, "Unknown option: --bogus\n"},
      {on_disc + "--max-blocks", 1, usage, "Unknown option: --max-blocks\n"},
      {on_disc + "--max-blocks 12x", 1, "", "--max-blocks expects an unsigned integer (decimal, 0x hexadecimal or 0 octal)\n"},
      {on_disc + "--io-log -1", 1, "", "--io-log expects an unsigned 32-bit integer (decimal, 0x hexadecimal or 0 octal)\n"},
      {on_disc + "--max-seconds 2min", 1, "", "--max-seconds expects a number of seconds (decimal, e.g. 1.5)\n"},
      {on_disc + "--clock sometimes", 1, "", "Unknown clock: sometimes (real or cycles)\n"},
      {on_disc + "--dump 80000C00-40", 1, "", "--dump expects HEX_ADDRESS:LENGTH (e.g. 80000C00:0x40), at most 8\n"},
      // A range longer than the build's 25 MiB of guest RAM ends the run before anything is
      // loaded (it would print gigabytes of "--------").
      {on_disc + "--dump 80000000:0xFFFFFFFF", 1, "", "--dump 80000000:0xFFFFFFFF is longer than guest RAM (0x1900000 bytes)\n"},
      {on_disc + "--dump 80000000:0x1900001", 1, "", "--dump 80000000:0x1900001 is longer than guest RAM (0x1900000 bytes)\n"},
      {"--disc ''", 1, "", "--disc expects the folder of the extracted disc: an empty value is refused\n"},
      {on_disc + "--max-blocks 10 --hle-trace", 0, "*", "[platform] hardware connected ("},
      {on_disc + "--max-blocks 0x10 --backend metal", 0, "*",
       "zarn: graphics backend \"metal\" (--backend) ignored, not available in this build; using auto\n"},
  };
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "--dump 80000C00:0x40 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run_fixture(tmp.path(), c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.out == "*") {
      EXPECT_NE(r.out.find("Stop: block limit reached\n"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Eight dumps are fine; a ninth ends the run before anything is loaded.
  Outcome r = run_fixture(tmp.path(), on_disc + "--max-blocks 1 " + nine.substr(0, nine.size() - 21));
  EXPECT_EQ(r.code, 0) << r.err;
  r = run_fixture(tmp.path(), on_disc + nine);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  // The last row of RAM is dumped whole; the words of a range outside RAM, before it, after it
  // or wholly outside it, print "--------".
  r = run_fixture(tmp.path(), on_disc + "--max-blocks 1 --dump 818FFFF0:0x10 --dump 7FFFFFFC:8 --dump 818FFFF8:0x10 "
                                        "--dump CC000000:8 --dump FFFFFFF0:0x14");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("memory 818FFFF0 (16 bytes):\n  818FFFF0: 00000000 00000000 00000000 00000000\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("memory 7FFFFFFC (8 bytes):\n  7FFFFFFC: -------- "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("memory 818FFFF8 (16 bytes):\n  818FFFF8: 00000000 00000000 -------- --------\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("memory CC000000 (8 bytes):\n  CC000000: -------- --------\n"), std::string::npos) << r.out;
  // Round the end of the address space: on to the physical addresses.
  EXPECT_NE(r.out.find("memory FFFFFFF0 (20 bytes):\n  FFFFFFF0: -------- -------- -------- --------\n"
                       "  00000000: "),
            std::string::npos)
      << r.out;
}

// Every argument that a line shows, on the command line's own lines and on the lines of what the
// argument names, is shown escaped: one holding a line feed, ESC and a C1 byte forges no line
// and drives no terminal.
TEST(RuntimeMain, EveryArgumentALineShowsIsEscaped) {
  using zarn::testing::kForged;
  using zarn::testing::kForgedShown;
  const std::string c1 = "\xC2\x9B" "31m";  // CSI as a C1 character
  const std::string forged = kForged + c1, shown = kForgedShown + "\\xc2\\x9b31m";
  struct Case {
    const char* name;
    // The arguments after --disc; "TMP" stands for the case's folder, "FORGED" for the forging text.
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // each exactly once in the streams; "SHOWN" for the text escaped
  } cases[] = {
      {"unknown option", {"--bogusFORGED"}, 1, {"Unknown option: --bogusSHOWN\n"}},
      {"unknown option that is all forging text", {"FORGED"}, 1, {"Unknown option: SHOWN\n"}},
      {"clock", {"--clock", "fastFORGED"}, 1, {"Unknown clock: fastSHOWN (real or cycles)\n"}},
      {"backend", {"--max-blocks", "10", "--backend", "nulFORGED"}, 0,
       {"zarn: graphics backend \"nulSHOWN\" (--backend) ignored, unknown name"}},
      {"DOL", {"--dol", "TMP/dFORGED.dol"}, 1, {"zarn: DOL not found: TMP/dSHOWN.dol\n"}},
      {"DOL too long", {"--dol", std::string(4100, 'd') + "FORGED"}, 1,
       {"--dol: \"" + std::string(4100, 'd') + "SHOWN\" is too long: "}},
      {"REL test", {"--rel-test", "TMP/rFORGED.rel"}, 1, {"zarn: REL test: file not found TMP/rSHOWN.rel\n"}},
      {"output files",
       {"--max-blocks", "10", "--trace", "TMP/no/tFORGED", "--guest-log", "TMP/no/gFORGED", "--hw-count",
        "TMP/no/hFORGED"},
       0,
       {"zarn: cannot write the trace TMP/no/tSHOWN (--trace): ", "zarn: cannot write the guest log TMP/no/gSHOWN (--guest-log): ",
        "zarn: cannot write the hardware counts TMP/no/hSHOWN (--hw-count): "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    const auto placed = [&](std::string text, const std::string& forging) {
      for (size_t at; (at = text.find("TMP")) != std::string::npos;) text.replace(at, 3, tmp.path());
      for (const char* mark : {"FORGED", "SHOWN"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, std::strlen(mark), forging);
      return text;
    };
    std::string args = "--disc " + zarn::testing::quote(disc);
    for (const std::string& a : c.args) args += " " + zarn::testing::quote(placed(a, forged));
    const Outcome r = run_fixture(tmp.path(), args);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& line : c.lines) {
      EXPECT_EQ(zarn::testing::count_of(r.out + r.err, placed(line, shown)), 1) << placed(line, shown) << "\n" << r.err;
    }
    zarn::testing::expect_nothing_forged(r.out);
    zarn::testing::expect_nothing_forged(r.err);
    EXPECT_EQ((r.out + r.err).find("\xC2\x9B"), std::string::npos);
  }
}

// Each end of a REL test says what is so: an empty or short file as that, a path as its bytes
// escaped (on stdout too), and the exit line no time, for no game loop ran.
TEST(RuntimeMain, EachRelTestEndsWithLinesThatAreTrue) {
  struct Case {
    const char* name;
    size_t bytes;  // of the file, all 0: module 0, which the fixture does not have
    std::vector<std::string> lines;  // each exactly once; "PATH" for the file's path escaped
  } cases[] = {
      {"empty file", 0, {"zarn: REL test: cannot read PATH (--rel-test): the file is empty\n"}},
      {"file shorter than a REL header", 10,
       {"zarn: REL test: cannot read PATH (--rel-test): 10 bytes, shorter than a REL header (76 bytes)\n"}},
      {"file of no recompiled module", 100,
       {"REL test: PATH (module 0)\n  [FAIL] module present among the recompiled RELs\nREL test: FAIL\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    // A name that is no UTF-8 and holds a line feed.
    const std::string rel = tmp.path() + "/m\xFF\nodule.rel";
    zarn::testing::write_file(rel, std::vector<uint8_t>(c.bytes, 0));
    const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --rel-test " + zarn::testing::quote(rel));
    EXPECT_EQ(r.code, 1) << r.err;
    for (std::string line : c.lines) {
      line.replace(line.find("PATH"), 4, tmp.path() + "/m\\xff\\x0aodule.rel");
      EXPECT_EQ(zarn::testing::count_of(r.out + r.err, line), 1) << line << "\n" << r.out << r.err;
    }
    EXPECT_EQ(zarn::testing::count_of(r.err, "[platform] exit: code 1, no game loop ran\n"), 1) << r.err;
    EXPECT_EQ(r.err.find("after the end of the game loop"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\xFF"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("m\xFF\n"), std::string::npos) << r.out;
  }
}

TEST(RuntimeMain, EachStartUpFailureEndsWithItsMessageAndExitCode1) {
  const std::vector<uint8_t> dol =
      zarn::testing::make_dol({{0x80003100, std::vector<uint8_t>(64, 0x61)}}, {}, 0, 0, 0x80003100);
  auto other_dol = [&](const std::string& disc) { zarn::testing::write_file(disc + "/sys/main.dol", dol); };
  char other_digest_line[160];
  std::snprintf(other_digest_line, sizeof other_digest_line,
                "zarn: this DOL (%016llX) is not the one that was recompiled (%016llX)\n",
                (unsigned long long)zarn_boot_fnv1a64(dol.data(), dol.size()),
                (unsigned long long)zarn::testing::kFixtureDolDigest);
  struct Case {
    const char* name;
    std::function<void(const std::string& root, const std::string& disc)> edit;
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
       "The game's disc header is incomplete:"},
      // The two texts of a DOL of another build: the disc header names this game (or none) ...
      {"other DOL, same game", [&](const std::string&, const std::string& disc) { other_dol(disc); },
       "The game files do not match this executable (built for ZTST01).\\n\\nGame files:\\n"},
      {"other DOL, no game ID",
       [&](const std::string&, const std::string& disc) {
         other_dol(disc);
         zarn::testing::write_file(disc + "/sys/boot.bin", std::vector<uint8_t>(16, 'z'));
       },
       "The game files do not match this executable (built for ZTST01).\\n\\nGame files:\\n"},
      // ... or another game.
      {"other DOL, other game",
       [&](const std::string&, const std::string& disc) {
         other_dol(disc);
         zarn::testing::write_file(disc + "/sys/boot.bin", zarn::testing::make_disc_header("QMVK52", true, 0x30, 0x40));
       },
       "This executable is for ZTST01 but the game files are QMVK52.\\n\\nGame files:\\n"},
      {"disc header of another game",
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
    // The dialog's own text (line feeds written as \n) and the one-line form of the error.
    EXPECT_NE(r.err.find(std::string("text \"") + c.message), std::string::npos) << r.err;
    const size_t fatal = r.err.find("zarn: fatal error: Tamblin! cannot start: ");
    ASSERT_NE(fatal, std::string::npos) << r.err;
    // Advice that a player of this port can follow: no installer, the files come from ostrum.
    const std::string line = r.err.substr(fatal, r.err.find('\n', fatal) - fatal);
    EXPECT_NE(line.find(" with ostrum"), std::string::npos) << line;
    EXPECT_NE(line.find("as README.md shows under "), std::string::npos) << line;
    EXPECT_EQ(zarn::sys::fold_ascii_case(line).find("install"), std::string::npos) << line;
    EXPECT_NE(r.err.find("zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would show it): "
                         "title \"Tamblin! cannot start\""),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fatal error: dialog not shown (ZARN_FATAL_DIALOG log, player launch); exit code 1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("DOL: entry"), std::string::npos);
    EXPECT_EQ(r.err.find("hardware connected"), std::string::npos);
    if (std::string(c.name).rfind("other DOL", 0) == 0) {
      EXPECT_NE(r.err.find(other_digest_line), std::string::npos) << r.err;
    }
  }
}

// A game file or REL test file that is there but cannot be read is said as what it is, with the
// option or place that named it, never as missing; nothing waits on a FIFO.
TEST(RuntimeMain, AnInputFileThatCannotBeReadIsSaidAsWhatItIs) {
  struct Case {
    const char* name;
    // Makes the file at `path` (in the disc root or beside it); the words after the disc root.
    std::function<std::string(const std::string& path)> make;
    std::string option;  // "--dol" or "--rel-test" naming `path`; "" for the disc root's main.dol
    std::string line;    // with % for the path
    int code;
  };
  const auto fifo = [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0 ? path : ""; };
  const auto folder = [](const std::string& path) { return std::filesystem::create_directory(path) ? path : ""; };
  const auto loop = [](const std::string& path) { return std::filesystem::create_symlink(path, path), path; };
  const Case cases[] = {
      {"main.dol a folder", folder, "", "zarn: cannot read the DOL % (the disc root's sys/main.dol): not a regular file (a folder)", 1},
      {"main.dol a FIFO", fifo, "", "zarn: cannot read the DOL % (the disc root's sys/main.dol): not a regular file (a FIFO)", 1},
      {"main.dol a link loop", loop, "",
       "zarn: cannot read the DOL % (the disc root's sys/main.dol): a link loop (Too many levels of symbolic links)", 1},
      {"--dol a device", [](const std::string&) { return std::string("/dev/full"); }, "--dol",
       "zarn: cannot read the DOL % (--dol): not a regular file (a device)", 1},
      {"--dol a FIFO", fifo, "--dol", "zarn: cannot read the DOL % (--dol): not a regular file (a FIFO)", 1},
      {"--rel-test a FIFO", fifo, "--rel-test", "zarn: REL test: cannot read % (--rel-test): not a regular file (a FIFO)", 1},
      {"--rel-test a folder", folder, "--rel-test", "zarn: REL test: cannot read % (--rel-test): not a regular file (a folder)", 1},
      {"--rel-test a link loop", loop, "--rel-test",
       "zarn: REL test: cannot read % (--rel-test): a link loop (Too many levels of symbolic links)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    std::string path = c.option.empty() ? disc + "/sys/main.dol" : tmp.path() + "/named";
    if (c.option.empty()) std::filesystem::remove(path);
    path = c.make(path);
    ASSERT_FALSE(path.empty());
    const std::string args = "--disc '" + disc + "' --max-blocks 100" + (c.option.empty() ? "" : " " + c.option + " '" + path + "'");
    const Outcome r = run_fixture(tmp.path(), args, "timeout 60 env");
    EXPECT_EQ(r.code, c.code) << r.err;
    std::string line = c.line;
    line.replace(line.find('%'), 1, path);
    EXPECT_EQ(zarn::testing::count_of(r.err, line + "\n"), 1) << r.err;
    EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
    if (c.option != "--rel-test") {
      EXPECT_NE(r.err.find("The game's executable cannot be read:"), std::string::npos) << r.err;
    }
  }
}

// Every file a run is asked to write, whichever setting or option names it, is refused by one
// rule when it cannot be written, with one line that names the setting, the path and what the
// path is; the run goes on without it. (The timeline opens with the native OS, which the
// fixture has not: the title's tests hold its rows.)
TEST(RuntimeMain, AnOutputFileThatCannotBeWrittenIsSaidOnceWithItsSetting) {
  struct Output {
    const char* setting;  // an option (--x) or a variable
    const char* suffix;   // what the program adds to the value to name the file
    const char* line;     // the line's words before the path
  } outputs[] = {
      {"--trace", "", "zarn: cannot write the trace "},
      {"--guest-log", "", "zarn: cannot write the guest log "},
      {"--hw-count", "", "zarn: cannot write the hardware counts "},
      {"ZARN_HW_COUNT_FILE", "", "zarn: cannot write the hardware counts "},
      {"ZARN_TRACE_FILE", "", "zarn: cannot write the trace file "},
      {"ZARN_TIMING_LOG", "", "warning: cannot write the timing log "},
      {"ZARN_GX_STREAM", "", "GX stream fingerprint: cannot write "},
      {"ZARN_AUDIO_WAV", "", "WAV recording no (cannot write "},
      {"ZARN_AUDIO_CAPTURE", "-feed.wav", "audio capture: "},
  };
  for (const Output& o : outputs) {
    for (const bool device : {false, true}) {
      // A file put in place whole never goes to a device; a stream may (/dev/null), and the
      // failed writes of a full one are said where they fail (the hostile input's cases).
      const bool replaced = std::string_view(o.setting).rfind("ZARN_GX", 0) == 0 ||
                            std::string_view(o.setting).rfind("ZARN_AUDIO", 0) == 0;
      if (device && (*o.suffix || !replaced)) continue;
      SCOPED_TRACE(std::string(o.setting) + (device ? " /dev/full" : " a folder"));
      TempFolder tmp;
      const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
      const std::string value = device ? "/dev/full" : tmp.path() + "/out";
      const std::string file = value + o.suffix;
      if (!device) {
        ASSERT_TRUE(std::filesystem::create_directory(file));
      }
      const bool option = o.setting[0] == '-';
      const Outcome r = run_fixture(
          tmp.path(), "--disc '" + disc + "' --max-blocks 10" + (option ? " " + std::string(o.setting) + " '" + value + "'" : ""),
          option ? "" : std::string(o.setting) + "='" + value + "'");
      EXPECT_EQ(r.code, 0) << r.err;
      const std::string said = o.line + file + (o.suffix[0] ? " not written" : "") + " (" + o.setting +
                               "): not a regular file (" + (device ? "a device" : "a folder") + ")";
      EXPECT_EQ(zarn::testing::count_of(r.err, said), 1) << said << "\n" << r.err;
      EXPECT_EQ(zarn::testing::count_of(r.err, file), 1) << r.err;
      if (!device) {
        EXPECT_TRUE(std::filesystem::is_directory(file));
      }
    }
  }
}

// Files and folders that permissions, a link loop or a failing read refuse are said as that,
// with the system's reason, never as missing or with a guessed cause; one line for each. The program runs as a
// user whom permissions bind (root ignores them).
TEST(RuntimeMain, WhatPermissionsOrALoopRefuseIsSaidWithTheSystemsReason) {
  const std::string as_user = zarn::testing::bound_by_permissions() + "env";
  struct Case {
    const char* name;
    // Spoils the case folder; the extra words of the command line and of the environment.
    std::function<void(const std::string& root, const std::string& disc, std::string* args, std::string* vars)> make;
    int code;
    std::vector<std::string> lines;  // each exactly once, % for the case folder
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"unreadable main.dol",
       [](const std::string&, const std::string& disc, std::string*, std::string*) {
         chmod((disc + "/sys/main.dol").c_str(), 0);
       },
       1, {"zarn: cannot read the DOL %/disc/sys/main.dol (the disc root's sys/main.dol): not readable (Permission denied)\n"},
       {"DOL not found", "missing or damaged"}},
      {"unreadable --rel-test file",
       [](const std::string& root, const std::string&, std::string* args, std::string*) {
         zarn::testing::write_file(root + "/m.rel", std::vector<uint8_t>(100, 0));
         chmod((root + "/m.rel").c_str(), 0);
         *args = "--rel-test '" + root + "/m.rel'";
       },
       1, {"zarn: REL test: cannot read %/m.rel (--rel-test): not readable (Permission denied)\n"}, {"file not found"}},
      {"unreadable disc image named by ZARN_DISC_IMAGE",
       [](const std::string& root, const std::string&, std::string*, std::string* vars) {
         chmod((root + "/game.iso").c_str(), 0);
         *vars = "ZARN_DISC_IMAGE='" + root + "/game.iso'";
       },
       1, {"zarn: disc image %/game.iso (ZARN_DISC_IMAGE): not readable (Permission denied)\n"}, {"not found"}},
      // A regular file whose reads fail (the process's own memory at address 0): no image
      // "too small", the system's reason.
      {"disc image whose reads fail",
       [](const std::string&, const std::string&, std::string*, std::string* vars) {
         *vars = "ZARN_DISC_IMAGE=/proc/self/mem";
       },
       1, {"zarn: disc image /proc/self/mem (ZARN_DISC_IMAGE): not readable (Input/output error)\n"}, {"too small"}},
      {"ZARN_DISC_IMAGE a link loop",
       [](const std::string& root, const std::string&, std::string*, std::string* vars) {
         std::filesystem::create_symlink("loop.iso", root + "/loop.iso");
         *vars = "ZARN_DISC_IMAGE='" + root + "/loop.iso'";
       },
       1, {"zarn: disc image %/loop.iso (ZARN_DISC_IMAGE): a link loop (Too many levels of symbolic links)\n"},
       {"not found"}},
      {"data folder that takes no file",
       [](const std::string& root, const std::string&, std::string*, std::string* vars) {
         std::filesystem::create_directory(root + "/ro");
         chmod((root + "/ro").c_str(), 0555);
         *vars = "ZARN_DATA_DIR='" + root + "/ro'";
       },
       0, {"Pipeline cache '%/ro/pipeline_cache.db' cannot be used (Permission denied)"},
       {"Failed to open", "Failed to set", "init failed", "No such file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    chmod(tmp.path().c_str(), 0777);
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    std::string args, vars;
    c.make(tmp.path(), disc, &args, &vars);
    const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100 " + args,
                                  "timeout 60 " + as_user + " " + vars);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (std::string line : c.lines) {
      for (size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, tmp.path());
      EXPECT_EQ(zarn::testing::count_of(r.err, line), 1) << line << "\n" << r.err;
    }
    for (const std::string& word : c.absent) EXPECT_EQ(r.err.find(word), std::string::npos) << word << "\n" << r.err;
  }
}

// The disc header however it cannot be used: a line with what sys/boot.bin is and the system's
// reason, and a dialog that says the same; only a header that is not there is "not found".
// The program runs as a user whom permissions bind (root ignores them).
TEST(RuntimeMain, ADiscHeaderThatCannotBeUsedIsSaidAsWhatItIs) {
  const std::string as_user = zarn::testing::bound_by_permissions() + "env";
  const std::string there = "The game's disc header cannot be read:\\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // puts what the case is at sys/boot.bin
    std::string problem;
    std::string dialog;  // the dialog's first line, its line feeds as the log line writes them
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "not a regular file (a FIFO)", there},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "not a regular file (a folder)", there},
      {"a link loop", [](const std::string& path) { std::filesystem::create_symlink("boot.bin", path); },
       "a link loop (Too many levels of symbolic links)", there},
      {"a link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
       "not a regular file (a device)", there},
      {"a file of mode 000",
       [](const std::string& path) {
         zarn::testing::write_file(path,
                                   zarn::testing::make_disc_header(zarn::testing::kFixtureGameId, true, 0x30, 0x40));
         chmod(path.c_str(), 0);
       },
       "not readable (Permission denied)", there},
      {"cut short", [](const std::string& path) { zarn::testing::write_file(path, std::vector<uint8_t>(100, 'Z')); },
       "100 bytes, shorter than the 1088 bytes of a disc header", "The game's disc header is incomplete:\\n"},
      {"not there", [](const std::string&) {}, "not found (No such file or directory)",
       "The game files are incomplete: the disc header was not found.\\n\\nThe game looked for:\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    chmod(tmp.path().c_str(), 0777);
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    const std::string path = disc + "/sys/boot.bin";
    std::filesystem::remove(path);
    c.make(path);
    const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100", "timeout 60 " + as_user);
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string line = "zarn: unreadable disc header: " + path + ": " + c.problem + "\n";
    EXPECT_EQ(zarn::testing::count_of(r.err, line), 1) << line << r.err;
    // The dialog names the header itself, never what a link in its place leads to.
    const std::string named = c.dialog + std::filesystem::canonical(disc).string() + "/sys/boot.bin\\n";
    EXPECT_EQ(zarn::testing::count_of(r.err, "text \"" + named), 1) << named << "\n" << r.err;
    if (c.dialog == there || c.problem.find("shorter") != std::string::npos) {
      EXPECT_NE(r.err.find("\\n" + c.problem + ".\\n\\n"), std::string::npos) << r.err;  // the dialog says why
      EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("DOL: entry"), std::string::npos) << r.out;
  }
}

// A file table, or a bi2.bin, that cannot be used does not end the start: the run goes on
// without it (no disc file is then found), after one line with what the file is and why. Only
// an absent bi2.bin, which is optional, goes unsaid.
TEST(RuntimeMain, ASystemFileTheStartGoesOnWithoutIsSaidWithWhy) {
  const std::string as_user = zarn::testing::bound_by_permissions() + "env";
  const std::string fst_after = ": the disc reader will not find any file\n";
  const std::string bi2_after = ": the game starts without it\n";
  struct Case {
    const char* name;
    const char* file;  // in sys/
    std::function<void(const std::string& path)> make;  // puts what the case is there
    std::string line;  // its line on stderr after "zarn: ", % for the file's path; "" for none
  };
  const auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  const auto locked = [](const std::string& path) {
    zarn::testing::write_file(path, std::vector<uint8_t>(0x30, 0));
    chmod(path.c_str(), 0);
  };
  const Case cases[] = {
      {"file table a FIFO", "fst.bin", fifo,
       "FST missing or inconsistent (%): not a regular file (a FIFO)" + fst_after},
      {"file table a folder", "fst.bin", [](const std::string& path) { std::filesystem::create_directory(path); },
       "FST missing or inconsistent (%): not a regular file (a folder)" + fst_after},
      {"file table a link loop", "fst.bin",
       [](const std::string& path) { std::filesystem::create_symlink("fst.bin", path); },
       "FST missing or inconsistent (%): a link loop (Too many levels of symbolic links)" + fst_after},
      {"file table a link to /dev/full", "fst.bin",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/full", path); },
       "FST missing or inconsistent (%): not a regular file (a device)" + fst_after},
      {"file table of mode 000", "fst.bin", locked,
       "FST missing or inconsistent (%): not readable (Permission denied)" + fst_after},
      {"file table empty", "fst.bin", [](const std::string& path) { zarn::testing::write_file(path, {}); },
       "FST missing or inconsistent (%): empty" + fst_after},
      {"file table not there", "fst.bin", [](const std::string&) {},
       "FST missing or inconsistent (%): not found (No such file or directory)" + fst_after},
      {"bi2.bin a FIFO", "bi2.bin", fifo, "% cannot be used: not a regular file (a FIFO)" + bi2_after},
      {"bi2.bin of mode 000", "bi2.bin", locked, "% cannot be used: not readable (Permission denied)" + bi2_after},
      {"bi2.bin not there", "bi2.bin", [](const std::string&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    chmod(tmp.path().c_str(), 0777);
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    const std::string path = disc + "/sys/" + c.file;
    std::filesystem::remove(path);
    c.make(path);
    const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100", "timeout 60 " + as_user);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("DOL: entry"), std::string::npos) << r.out;
    if (c.line.empty()) {
      EXPECT_EQ(r.err.find(path), std::string::npos) << r.err;
      continue;
    }
    std::string line = "zarn: " + c.line;
    line.replace(line.find('%'), 1, path);
    EXPECT_EQ(zarn::testing::count_of(r.err, line), 1) << line << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, path), 1) << r.err;  // and no other line about it
  }
}

// Without Dawn's library the platform layer cannot start: the player gets the fatal-error
// routine's message and exit code 1, not an abort with a crash report.
TEST(RuntimeMain, AMissingOrUnusableWebGpuLibraryIsAStartUpFailure) {
  TempFolder tmp;
  const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  // A named file that is no library is refused before the loader opens it (it would wait on a
  // FIFO for ever), with what it is and the setting that named it.
  const std::string fifo = tmp.path() + "/dawn.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A copy cut short would end the process by a bus error inside the loader; its headers tell
  // before the loader maps it.
  const std::string truncated = tmp.path() + "/libwebgpu_wrapper.so";
  {
    std::ifstream in(zarn::testing::required_env("ZARN_DAWN_LIBRARY"), std::ios::binary);
    std::vector<char> head(1 << 20);
    ASSERT_TRUE(in.read(head.data(), std::streamsize(head.size())));
    std::ofstream(truncated, std::ios::binary).write(head.data(), std::streamsize(head.size()));
  }
  // Named without a folder, the same copy is the one that the loader's search would map: it is
  // found as the loader finds it, and refused the same way.
  const std::string search_folder = tmp.path() + "/lib";
  std::filesystem::create_directories(search_folder);
  std::filesystem::copy_file(truncated, search_folder + "/libwebgpu_trunc.so");
  struct Case {
    std::string library;
    std::string reason;
    std::string vars = "";  // more variables of the run
  } cases[] = {{"/nonexistent/libwebgpu_wrapper.so",
                "WebGPU library not loaded: /nonexistent/libwebgpu_wrapper.so: not found (No such file or directory) "
                "(ZARN_DAWN_LIBRARY)"},
               {fifo, "WebGPU library not loaded: " + fifo + ": not a regular file (a FIFO) (ZARN_DAWN_LIBRARY)"},
               {"/dev/full", "WebGPU library not loaded: /dev/full: not a regular file (a device) (ZARN_DAWN_LIBRARY)"},
               {tmp.path(), "WebGPU library not loaded: " + tmp.path() + ": not a regular file (a folder) (ZARN_DAWN_LIBRARY)"},
               {truncated, "WebGPU library not loaded: " + truncated + ": truncated: 1048576 bytes, its segments need "},
               {"libwebgpu_trunc.so",
                "WebGPU library not loaded: libwebgpu_trunc.so, found at " + search_folder +
                    "/libwebgpu_trunc.so: truncated: 1048576 bytes, its segments need ",
                "LD_LIBRARY_PATH=" + tmp.path() + "/none:" + search_folder},
               {"libc.so.6", "WebGPU library libc.so.6 lacks function wgpuCreateInstance"}};
  const std::string reports = tmp.path() + "/reports";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const Outcome r = run_fixture(tmp.path(), "--disc '" + disc + "' --max-blocks 100",
                                  "timeout 60 env ZARN_CRASH_DIR=" + reports + " ZARN_DAWN_LIBRARY=" + c.library + " " +
                                      c.vars);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("zarn: fatal error: Tamblin! cannot start: The graphics library (Dawn's WebGPU) "
                                     "could not be loaded: ") + c.reason),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Run scripts/setup.sh again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("fatal error: dialog not shown (ZARN_FATAL_DIALOG log, player launch); exit code 1"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Corvane window opened"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("crash report"), std::string::npos) << r.err;
    EXPECT_TRUE(zarn::testing::report_files(reports, "crash-").empty());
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
  std::string warning = "zarn: cannot write the trace file " + unwritable +
                        " (ZARN_TRACE_FILE): cannot be created (No such file or directory): log kept on stderr\n";
  EXPECT_EQ(zarn::testing::count_of(r.err, warning), 1) << r.err;
  EXPECT_NE(r.err.find("[platform] disc root:"), std::string::npos) << r.err;
}

TEST(RuntimeMain, AutomatedLaunchAndUnknownDialogMode) {
  TempFolder tmp;
  Outcome r = run_fixture(tmp.path(), "--disc '" + tmp.path() + "/none'", "ZARN_RTC=5");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("automatic mode would not show it"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(ZARN_FATAL_DIALOG log, automated launch)"), std::string::npos) << r.err;
  r = run_fixture(tmp.path(), "--disc '" + tmp.path() + "/none'", "ZARN_FATAL_DIALOG=bogus ZARN_RTC=5");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zarn: ZARN_FATAL_DIALOG=bogus ignored (auto, log, off or show)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dialog not shown (ZARN_FATAL_DIALOG auto, automated launch)"), std::string::npos) << r.err;

  // A dialog that cannot be shown (no display at all) is logged as such; the message stays on
  // stderr.
  r = run_fixture(tmp.path(), "--disc '" + tmp.path() + "/none'", "ZARN_FATAL_DIALOG=show DISPLAY= WAYLAND_DISPLAY=");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("zarn: fatal error: Tamblin! cannot start: The game files are missing or damaged."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fatal error: dialog could not be shown ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(ZARN_FATAL_DIALOG show, player launch); exit code 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zarn: the error dialog could not be shown: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dialog shown"), std::string::npos) << r.err;
}

// A game built without the console's SDK has no OS the natives can find: its start-up ends with
// exit code 2 and the native OS's two lines, which the fatal-error dialog shows too, by the
// rules of every start-up failure (a player's launch shows it, an automated one does not), with
// that exit code. No display here: a dialog to be shown is tried and cannot be.
TEST(RuntimeMain, AGameWithoutTheSdkEndsWithItsLinesInTheDialogAndExitCode2) {
  const std::string program = zarn::testing::required_env("TAMBLIN_FIXTURE_NATIVES");
  const std::string os_lines =
      "zarn native OS: FATAL ERROR: SDK OS not recognized (scheduler variables not found);\n"
      "this game cannot run without the native OS. See notes/hle.md (recognition by signature).\n";
  const std::string summary = "HLE: 0 catalog functions recognized once, ";
  // The dialog begins with one plain sentence, then the native OS's lines.
  const std::string plain = "This program was not built with the console SDK that this port replaces (or with a "
                            "version of it that this build does not recognize), so it cannot run here.";
  const std::string text = "text \"" + plain + "\\n\\nSDK OS not recognized (scheduler variables not found);\\nthis "
                           "game cannot run without the native OS. See notes/hle.md (recognition by signature).\\n\\n" +
                           summary;
  const std::string tried = "fatal error: dialog could not be shown (";
  struct Case {
    const char* vars;
    std::vector<std::string> lines;  // each exactly once
  } cases[] = {
      {"ZARN_FATAL_DIALOG=log",
       {"zarn: fatal-error dialog (ZARN_FATAL_DIALOG=log, not shown; automatic mode would show it): title "
        "\"Tamblin! cannot start\", ",
        text, "fatal error: dialog not shown (ZARN_FATAL_DIALOG log, player launch); exit code 2\n"}},
      {"ZARN_FATAL_DIALOG=auto", {tried, "(ZARN_FATAL_DIALOG auto, player launch); exit code 2\n"}},
      {"ZARN_FATAL_DIALOG=show ZARN_RTC=5", {tried, "(ZARN_FATAL_DIALOG show, automated launch); exit code 2\n"}},
      {"ZARN_FATAL_DIALOG=auto ZARN_RTC=5",
       {"fatal error: dialog not shown (ZARN_FATAL_DIALOG auto, automated launch); exit code 2\n"}},
      {"ZARN_FATAL_DIALOG=off", {"fatal error: dialog not shown (ZARN_FATAL_DIALOG off, player launch); exit code 2\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vars);
    TempFolder tmp;
    const std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
    const Outcome r = zarn::testing::run_program(program, "--disc '" + disc + "' --max-blocks 100", tmp.path(),
                                                 std::string(c.vars) + " DISPLAY= WAYLAND_DISPLAY=");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, os_lines), 1) << r.err;
    EXPECT_EQ(zarn::testing::count_of(r.err, "zarn: fatal error: Tamblin! cannot start: " + plain +
                                                 " SDK OS not recognized (scheduler variables not found); this game "
                                                 "cannot run without the native OS. See notes/hle.md (recognition by "
                                                 "signature). " + summary),
              1)
        << r.err;
    for (const std::string& line : c.lines) EXPECT_EQ(zarn::testing::count_of(r.err, line), 1) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("exit code 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hardware connected"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Stop:"), std::string::npos) << r.out;
  }
}

TEST(RuntimeMain, SettingsThatCannotBeUsedAreSaidOnce) {
  TempFolder tmp;
  std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  const std::string args = "--disc '" + disc + "' --max-blocks 10";
  Outcome r = run_fixture(tmp.path(), args,
                          "ZARN_TIMING_LOG='" + tmp.path() + "/no/folder/timing.csv' ZARN_STOP_FRAME=last "
                          "ZARN_CAPTURE='1.5;soon'");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "warning: cannot write the timing log " + tmp.path() +
                                               "/no/folder/timing.csv (ZARN_TIMING_LOG): cannot be created (No such "
                                               "file or directory): no timing log\n"),
            1)
      << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "setting ZARN_STOP_FRAME: \"last\" is not a number: no stop frame"), 1) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "setting ZARN_CAPTURE: \"soon\" is not a number: that time is skipped"), 1) << r.err;
  EXPECT_EQ(zarn::testing::count_of(r.err, "is not a number"), 2) << r.err;

  r = run_fixture(tmp.path(), args, "ZARN_TIMING_LOG='" + tmp.path() + "/timing.csv'");
  EXPECT_EQ(r.code, 0) << r.err;
  // The header, then the first begin frame, which the null backend declines (no surface).
  const std::vector<std::string> lines = zarn::testing::lines_of(slurp(tmp.path() + "/timing.csv"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kind,host_us,emu_us,a,b,c,d,e");
  EXPECT_EQ(lines[1].rfind("B,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), ",0") << lines[1];
  EXPECT_EQ(r.err.find("timing log"), std::string::npos) << r.err;
}

// Both standard streams closed, as a desktop launcher may start the program: the output is
// captured until the console decision, then dropped with --no-console.
TEST(RuntimeMain, ClosedStreamsAreCapturedAndDroppedWithNoConsole) {
  TempFolder tmp;
  std::string disc = zarn::testing::write_disc_folder(tmp.path(), fixture_folder());
  const std::string log = tmp.path() + "/log.txt";
  const std::string line = "env " + zarn::testing::unset_caller_settings_words() + zarn::testing::sanitizer_settings() +
                           zarn::testing::headless_settings(tmp.path()) +
                           "ZARN_TRACE_FILE='" + log + "' '" + fixture_program() + "' --no-console --disc '" + disc +
                           "' --max-blocks 10 >&- 2>&-";
  EXPECT_EQ(WEXITSTATUS(std::system(line.c_str())), 0);
  const std::string text = slurp(log);
  unsigned dropped = 0;
  const size_t at = text.find("[platform] console: none; ");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_EQ(std::sscanf(text.c_str() + at, "[platform] console: none; %u bytes of earlier output dropped", &dropped), 1);
  // At least the banner and the DOL line had been written by the time the connect decided.
  EXPECT_GT(dropped, 100u);
}

// The same from a terminal: what was captured before the decision reaches the terminal at exit.
TEST(RuntimeMain, ClosedStreamsReachTheTerminalAtExit) {
  const std::string program = fixture_program();
  const zarn::testing::EnvironmentWithoutCallerSettings environment;
  for (const bool no_console : {false, true}) {
    SCOPED_TRACE(no_console ? "--no-console" : "no request");
    std::vector<const char*> argv = {"tamblin", "--help", nullptr};
    if (no_console) argv.insert(argv.begin() + 1, "--no-console");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
      execve(program.c_str(), const_cast<char* const*>(argv.data()), environment.envp());
      _exit(127);
    }
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text;
    for (char c : seen)
      if (c != '\r') text += c;  // the terminal turns each line feed into CR LF
    if (no_console) {
      EXPECT_EQ(text.find("Usage: tamblin"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(usage_for("tamblin")), std::string::npos) << text;
      EXPECT_NE(text.find("console: attached to the terminal; "), std::string::npos) << text;
    }
  }
}

}  // namespace
