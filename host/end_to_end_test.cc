// The test title end to end, run as the README's run command runs it (scripts/run-title.sh:
// ostrum extracts the build's disc image, tamblin runs the folder headless on the cycle clock),
// in a clean environment and a temporary output folder. Two runs in one folder print the
// expected text, the second one loading the first one's save; damaged input (a truncated
// image, a DOL that is not the translated one, corrupt .gci files beside the save) stops with
// its message and exit code or is skipped, and the good save stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::Outcome;
using zarn::testing::slurp;

using zarn::testing::bytes_of;
using zarn::testing::env;
using zarn::testing::quote;
using zarn::testing::lines_of;
using zarn::testing::title_output;

Outcome run(const std::string& vars, const std::string& command, const fs::path& scratch) {
  return zarn::testing::run_clean(vars, command, scratch.string());
}

// The run command on the build's title; `folder` is the output folder (ZARN_RUN_OUT). A title
// that hangs ends at the block limit and fails on its output instead of the test's timeout.
Outcome run_title(const fs::path& folder, const std::string& args = "") {
  std::string script = env("ZARN_SOURCE_DIR") + "/scripts/run-title.sh";
  return run("ZARN_RUN_OUT=" + quote(folder.string()),
             "bash " + quote(script) + " " + quote(env("ZARN_BINARY_DIR")) + " --max-blocks 200000000 " + args,
             folder.parent_path());
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The expected text of run 1 or 2: the lines of expected_output.txt with "@kernels" and
// "@paired" replaced by the build's files and the other run's lines left out.
std::string expected_output(int run_number) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(slurp(env("TITLE_EXPECTED")))) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "@kernels" || line == "@paired") {
      std::string file = env(line == "@kernels" ? "TITLE_KERNELS" : "TITLE_PAIRED");
      std::vector<std::string> included = lines_of(slurp(file));
      EXPECT_FALSE(included.empty()) << file;
      out.insert(out.end(), included.begin(), included.end());
    } else if (line.rfind("run ", 0) == 0 && line.size() > 7 && line.compare(5, 2, "| ") == 0) {
      if (line[4] - '0' == run_number) out.push_back(line.substr(7));
    } else {
      out.push_back(line);
    }
  }
  return join(out);
}

// The number after `key` in the line of the final report that begins with `line_start`; -1
// when there is no such line.
long long report_number(const std::string& out, const std::string& line_start, const std::string& key) {
  const size_t line = out.find("\n" + line_start);
  if (line == std::string::npos) return -1;
  const size_t at = out.find(key, line), end = out.find('\n', line + 1);
  if (at == std::string::npos || at > end) return -1;
  return std::atoll(out.c_str() + at + key.size());
}

fs::path saves(const fs::path& folder) { return folder / "user" / "saves"; }
constexpr const char* kSaveName = zarn::testing::kTitleSave;

// The title's save: a 64-byte directory entry of game ZTTE, maker 01, file ztte_save, then one
// 8192-byte block that begins with "ZTTS" and the number of the run that wrote it.
void expect_save_of_run(const fs::path& file, uint32_t run_number) {
  std::vector<uint8_t> gci = bytes_of(file);
  ASSERT_EQ(gci.size(), 64u + 8192u) << file;
  EXPECT_EQ(std::string(gci.begin(), gci.begin() + 6), "ZTTE01");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&gci[8])), "ztte_save");
  EXPECT_EQ(zarn::portable::load_be16(&gci[56]), 1) << "block count";
  EXPECT_EQ(std::string(gci.begin() + 64, gci.begin() + 68), "ZTTS");
  EXPECT_EQ(zarn::testing::be32(gci, 68), run_number);
  for (size_t i = 8; i < 8192; ++i) {
    if (gci[64 + i] != uint8_t(i * 7 + 1)) {
      ADD_FAILURE() << "save data differs at " << i;
      break;
    }
  }
}

class TitleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("ZARN_SOURCE_DIR").empty() || env("ZARN_BINARY_DIR").empty() || env("TITLE_EXPECTED").empty())
      GTEST_FAIL() << "run the test through ctest (its environment names the build)";
  }
  zarn::testing::TempFolder tmp_;
  fs::path out_ = fs::path(tmp_.path()) / "title";
};

TEST_F(TitleEndToEnd, TwoRunsPrintTheExpectedTextAndTheSecondLoadsTheSave) {
  Outcome first = run_title(out_);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  std::vector<std::string> head = lines_of(first.out);
  ASSERT_GE(head.size(), 2u) << first.out;
  EXPECT_EQ(head[0].rfind("Tamblin! (ZTTE01): ", 0), 0u) << head[0];
  EXPECT_EQ(head[1].rfind("DOL: entry 80003100, loaded from 80003100 to ", 0), 0u) << head[1];
  EXPECT_EQ(title_output(first.out), expected_output(1)) << first.err;
  EXPECT_TRUE(fs::exists(out_ / "manifest.json"));
  EXPECT_TRUE(fs::exists(out_ / "tamblin.log"));
  // The run command records the sound into the output folder and says where.
  EXPECT_NE(first.err.find("run-title.sh: sound: " + (out_ / "audio.wav").string() + "\n"), std::string::npos)
      << first.err;
  EXPECT_EQ(slurp(out_ / "audio.wav").substr(0, 4), "RIFF");
  expect_save_of_run(saves(out_) / kSaveName, 1);

  // Callbacks that natives run (the cancel of a finished read, the audio callbacks) hold the
  // scheduler until the native returns, which then reschedules.
  EXPECT_GT(report_number(first.out, "native interrupts: ", "deferred reschedules "), 0) << first.out;

  Outcome second = run_title(out_);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(title_output(second.out), expected_output(2)) << second.err;
  expect_save_of_run(saves(out_) / kSaveName, 2);
  // The title's save and its game's, each rewritten in place.
  size_t gci_files = 0;
  for (const auto& entry : fs::directory_iterator(saves(out_))) gci_files += entry.path().extension() == ".gci";
  EXPECT_EQ(gci_files, 2u);

  // The cycle clock makes the run repeatable: a fresh folder prints exactly the first run again.
  Outcome again = run_title(fs::path(tmp_.path()) / "again");
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, first.out);
}

// Without --clock the pacing is "cycles paced on real time": the busy-wait recogniser answers
// the title's flag polling with time, and the title prints the same text.
TEST_F(TitleEndToEnd, PacedRunAnswersTheBusyWaitWithTime) {
  ASSERT_EQ(run_title(out_).code, 0);
  Outcome paced = run("ZARN_USER_DIR=" + quote((fs::path(tmp_.path()) / "paced-user").string()),
                      quote(env("TAMBLIN")) + " --disc " + quote((out_ / "disc").string()) + " --max-blocks 200000000",
                      tmp_.path());
  ASSERT_EQ(paced.code, 0) << paced.out << paced.err;
  EXPECT_EQ(title_output(paced.out), expected_output(1)) << paced.err;
  EXPECT_NE(paced.err.find("game busy waits: host wait active"), std::string::npos) << paced.err;
  EXPECT_GT(report_number(paced.out, "game busy waits: ", "host wait active, "), 0) << paced.out;
}

TEST_F(TitleEndToEnd, CorruptSaveFilesAreSkippedAndTheGoodSaveIsKept) {
  Outcome first = run_title(out_);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  // Beside the good save: a file too small for a GCI file, one whose header says one block
  // but whose size holds two, and one that is all 0xFF (an unused directory entry).
  struct Bad {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> two_blocks = bytes_of(saves(out_) / kSaveName);
  two_blocks.resize(64 + 2 * 8192, 0x5A);
  std::vector<Bad> bad = {
      {"01-ZTTE-short.gci", std::vector<uint8_t>(100, 0x11), "01-ZTTE-short.gci ignored (size 100 invalid for a GCI file)"},
      {"00-ZTTE-ztte_save.gci", two_blocks,
       "00-ZTTE-ztte_save.gci ignored (invalid GCI header or size different from 1 blocks)"},
      {"01-ZTTE-unused.gci", std::vector<uint8_t>(64 + 8192, 0xFF),
       "01-ZTTE-unused.gci ignored (invalid GCI header or size different from 65535 blocks)"},
  };
  for (const Bad& b : bad) zarn::testing::write_file((saves(out_) / b.name).string(), b.bytes);

  Outcome second = run_title(out_);
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(title_output(second.out), expected_output(2));
  std::string log = slurp(out_ / "tamblin.log");
  for (const Bad& b : bad) {
    EXPECT_NE(log.find(std::string("card: ") + b.message), std::string::npos) << b.message << "\n" << log;
    EXPECT_EQ(bytes_of(saves(out_) / b.name), b.bytes) << b.name << " was changed";
  }
  expect_save_of_run(saves(out_) / kSaveName, 2);
}

TEST_F(TitleEndToEnd, DolThatIsNotTheTranslatedOneStopsTheStart) {
  ASSERT_EQ(run_title(out_).code, 0);
  std::vector<uint8_t> dol = bytes_of(out_ / "disc" / "sys" / "main.dol");
  ASSERT_GT(dol.size(), 0x200u);
  dol[0x180] ^= 0x01;
  fs::path other = fs::path(tmp_.path()) / "other.dol";
  zarn::testing::write_file(other.string(), dol);

  Outcome r = run_title(out_, "--dol " + quote(other.string()));
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("ZTTE01 test title"), std::string::npos) << "the title must not run";
  std::string log = slurp(out_ / "tamblin.log");
  EXPECT_NE(log.find(") is not the one that was recompiled ("), std::string::npos) << log;
  EXPECT_NE(log.find("The game files do not match this executable (built for ZTTE01)."), std::string::npos) << log;
  EXPECT_NE(r.err.find("tamblin exited with code 1"), std::string::npos) << r.err;
}

// An image whose REL differs from the one that was recompiled by one byte of code: the title
// links it, OSLink refuses it, and the run stops as requested with the reason naming the wrong
// module file and the error exit code.
TEST_F(TitleEndToEnd, ChangedModuleFileStopsTheRunWithItsReason) {
  ASSERT_EQ(run_title(out_).code, 0);
  const std::vector<uint8_t> rel = bytes_of(out_ / "disc" / "files" / "rel" / "relmod.rel");
  std::vector<uint8_t> image = bytes_of(env("TITLE_ISO"));
  ASSERT_GT(rel.size(), 0x100u);
  auto at = std::search(image.begin(), image.end(), rel.begin(), rel.end());
  ASSERT_NE(at, image.end()) << "relmod.rel is not in the image";
  at[0x90] ^= 1;
  const fs::path changed = fs::path(tmp_.path()) / "changed.iso", folder = fs::path(tmp_.path()) / "changed";
  zarn::testing::write_file(changed.string(), image);
  Outcome r = run("", quote(env("OSTRUM")) + " " + quote(changed.string()) + " " + quote((folder / "disc").string()) +
                          " --manifest " + quote((folder / "manifest.json").string()),
                  tmp_.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = run("ZARN_USER_DIR=" + quote((folder / "user").string()),
          quote(env("TAMBLIN")) + " --disc " + quote((folder / "disc").string()) + " --clock cycles --max-blocks 200000000",
          tmp_.path());
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStop: stop requested (wrong module file: not the one that was recompiled)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("zarn hle: OSLink: module 1 (relmod) loaded at "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("relmod: prolog"), std::string::npos) << r.out;
}

TEST_F(TitleEndToEnd, TruncatedImageIsRefusedByTheExtractorAndByTheProgram) {
  fs::path iso = env("TITLE_ISO");
  std::vector<uint8_t> image = bytes_of(iso);
  ASSERT_GT(image.size(), 0x2000u) << iso;
  fs::path cut = fs::path(tmp_.path()) / "cut.iso";

  // Cut inside the file data: the extractor finds files outside the image and writes nothing.
  zarn::testing::write_file(cut.string(), std::vector<uint8_t>(image.begin(), image.begin() + image.size() * 2 / 3));
  fs::path disc = fs::path(tmp_.path()) / "cut" / "disc", manifest = fs::path(tmp_.path()) / "cut" / "manifest.json";
  std::string extract = quote(env("OSTRUM")) + " " + quote(cut.string()) + " " + quote(disc.string()) + " --manifest " +
                        quote(manifest.string());
  Outcome r = run("", extract, tmp_.path());
  EXPECT_EQ(r.code, 6) << r.out << r.err;
  EXPECT_NE(r.out.find("\nERROR 6 "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("ostrum: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(disc / "sys" / "main.dol"));

  // A whole image extracts; cut afterwards below its header, tamblin refuses to start.
  zarn::testing::write_file(cut.string(), image);
  r = run("", extract, tmp_.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  fs::resize_file(cut, 0x100);
  r = run("ZARN_USER_DIR=" + quote(tmp_.path() + "/user"),
          quote(env("TAMBLIN")) + " --disc " + quote(disc.string()) + " --clock cycles", tmp_.path());
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("zarn: disc image too small (\"" + cut.string() + "\", 256 bytes)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The disc image is damaged or incomplete:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("ZTTE01 test title"), std::string::npos);
}

}  // namespace
