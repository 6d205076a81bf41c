/*
 * Runs the start-up checks on small generated disc folders and compares the text of the start-up
 * error that each bad folder ends in. The fixture swaps the fatal handler for one that throws, so
 * an end of the process becomes a string a test can read. Tables of cases build a good folder,
 * damage one thing in it, then run the header check and the image check in that order. Tests
 * without the fixture cover the pure helpers, the manifest reader and the choice of disc root. The
 * handler, the environment and the folder beside the executable are shared by the whole process,
 * so tests put them back.
 */
#include "runtime/boot/game_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "extractor/testing/test_image.h"
#include "portable/ascii_case.h"
#include "runtime/boot/disc_image.h"
#include "runtime/boot/test_disc.h"
#include "runtime/user/user.h"

namespace {

using zarn::testing::DiscFolder;
using zarn::testing::EnvGuard;
using zarn::testing::TempDir;
using zarn::testing::write_disc_folder;
using zarn::testing::write_text;

// A type of its own, so that fatal_of catches start-up errors only and any other exception still
// fails the test.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Leaving by an exception keeps the promise not to return. The "|" joins title and text, so one
// comparison covers both, as in "The game cannot start|The disc image was not found.".
[[noreturn]] void throw_fatal(const char* title, const char* text) {
  throw FatalError(std::string(title) + "|" + text);
}

// The handler is installed and the image variable cleared before a test's body runs; each test
// gets its own folder.
class BootChecks : public testing::Test {
 protected:
  void SetUp() override { zarn_boot_set_fatal_handler(throw_fatal); }
  // The handler is process-wide, and the test of the checks' own ending needs a process without a
  // host routine.
  void TearDown() override { zarn_boot_set_fatal_handler(nullptr); }
  // The fatal text of a check, or "" when it passed.
  template <typename F>
  std::string fatal_of(F&& check) {
    try {
      check();
    } catch (const FatalError& e) {
      return e.what();
    }
    // An empty result can only mean a pass, since a caught text holds at least the "|" that
    // throw_fatal puts in.
    return "";
  }
  // Runs the header and image checks of the start on `disc`: they pass when `expected` is
  // empty, else end with a fatal text that begins with it.
  void expect_start(const std::string& disc, const char* game_id, const std::string& expected) {
    // A fatal header check throws past the image check, so the text is that of the first failure.
    const std::string text = fatal_of([&] {
      zarn_boot_read_disc_header(disc.c_str(), game_id);
      zarn_boot_check_disc_image(disc.c_str(), game_id);
    });
    // A pass needs its own branch: an empty `expected` in the prefix test below would ask for a
    // failure with any text.
    if (expected.empty()) {
      EXPECT_EQ(text, "");
    } else {
      // A position of 0 means "begins with"; paths and advice that follow the prefix may vary. The
      // title relies on the default display name, "The game".
      EXPECT_EQ(text.find("The game cannot start|" + expected), 0u) << text;
      expect_advice_of_this_port(text);
    }
  }
  // A dialog's advice is one a player can follow here: there is no installer to run again, the
  // game files come from ostrum.
  static void expect_advice_of_this_port(const std::string& text) {
    // Folding the case lets one search catch "Install" and "reinstall" alike.
    EXPECT_EQ(zarn::sys::fold_ascii_case(text).find("install"), std::string::npos) << text;
    EXPECT_NE(text.find(" with ostrum"), std::string::npos) << text;
  }
  TempDir tmp_;
  // The variable takes precedence over the manifest, so a value left in the developer's shell
  // would hide the generated image.
  EnvGuard no_image_{"ZARN_DISC_IMAGE", nullptr};
};

// The digests are the well-known 64-bit FNV-1a results for no bytes, "a" and "foobar". With a
// length of 0 the result is the starting value, and a null pointer is allowed.
TEST(BootBasics, DigestAndGameId) {
  EXPECT_EQ(zarn_boot_fnv1a64(nullptr, 0), 0xCBF29CE484222325ull);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(zarn_boot_fnv1a64(a, 1), 0xAF63DC4C8601EC8Cull);
  const char* foobar = "foobar";
  EXPECT_EQ(zarn_boot_fnv1a64(reinterpret_cast<const uint8_t*>(foobar), 6), 0x85944171F73967E8ull);

  for (const char* good : {"QMVK52", "ZTST01", "000000"}) EXPECT_TRUE(zarn_boot_valid_game_id(good)) << good;
  // Each of these breaks one rule: empty, five characters, seven, lower case, a space, a hyphen.
  // What remains valid is exactly six capitals or digits.
  for (const char* bad : {"", "QMVK5", "QMVK521", "qmvk52", "QMV K2", "QMVK5-"}) {
    EXPECT_FALSE(zarn_boot_valid_game_id(bad)) << bad;
  }
  EXPECT_FALSE(zarn_boot_valid_game_id(nullptr));

  auto header = zarn::testing::make_disc_header("ZTST01", true, 0, 0);
  // Six ID characters and the closing NUL.
  char id[7];
  bool magic = false;
  zarn_boot_parse_disc_header(header.data(), header.size(), id, &magic);
  EXPECT_STREQ(id, "ZTST01");
  EXPECT_TRUE(magic);
  // `id` and `magic` still hold the good header's results, so this also proves that both outputs
  // are overwritten when the header is bad.
  header = zarn::testing::make_disc_header("zt\x01", false, 0, 0);
  zarn_boot_parse_disc_header(header.data(), header.size(), id, &magic);
  EXPECT_STREQ(id, "");
  EXPECT_FALSE(magic);

  // Either slash at the front counts, and so does a letter with a colon, even when no slash
  // follows ("c:x"). A digit before the colon does not make a drive.
  EXPECT_TRUE(zarn_path_is_absolute("/a"));
  EXPECT_TRUE(zarn_path_is_absolute("\\a"));
  EXPECT_TRUE(zarn_path_is_absolute("c:x"));
  EXPECT_FALSE(zarn_path_is_absolute("a/b"));
  EXPECT_FALSE(zarn_path_is_absolute("1:"));
  EXPECT_FALSE(zarn_path_is_absolute(""));
}

// A start that ends before a host set its routine says so in the fatal-error line of every
// start-up failure, its text on one line, and exits with 1.
TEST(BootBasics, TheChecksOwnEndWritesTheFatalErrorLine) {
  // The exit happens in a child process, so the test run goes on. The blank line in the text must
  // shrink to a single space, and the anchors leave no room for other output.
  EXPECT_EXIT(zarn_boot_fatal("The game files are missing.\n\nThe game looked for:\n%s", "/x"),
              ::testing::ExitedWithCode(1),
              "^zarn: fatal error: The game cannot start: The game files are missing. The game looked for: /x\n$");
}

TEST(BootBasics, DiscRootNextToTheExecutableComesFirst) {
  char root[4096];
  EXPECT_STREQ(zarn_boot_find_disc_root("/default/root", root, sizeof root), "build default");
  EXPECT_STREQ(root, "/default/root");
  // Without a default root the output is an empty string, not what the previous call left in the
  // buffer.
  EXPECT_STREQ(zarn_boot_find_disc_root(nullptr, root, sizeof root), "build default");
  EXPECT_STREQ(root, "");

  char exe[4096];
  ASSERT_TRUE(zarn_boot_exe_dir(exe, sizeof exe));
  std::string disc = std::string(exe) + "/disc";
  std::filesystem::remove_all(disc);  // a crashed earlier run may have left it
  // Three bytes are no valid DOL; the choice of root asks only whether sys/main.dol is there.
  zarn::testing::write_file(disc + "/sys/main.dol", {1, 2, 3});
  EXPECT_STREQ(zarn_boot_find_disc_root("/default/root", root, sizeof root), "next to the executable");
  EXPECT_EQ(std::string(root), disc);
  // A folder left here would win over the default root in later runs.
  std::filesystem::remove_all(disc);
}

TEST(Manifest, FieldReading) {
  // Larger than the longest path allowed, so the refusal of 1024 bytes below comes from the
  // 1023-byte limit and not from a full buffer.
  char out[2048];
  struct Case {
    std::string json;
    bool ok;
    std::string value;
  } cases[] = {
      {R"({"image": "game.iso"})", true, "game.iso"},
      {R"({"files": 2, "image" : "a\"b\\c\/d\te"})", true, "a\"b\\c/d\te"},
      {R"({"image": "\u00e9\ud83d\ude00"})", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"image": "\u00g0"})", false, ""},
      {R"({"image": "\ud83d"})", false, ""},
      {R"({"image": ""})", false, ""},
      {R"({"name": "x"})", false, ""},
      {R"({"image": "unterminated)", true, "unterminated"},
      {"{\"image\": \"" + std::string(1023, 'x') + "\"}", true, std::string(1023, 'x')},
      {"{\"image\": \"" + std::string(1024, 'x') + "\"}", false, ""},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because some cases are over a thousand long.
    SCOPED_TRACE(c.json.substr(0, 40));
    EXPECT_EQ(zarn::dvd::read_manifest_field(c.json.c_str(), out, sizeof out), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::string(out), c.value);
    }
  }
  // Each refusal says what is wrong with the value; a NUL never cuts a path short.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"name": "x"})", "names no image (it has no \"image\" field)"},
      {R"({"image" 3})", "names no image (its \"image\" field has no text)"},
      {R"({"image": ""})", "names no image (its \"image\" field is empty)"},
      {R"({"image": "\ud83d"})", "names no image (its \"image\" holds a malformed \\u escape)"},
      {R"({"image": "a\u0000b"})",
       "names an image path with a NUL character (\\u0000) in it, which no file name can hold"},
      {std::string("{\"image\": \"a\0b\"}", 16),
       "names an image path with a NUL character (\\u0000) in it, which no file name can hold"},
      {"{\"image\": \"" + std::string(1024, 'x') + "\"}",
       "names an image path of 1024 bytes, longer than the 1023 bytes a disc image path may have"},
  };
  // The string is passed whole here, not as c_str(), so the raw NUL in the 16-byte case reaches
  // the reader. That case gives its length explicitly because a plain literal would end at the
  // NUL.
  for (const auto& [json, problem] : refused) {
    SCOPED_TRACE(json.substr(0, 40));
    std::string why;
    EXPECT_FALSE(zarn::dvd::read_manifest_field(json, out, sizeof out, &why));
    EXPECT_EQ(why, problem);
    // A refusal empties the output, so a caller cannot pick up the value of an earlier read.
    EXPECT_STREQ(out, "");
  }
}

TEST_F(BootChecks, DiscImageLocation) {
  std::string disc = write_disc_folder(tmp_.path(), DiscFolder{});
  char path[4096];
  int source = -1;
  // "game.iso" in the manifest is relative to the manifest's own folder, one level above the disc
  // root.
  ASSERT_TRUE(zarn::dvd::locate_disc_image(disc.c_str(), path, sizeof path, &source));
  EXPECT_EQ(source, zarn::dvd::kImageFromManifest);
  // Compared in canonical form, since the same file may be spelled with links or dots in its path.
  EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(tmp_.path() + "/game.iso"));

  // An absolute path that moved: the file of that name next to the manifest is used.
  write_text(tmp_.path() + "/manifest.json", R"({"image": "/nowhere/old/game.iso"})");
  ASSERT_TRUE(zarn::dvd::locate_disc_image(disc.c_str(), path, sizeof path, &source));
  EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(tmp_.path() + "/game.iso"));

  write_text(tmp_.path() + "/manifest.json", R"({"other": 1})");
  // A manifest without an image is reported apart from a missing one, because the player's message
  // differs.
  EXPECT_FALSE(zarn::dvd::locate_disc_image(disc.c_str(), path, sizeof path, &source));
  EXPECT_EQ(source, zarn::dvd::kImageBadManifest);

  std::filesystem::remove(tmp_.path() + "/manifest.json");
  EXPECT_FALSE(zarn::dvd::locate_disc_image(disc.c_str(), path, sizeof path, &source));
  EXPECT_EQ(source, zarn::dvd::kImageNoManifest);
  // Even on failure the path is filled in, with the place that was searched, for use in the
  // message.
  EXPECT_NE(std::strstr(path, "manifest.json"), nullptr);

  // The manifest is gone by now, so success can come from the variable alone. The path is handed
  // back as it stands; locating an image does not need the file to exist.
  EnvGuard image("ZARN_DISC_IMAGE", "/some/image.iso");
  ASSERT_TRUE(zarn::dvd::locate_disc_image(disc.c_str(), path, sizeof path, &source));
  EXPECT_EQ(source, zarn::dvd::kImageFromVariable);
  EXPECT_STREQ(path, "/some/image.iso");
}

// A disc image that is not there is said in one stderr line, whatever was looked for: the
// image itself (named by ZARN_DISC_IMAGE), or a manifest that is missing or names no image.
TEST_F(BootChecks, AMissingDiscImageIsSaidInTheOneLine) {
  const std::string disc = write_disc_folder(tmp_.path(), DiscFolder{}), missing = tmp_.path() + "/missing.iso";
  // The cases share one folder and run in order: the first leaves the manifest alone, the second
  // overwrites it, the third deletes it.
  const struct {
    const char* what;
    std::function<void()> make;
    std::string looked_for;  // the start of what the parentheses hold
  } cases[] = {
      {"the image", [&] { setenv("ZARN_DISC_IMAGE", missing.c_str(), 1); }, "\"" + missing + "\")"},
      {"a manifest that names none", [&] { write_text(tmp_.path() + "/manifest.json", R"({"other": 1})"); },
       "the manifest "},
      {"no manifest", [&] { std::filesystem::remove(tmp_.path() + "/manifest.json"); }, "no manifest "},
  };
  const std::string start = "zarn: disc image not found (";
  const std::string end = "): set ZARN_DISC_IMAGE, or the \"image\" field of manifest.json next to the disc folder\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    testing::internal::CaptureStderr();
    // The fatal text is not looked at here, but the throw must be caught so that the capture of
    // stderr is ended below.
    fatal_of([&] { zarn_boot_check_disc_image(disc.c_str(), "ZTST01"); });
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t at = err.find(start);  // the log's lines may come first
    ASSERT_NE(at, std::string::npos) << err;
    // The length includes the newline: a line from 10 with its newline at 50 takes 41 characters.
    const std::string line = err.substr(at, err.find('\n', at) + 1 - at);
    // rfind with position 0 tries only the start of the line, so it is a "begins with" test.
    EXPECT_EQ(line.rfind(start + c.looked_for, 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(end)) << line;
    // The search starts one past the line found, so that its own "zarn: " is not counted.
    EXPECT_EQ(err.find("zarn: ", at + 1), std::string::npos) << err;  // and no second
    // Left set, the variable would override the manifest that the next cases change.
    unsetenv("ZARN_DISC_IMAGE");
  }
}

TEST_F(BootChecks, DolIdentity) {
  std::string disc = write_disc_folder(tmp_.path(), DiscFolder{});
  // These bytes differ from the main.dol in the folder: the check digests what it is handed, and
  // the path serves for messages.
  const uint8_t dol[] = {1, 2, 3};
  uint64_t digest = zarn_boot_fnv1a64(dol, 3);
  std::string dol_path = zarn_boot_dol_path(disc.c_str(), "");
  EXPECT_EQ(dol_path, disc + "/sys/main.dol");
  // A given option is returned unchanged, not joined to the disc root.
  EXPECT_EQ(zarn_boot_dol_path(disc.c_str(), "/x.dol"), "/x.dol");

  auto check = [&](uint64_t expected, const char* id) {
    return fatal_of([&] { zarn_boot_check_dol_identity(disc.c_str(), dol_path.c_str(), dol, 3, expected, id); });
  };
  EXPECT_EQ(check(digest, "ZTST01"), "");
  EXPECT_EQ(check(0, "ZTST01"), "");  // digest 0: no check
  // With a wrong digest, the ID in the folder's disc header picks the message: the same ID means
  // another build of the game's files, a different one names both games.
  std::string same = check(digest + 1, "ZTST01");
  EXPECT_EQ(same.find("The game cannot start|The game files do not match this executable (built for ZTST01)."), 0u)
      << same;
  std::string other = check(digest + 1, "QMVK52");
  EXPECT_EQ(other.find("The game cannot start|This executable is for QMVK52 but the game files are ZTST01."), 0u)
      << other;
  for (const std::string& text : {same, other}) expect_advice_of_this_port(text);
}

TEST_F(BootChecks, DiscHeaderAndImage) {
  struct Case {
    const char* name;
    DiscFolder folder;
    const char* game_id;
    std::string expected;  // beginning of the fatal text, "" for a pass
  };
  DiscFolder no_manifest;
  no_manifest.manifest = false;
  DiscFolder no_image;
  no_image.image = false;
  DiscFolder other_image;
  other_image.image_id = "QMVK52";
  // This image carries another game's ID as well, and still passes: without the magic its ID is
  // not held against it.
  DiscFolder no_magic;
  no_magic.image_magic = false;
  no_magic.image_id = "QMVK52";
  // An empty build ID switches the comparison off, so any valid header passes.
  Case cases[] = {
      {"good", DiscFolder{}, "ZTST01", ""},
      {"unknown build id", DiscFolder{}, "", ""},
      {"wrong game id", DiscFolder{}, "QMVK52", "This executable is for QMVK52 but the game files are ZTST01."},
      {"no manifest", no_manifest, "ZTST01", "The disc image was not found: there is no manifest.json"},
      {"missing image", no_image, "ZTST01", "The disc image was not found.\n\nThe game looked for:\n"},
      {"image of another game", other_image, "ZTST01", "This executable is for ZTST01 but the disc image is QMVK52."},
      {"image without magic only warns", no_magic, "ZTST01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that files left out by one are not supplied by another.
    TempDir tmp;
    expect_start(write_disc_folder(tmp.path(), c.folder), c.game_id, c.expected);
  }
  // A short header: found, but incomplete.
  std::string disc = write_disc_folder(tmp_.path(), DiscFolder{});
  // 0x43F is 1087, one byte short of the 0x440 (1088) that a header needs.
  zarn::testing::write_file(disc + "/sys/boot.bin", std::vector<uint8_t>(0x43F, 0));
  std::string text = fatal_of([&] { zarn_boot_read_disc_header(disc.c_str(), "ZTST01"); });
  EXPECT_NE(text.find("The game's disc header is incomplete:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n1087 bytes, shorter than the 1088 bytes of a disc header.\n"), std::string::npos) << text;
  expect_advice_of_this_port(text);
  // A short image.
  zarn::testing::write_file(tmp_.path() + "/game.iso", std::vector<uint8_t>(100, 0));
  text = fatal_of([&] { zarn_boot_check_disc_image(disc.c_str(), "ZTST01"); });
  EXPECT_NE(text.find("The disc image is damaged or incomplete"), std::string::npos) << text;
  expect_advice_of_this_port(text);
  // An image path longer than the disc reader opens.
  EnvGuard long_image("ZARN_DISC_IMAGE", ("/" + std::string(1100, 'p')).c_str());
  text = fatal_of([&] { zarn_boot_check_disc_image(disc.c_str(), "ZTST01"); });
  EXPECT_EQ(text.find("The game cannot start|The disc image cannot be opened: its path is too long."), 0u) << text;
  expect_advice_of_this_port(text);
}

// Game files crafted to turn the start against the player: each is refused before any guest
// code runs (a pipe named as a file never makes the start wait), and the good ones still pass.
TEST_F(BootChecks, HostileGameFilesAreRefusedAtStart) {
  using Edit = std::function<void(const std::string& root, const std::string& disc)>;
  // Each helper returns an edit that captures its arguments by value, since it runs long after the
  // helper has returned. The IDs used are six bytes, so the copy stays in the ID field.
  const auto header_id = [](const std::string& id) {
    return [id](const std::string&, const std::string& disc) {
      auto header = zarn::testing::make_disc_header("", true, 0x30, 0x40);
      std::copy(id.begin(), id.end(), header.begin());
      zarn::testing::write_file(disc + "/sys/boot.bin", header);
    };
  };
  // Entry 0 is the root folder, so a first node "d" is entry 1, and an end of 1 points at itself.
  // The generated image has 0x8000 bytes: a file at 0x7F00 may have 0x100 bytes (end 0x8000) but
  // not 0x101 (end 0x8001).
  const auto table = [](std::vector<ostrum::testing::RawNode> nodes) {
    return [nodes](const std::string&, const std::string& disc) {
      zarn::testing::write_file(disc + "/sys/fst.bin", ostrum::testing::encode_nodes(nodes));
    };
  };
  const auto fifo = [](const char* name) {
    return [name](const std::string& root, const std::string& disc) {
      // The header lies under the disc root, the image and the manifest one level above it.
      const std::string path = (std::string(name) == "sys/boot.bin" ? disc : root) + "/" + name;
      // mkfifo fails when the name exists. Nothing ever writes to the pipe, so a check that opened
      // it in the ordinary blocking way would hang this test.
      std::filesystem::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
  };
  const auto manifest = [](const std::string& text) {
    return [text](const std::string& root, const std::string&) { write_text(root + "/manifest.json", text); };
  };
  const std::string no_id = "The game files are damaged: their disc header holds no valid game ID.";
  const std::string bad_table = "The game files are damaged: the disc's file table does not match the disc image.";
  const std::string not_a_file = "The disc image cannot be opened:\n";
  struct Case {
    const char* name;
    Edit edit;
    const char* game_id;
    std::string expected;  // beginning of the fatal text, "" for a pass
  };
  // With no build ID the header's ID must still be printable, which is why one case with an empty
  // ID fails and another passes. The manifest past the bound has its image field at the very
  // front, so it is refused for its size and not because the field was missed.
  const Case cases[] = {
      {"game ID of zeros", header_id(std::string(6, '\0')), "ZTST01", no_id},
      {"game ID with a control byte", header_id("ZTS\x01T1"), "ZTST01", no_id},
      {"game ID with a byte above ASCII", header_id("ZTST0\xC1"), "", no_id},
      {"printable game ID of another form", header_id("zts t1"), "ZTST01",
       "This executable is for ZTST01 but the game files are zts t1."},
      {"printable game ID, build ID unknown", header_id("zts t1"), "", ""},
      {"folder ending at itself", table({{true, "d", 0, 1}}), "ZTST01", bad_table},
      {"folder ending before itself", table({{false, "a", 0, 0}, {true, "d", 0, 1}}), "ZTST01", bad_table},
      {"file past the image's end", table({{false, "a", 0x7F00, 0x101}}), "ZTST01", bad_table},
      {"file ending at the image's end", table({{false, "a", 0x7F00, 0x100}}), "ZTST01", ""},
      {"image is a pipe", fifo("game.iso"), "ZTST01", not_a_file},
      {"image is a folder",
       [](const std::string& root, const std::string&) {
         // The file has to go first, as a folder cannot be created over it.
         std::filesystem::remove(root + "/game.iso");
         std::filesystem::create_directory(root + "/game.iso");
       },
       "ZTST01", not_a_file},
      {"manifest is a pipe", fifo("manifest.json"), "ZTST01",
       "The file that names the disc image (manifest.json) cannot be read: it is a FIFO, not a file:\n"},
      {"manifest is a folder",
       [](const std::string& root, const std::string&) {
         std::filesystem::remove(root + "/manifest.json");
         std::filesystem::create_directory(root + "/manifest.json");
       },
       "ZTST01", "The file that names the disc image (manifest.json) cannot be read: it is a folder, not a file:\n"},
      {"image named after the manifest's first 16 KiB",
       manifest("{\"notes\": \"" + std::string(20000, 'n') + "\", \"image\": \"game.iso\"}"), "ZTST01", ""},
      {"manifest past the bound",
       manifest("{\"image\": \"game.iso\", \"notes\": \"" + std::string(zarn::dvd::kMaxManifestBytes, 'n') + "\"}"),
       "ZTST01",
       "The file that names the disc image (manifest.json) is too large (more than 1048576 bytes), not a manifest "
       "that the extractor wrote:\n"},
      {"image path of 2000 bytes", manifest("{\"image\": \"" + std::string(2000, 'p') + "\"}"), "ZTST01",
       "The file that names the disc image (manifest.json) names an image path of 2000 bytes, longer than the 1023 "
       "bytes a disc image path may have:\n"},
      {"image path with a NUL", manifest(R"({"image": "game.iso\u0000.txt"})"), "ZTST01",
       "The file that names the disc image (manifest.json) names an image path with a NUL character (\\u0000) in it, "
       "which no file name can hold:\n"},
      {"no image field", manifest(R"({"game_id": "ZTST01"})"), "ZTST01",
       "The file that names the disc image (manifest.json) names no image (it has no \"image\" field):\n"},
      {"disc header is a pipe", fifo("sys/boot.bin"), "ZTST01", "The game's disc header cannot be read:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string disc = write_disc_folder(tmp.path(), DiscFolder{});
    // The edit works on a complete, good folder, so the one change it makes is the only cause of a
    // failure.
    c.edit(tmp.path(), disc);
    expect_start(disc, c.game_id, c.expected);
  }
}

}  // namespace
