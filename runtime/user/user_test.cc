/*
 * Tests the user folder, the writability probe, the strict text conversions and the file and
 * environment helpers against real temporary folders. The folder is cached for the whole process,
 * so a test that needs a second answer resets the state first, then sets the environment and
 * identity, and only then asks. Environment changes go through scoped guards, and read-only media
 * are simulated by replacing the probe's open.
 */
#include "runtime/user/user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "portable/testing/temp_dir.h"
#include "runtime/log/log_capture.h"
#include "runtime/user/testing/user_state.h"

namespace fs = std::filesystem;

namespace {

using zarn::testing::EnvGuard;
using zarn::testing::TempDir;

// Resets on both sides of a test, because the cached folder and the identity outlive it. Clearing
// the identity matters as well: the defaults zarn_user_dir falls back to are stored there and
// would look like a given name to the next test.
class UserDir : public testing::Test {
 protected:
  void SetUp() override { zarn_user_reset_for_test(); }
  void TearDown() override {
    zarn_user_reset_for_test();
    zarn_set_user_identity(nullptr, nullptr);
  }
  TempDir tmp_;
};

TEST_F(UserDir, OverrideIsAbsoluteWithOneTrailingSeparator) {
  std::string abs = tmp_.path() + "/a/b";
  fs::path cwd = fs::current_path();
  // The working directory belongs to the process, so it is put back at the end. The checks in
  // between are non-fatal EXPECTs, which let the test reach that line after a mismatch.
  fs::current_path(tmp_.path());
  struct Case {
    std::string value, expected;
  } cases[] = {
      {abs, abs + "/"},
      {abs + "/", abs + "/"},
      {"rel/dir", tmp_.path() + "/rel/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Without this the second and third cases would get the first one's cached answer.
    zarn_user_reset_for_test();
    EnvGuard env("ZARN_USER_DIR", c.value.c_str());
    EXPECT_EQ(zarn_user_dir(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
  fs::current_path(cwd);
}

TEST_F(UserDir, XdgDataHomeThenHomeAndDefaultIdentity) {
  EnvGuard user("ZARN_USER_DIR", "");  // empty counts as unset
  {
    EnvGuard xdg("XDG_DATA_HOME", (tmp_.path() + "/xdg").c_str());
    zarn_set_user_identity("Tamblin PC", "Tamblin");
    EXPECT_EQ(zarn_user_dir(), tmp_.path() + "/xdg/Tamblin PC/Tamblin/");
    EXPECT_TRUE(fs::is_directory(zarn_user_dir()));
    // Computed once: a later identity does not move it.
    zarn_set_user_identity("Other", "Other");
    EXPECT_EQ(zarn_user_dir(), tmp_.path() + "/xdg/Tamblin PC/Tamblin/");
  }
  // Drops the cached XDG path; otherwise the HOME expectations below would see it again.
  zarn_user_reset_for_test();
  zarn_set_user_identity(nullptr, nullptr);
  EnvGuard xdg("XDG_DATA_HOME", nullptr);
  EnvGuard home("HOME", tmp_.path().c_str());
  EXPECT_EQ(zarn_user_dir(), tmp_.path() + "/.local/share/velder/zarn/");
  // The fallback names are written into the identity, not just used for the path.
  EXPECT_EQ(zarn_user_identity_folder(), "zarn");
}

TEST_F(UserDir, FoldersThatAreNotUtf8AreKept) {
  // The byte FF occurs nowhere in valid UTF-8. The hex escape ends at 's', which is not a hex
  // digit.
  const std::string value = tmp_.path() + "/u\xFFser";
  EnvGuard env("ZARN_USER_DIR", value.c_str());
  EXPECT_EQ(zarn_user_dir(), value + "/");
  EXPECT_TRUE(fs::is_directory(value));
  // The first half went through the override; this reset lets the second half build the path from
  // XDG_DATA_HOME.
  zarn_user_reset_for_test();
  EnvGuard user("ZARN_USER_DIR", nullptr);
  EnvGuard xdg("XDG_DATA_HOME", (tmp_.path() + "/x\xFF").c_str());
  zarn_set_user_identity("Tamblin PC", "Tamblin");
  EXPECT_EQ(zarn_user_dir(), tmp_.path() + "/x\xFF/Tamblin PC/Tamblin/");
}

// An XDG folder the system cannot take, or in which no folder can be made, leaves no user
// folder, with the warning that says why.
TEST_F(UserDir, AnXdgFolderThatCannotHoldTheUserFolderIsNamedWithWhy) {
  // A regular file used as a parent folder makes the creation fail with ENOTDIR, even for root.
  const std::string file = tmp_.path() + "/file";
  std::ofstream(file) << "x";
  const struct {
    std::string xdg, line;
  } cases[] = {
      {"/" + std::string(300, 'x'),
       "WARNING: user folder unavailable (\"/" + std::string(300, 'x') +
           "/Tamblin PC/Tamblin/\" is too long: it holds a name of 300 bytes, where this system takes names of at "
           "most 255 bytes): default settings"},
      {file, "WARNING: user folder unavailable (cannot create " + file +
                 "/Tamblin PC/Tamblin/: Not a directory): default settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg);
    zarn_user_reset_for_test();
    EnvGuard user("ZARN_USER_DIR", nullptr);
    EnvGuard xdg("XDG_DATA_HOME", c.xdg.c_str());
    zarn_set_user_identity("Tamblin PC", "Tamblin");
    zarn::testing::LogCapture log;
    EXPECT_EQ(zarn_user_dir(), "");
    // Exactly one line: the length case returns before any creation is tried, so it does not add a
    // second warning.
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    // Rebuilds the warning around the stored problem, which shows that both carry the same text.
    EXPECT_EQ("WARNING: user folder unavailable (" + zarn_user_dir_problem() + "): default settings", c.line);
  }
}

TEST_F(UserDir, NoUsableHomeLeavesTheFolderEmpty) {
  EnvGuard user("ZARN_USER_DIR", nullptr);
  // The relative value is ignored and HOME gives nothing, so no root is left.
  EnvGuard xdg("XDG_DATA_HOME", "relative/not/allowed");
  EnvGuard home("HOME", nullptr);
  zarn_set_user_identity("Tamblin PC", "Tamblin");
  EXPECT_EQ(zarn_user_dir(), "");
}

// Sets errno as a real open would, since zarn_dir_writable reads it right after a negative result.
int refuse_probe(const char*) {
  errno = EROFS;
  return -1;
}

TEST_F(UserDir, WritableProbeLeavesNothingAndReportsReadOnlyMedia) {
  // Neither level exists yet, so the first call also has to create the parent.
  std::string dir = tmp_.path() + "/new/sub";
  EXPECT_TRUE(zarn_dir_writable(dir.c_str()));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(zarn_dir_writable(""));
  EXPECT_FALSE(zarn_dir_writable(nullptr));
  // A file where the folder should be.
  std::ofstream(tmp_.path() + "/file") << "x";
  EXPECT_FALSE(zarn_dir_writable((tmp_.path() + "/file").c_str()));
  // A read-only medium (root ignores permission bits, so the refusal is injected).
  zarn_user_set_probe_open_for_test(refuse_probe);
  EXPECT_FALSE(zarn_dir_writable(dir.c_str()));
  // The fixture's reset does not touch the probe replacement, so it must be undone here or later
  // tests would inherit the refusal.
  zarn_user_set_probe_open_for_test(nullptr);
  EXPECT_TRUE(fs::is_empty(dir));
  // Root may write whatever the permission bits say, so this part would fail for it.
  if (geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(zarn_dir_writable(dir.c_str()));
    fs::permissions(dir, fs::perms::owner_all);
  }
}

TEST(Utf8, ConversionsAreStrict) {
  // One character of each UTF-8 length, from one byte to four; the last must become a surrogate
  // pair.
  EXPECT_EQ(zarn_utf8_to_wide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            std::u16string(u"a\u00E9\u20AC\U0001F600"));
  // In order: a cut sequence, an overlong NUL, an encoded surrogate (U+D800), a value past the end
  // (U+110000), a byte UTF-8 never uses, and a stray continuation byte.
  for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(zarn_utf8_to_wide(bad).has_value()) << testing::PrintToString(bad);
  }
  EXPECT_FALSE(zarn_utf8_to_wide(nullptr).has_value());
  EXPECT_EQ(zarn_wide_to_utf8(u"x\U0001F600"), std::string("x\xF0\x9F\x98\x80"));
  EXPECT_FALSE(zarn_wide_to_utf8(std::u16string(1, char16_t(0xD800))).has_value());
}

// A path is bytes on this system: one that is not UTF-8 names its file like any other.
TEST(Files, PathsThatAreNotUtf8AreUsedAsTheyStand) {
  TempDir tmp;
  const std::string folder = tmp.path() + "/f\xFF\xC0";
  const std::string bad = folder + "/bad\xFF";
  // Also creates the folder that the following lines write into.
  EXPECT_TRUE(zarn_dir_writable(folder.c_str()));
  std::ofstream(bad) << "x";
  EXPECT_TRUE(zarn_file_exists(bad.c_str()));
  FILE* file = zarn_fopen_utf8(bad.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  EXPECT_EQ(zarn_read_file(bad.c_str()), (std::vector<uint8_t>{'x'}));
  const int fd = zarn_open_regular_file(bad.c_str());
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(zarn_file_exists((folder + "/missing\xFF").c_str()));

  std::string empty = tmp.path() + "/empty";
  std::ofstream(empty).close();
  auto bytes = zarn_read_file(empty.c_str());
  // An empty file must differ from a failure: the optional has a value, and the vector in it is
  // empty.
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  // The explicit length keeps the zero byte; without it the string would end after "ab".
  std::ofstream(tmp.path() + "/data", std::ios::binary) << std::string("ab\0c", 4);
  EXPECT_EQ(zarn_read_file((tmp.path() + "/data").c_str()), (std::vector<uint8_t>{'a', 'b', 0, 'c'}));
  EXPECT_TRUE(zarn_file_exists((tmp.path() + "/data").c_str()));
  EXPECT_FALSE(zarn_file_exists(tmp.path().c_str()));
  EXPECT_FALSE(zarn_file_exists((tmp.path() + "/missing").c_str()));
  EXPECT_FALSE(zarn_read_file(tmp.path().c_str()).has_value());
}

// Game files and manifests are read whole: a FIFO (which would block the open until a writer
// comes), a device or a folder is refused at once.
TEST(Files, OnlyRegularFilesAreOpenedForReading) {
  TempDir tmp;
  const std::string fifo = tmp.path() + "/boot.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(tmp.path() + "/file") << "x";
  // /dev/zero has no end, so reading it whole would never finish, and the FIFO has no writer, so a
  // plain blocking open would hang the test.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), tmp.path()}) {
    EXPECT_LT(zarn_open_regular_file(path.c_str()), 0) << path;
    EXPECT_FALSE(zarn_read_file(path.c_str()).has_value()) << path;
  }
  const int fd = zarn_open_regular_file((tmp.path() + "/file").c_str());
  ASSERT_GE(fd, 0);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1);  // blocking reads again
  ::close(fd);
}

TEST(Env, LongAndInvalidValuesCountAsUnset) {
  char out[8192];
  {
    EnvGuard g("ZARN_TEST_VALUE", std::string(4095, 'a').c_str());
    EXPECT_TRUE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, sizeof out));
    EXPECT_EQ(std::strlen(out), 4095u);
    // The same valid value is refused for the small buffer, and the text left by the previous read
    // must be gone.
    EXPECT_FALSE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, 100));
    EXPECT_STREQ(out, "");
  }
  {
    EnvGuard g("ZARN_TEST_VALUE", std::string(4096, 'a').c_str());
    // The value and its terminator take 4097 bytes and would fit in `out`, so it is the unit limit
    // that refuses it.
    EXPECT_FALSE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, sizeof out));
  }
  {
    // 2048 four-byte characters are 4096 UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 2048; ++i) emoji += "\xF0\x9F\x98\x80";
    EnvGuard g("ZARN_TEST_VALUE", emoji.c_str());
    EXPECT_FALSE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, sizeof out));
  }
  {
    EnvGuard g("ZARN_TEST_VALUE", "\xFF");
    EXPECT_FALSE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, sizeof out));
  }
  EnvGuard g("ZARN_TEST_VALUE", "");
  EXPECT_FALSE(zarn_getenv_utf8("ZARN_TEST_VALUE", out, sizeof out));
}

TEST(Files, ExecutableFolder) {
  char dir[4096];
  ASSERT_TRUE(zarn_boot_exe_dir(dir, sizeof dir));
  // Relies on the test binary being named user_test.
  EXPECT_TRUE(fs::exists(std::string(dir) + "/user_test"));
  // Two bytes hold one character and the terminator, too little for the folder's path.
  EXPECT_FALSE(zarn_boot_exe_dir(dir, 2));
}

}  // namespace
