// Loading controls.ini from a temporary folder: created when absent, read afterwards, and the
// defaults with a reason whenever it cannot be used.
#include "platform/input/controls_load.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/input/controls_text.h"
#include "portable/files.h"
#include "portable/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string slurp(const fs::path& path) {
  auto bytes = zarn::sys::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(ControlsLoad, AbsentFileIsCreatedWithTheDefaultsThenRead) {
  TempDir dir;
  const std::string folder = dir / "new/user folder";  // parents absent: they are created
  const ControlsLoadResult created = zarn_input_controls_ini_path(folder);
  EXPECT_EQ(created.status, kControlsCreated);
  EXPECT_EQ(created.detail, "");
  EXPECT_EQ(created.file_name, "controls.ini");
  EXPECT_TRUE(created.problems.empty());
  EXPECT_EQ(zarn_input_keyboard_bindings(created.config), zarn_input_default_keyboard());
  EXPECT_EQ(slurp(fs::path(folder) / "controls.ini"), zarn_input_default_ini_text());
  EXPECT_FALSE(fs::exists(fs::path(folder) / "controls.ini.tmp"));

  const ControlsLoadResult read = zarn_input_controls_ini_path(folder);
  EXPECT_EQ(read.status, kControlsRead);
  EXPECT_EQ(read.config, created.config);
  EXPECT_TRUE(read.problems.empty());
}

TEST(ControlsLoad, WhatIsReadAndWhatIsRefused) {
  TempDir dir;
  const fs::path path = dir / "controls.ini";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    int32_t status;
    std::string detail;
  } cases[] = {
      {"an empty file", [&] { write(path, ""); }, kControlsRead, ""},
      // The limit in bytes as the player reads it: 1 MiB is 1048576.
      {"a folder", [&] { fs::create_directory(path); }, kControlsNotRead, "not a file: default values"},
      {"exactly 1 MiB", [&] { write(path, "[keyboard]\nA = C\n#" + std::string(1048576 - 18, 'x')); },
       kControlsRead, ""},
      {"one byte more", [&] { write(path, std::string(1048577, '#')); }, kControlsNotRead,
       "file too large (more than 1 MiB): default values"},
      {"a link loop", [&] { fs::create_symlink(path, path); }, kControlsNotRead,
       "cannot read (Too many levels of symbolic links): default values"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, kControlsNotRead, "not a file: default values"},
      {"a link to a FIFO", [&] {
         ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir / "fifo", path);
       }, kControlsNotRead, "not a file: default values"},
      {"the temporary name taken by a folder", [&] { fs::create_directories(dir / "controls.ini.tmp/inside"); },
       kControlsNotRead, "cannot write the default file (Is a directory): default values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::remove_all(dir / "controls.ini.tmp", ec);
    c.prepare();
    const ControlsLoadResult r = zarn_input_load_controls_ini(path.string());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.file_name, "controls.ini");
    if (c.status == kControlsNotRead) {
      EXPECT_EQ(r.config, zarn_input_empty_config());
      EXPECT_TRUE(r.problems.empty());
    }
  }
  // The 1 MiB file was parsed: its binding arrived.
  write(path, "[keyboard]\nA = C\n#" + std::string(1048576 - 18, 'x'));
  EXPECT_TRUE(zarn_input_load_controls_ini(path.string()).config.keyboard.input_set[kCmdA]);
}

TEST(ControlsLoad, ProblemsNeverChangeTheStatus) {
  TempDir dir;
  write(dir / "controls.ini", "[keyboard]\nA = SOUTH\nport = 9\n");
  const ControlsLoadResult r = zarn_input_controls_ini_path(dir.path());
  EXPECT_EQ(r.status, kControlsRead);
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_EQ(r.problems[0].line, 2);
  EXPECT_EQ(r.problems[1].line, 3);
}

TEST(ControlsLoad, ALinkIsKeptAndReadOrWrittenThrough) {
  TempDir dir;
  const fs::path path = dir / "controls.ini", elsewhere = dir / "elsewhere", victim = dir / "victim";
  write(victim, "keep me");
  // A link planted under the temporary name, and a dangling link under the file's own name:
  // the link stays and the default file is written where it leads; neither victim is touched.
  fs::create_symlink(victim, dir / "controls.ini.tmp");
  fs::create_symlink(elsewhere, path);
  const ControlsLoadResult r = zarn_input_load_controls_ini(path.string());
  EXPECT_EQ(r.status, kControlsCreated) << r.detail;
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(slurp(elsewhere), zarn_input_default_ini_text());
  EXPECT_TRUE(fs::is_symlink(dir / "controls.ini.tmp"));  // never written, never needed

  // A link to a file is the user's way of keeping it elsewhere: read through it.
  write(elsewhere, "[keyboard]\nA = C\n");
  const ControlsLoadResult through = zarn_input_load_controls_ini(path.string());
  EXPECT_EQ(through.status, kControlsRead) << through.detail;
  EXPECT_TRUE(through.config.keyboard.input_set[kCmdA]);
}

}  // namespace
