// tamblin on game files, images and saves crafted as a hostile user would: each case ends with
// its exit code and its message, and no file of the user (the image, a good save, the target of
// a link) changes unless the game itself saved into it. Each case runs the build's test title
// from its own copy of the extracted disc, in a clean environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/file_table.h"
#include "runtime/boot/test_disc.h"

namespace {

namespace fs = std::filesystem;
using zarn::testing::Outcome;
using zarn::testing::slurp;

using zarn::testing::bytes_of;
using zarn::testing::env;
using zarn::testing::quote;

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void put32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  zarn::portable::store_be32(bytes->data() + at, value);
}

using zarn::testing::kTitleRunLimitSeconds;
constexpr const char* kSave = zarn::testing::kTitleSave;
// The save a run leaves in its user folder, as the cases list the files they expect.
const std::string kSaved = std::string("user/saves/") + kSave;
const std::string kSavedBeside = std::string("user/saves/") + zarn::testing::kTitleSaveBeside;

// One case's folder: the title's extracted disc (disc/), its image (game.iso) named by a
// manifest beside the disc, and the user folder (user/, saves in user/saves/).
struct Title {
  fs::path root, disc, image, saves;

  explicit Title(const fs::path& folder) : root(folder), disc(folder / "disc"), image(folder / "game.iso"),
                                           saves(folder / "user" / "saves") {
    fs::create_directories(root);
    fs::copy(fs::path(env("TITLE_EXTRACTED")) / "disc", disc, fs::copy_options::recursive);
    fs::copy_file(env("TITLE_ISO"), image);
    zarn::testing::write_text((root / "manifest.json").string(), "{\n  \"image\": \"game.iso\"\n}\n");
    fs::create_directories(saves);
  }

  // tamblin headless on the cycle clock, with only the variables given; a run that hangs is
  // ended (exit 124) instead of blocking the test.
  Outcome run(const std::string& vars = "", const std::string& args = "") const {
    return zarn::testing::run_clean("ZARN_USER_DIR=" + quote((root / "user").string()) + " " + vars,
                                    "timeout " + std::to_string(kTitleRunLimitSeconds) + " " + quote(env("TAMBLIN")) +
                                        " --disc " + quote(disc.string()) + " --clock cycles --max-blocks 200000000 " +
                                        args,
                                    root.string());
  }

  std::vector<zarn::boot::FstFile> files() const {
    std::vector<zarn::boot::FstFile> files;
    std::string why;
    EXPECT_TRUE(zarn::boot::read_file_table(bytes_of(disc / "sys/fst.bin"), UINT64_MAX, &files, &why)) << why;
    return files;
  }
  // Edits node `index` of the file table: its data offset or parent (field 4) or its size or end (field 8).
  void set_node(uint32_t index, int field, uint32_t value) const {
    std::vector<uint8_t> table = bytes_of(disc / "sys/fst.bin");
    put32(&table, index * 12 + field, value);
    zarn::testing::write_file((disc / "sys/fst.bin").string(), table);
  }
  uint32_t node_of(const std::string& name) const {
    const std::vector<uint8_t> table = bytes_of(disc / "sys/fst.bin");
    const uint32_t n = zarn::portable::load_be32(&table[8]);
    for (uint32_t i = 1; i < n; ++i) {
      const uint32_t name_offset = zarn::portable::load_be32(&table[i * 12]) & 0xFFFFFF;  // below the type byte
      if (std::string(reinterpret_cast<const char*>(&table[n * 12 + name_offset])) == name) return i;
    }
    ADD_FAILURE() << "no node " << name;
    return 0;
  }
};

// Every regular file under `root` (links not followed) and its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::error_code ec;  // a link in a loop has no status: it is no regular file
    if (e.is_regular_file(ec) && !e.is_symlink()) files[fs::relative(e.path(), root).string()] = bytes_of(e.path());
  }
  return files;
}

// The title's save after run `n`: block data begins with "ZTTS" and the run number.
bool save_of_run(const fs::path& file, uint32_t n) {
  const std::vector<uint8_t> gci = bytes_of(file);
  return gci.size() == 64 + 8192 && std::string(gci.begin() + 64, gci.begin() + 68) == "ZTTS" &&
         zarn::testing::be32(gci, 68) == n;
}

// The outcome every case checks: the exit code, each message on stderr exactly once, and every
// file of the case folder as it was unless the case lets the run change it.
void expect_outcome(const fs::path& root, const Outcome& r, int code, const std::vector<std::string>& messages,
                    const std::vector<std::string>& changed,
                    const std::map<std::string, std::vector<uint8_t>>& before) {
  EXPECT_EQ(r.code, code) << r.out << r.err;
  for (const std::string& message : messages) EXPECT_EQ(count(r.err, message), 1u) << message << "\n" << r.err;
  for (const auto& [path, bytes] : before) {
    const bool may_change = std::find(changed.begin(), changed.end(), path) != changed.end();
    if (!may_change && path != "stdout.txt" && path != "stderr.txt") {
      EXPECT_EQ(bytes_of(root / path), bytes) << path << " changed";
    }
  }
}

class HostileInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (env("TAMBLIN").empty() || env("TITLE_EXTRACTED").empty() || env("TITLE_ISO").empty()) return;
    // One real save of run 1, for the cases that bring saves.
    Title first(fs::path(base_.path()) / "first");
    const Outcome r = first.run();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    good_save_ = new std::vector<uint8_t>(bytes_of(first.saves / kSave));
  }
  static void TearDownTestSuite() {
    delete good_save_;
    good_save_ = nullptr;
  }
  void SetUp() override {
    if (!good_save_) GTEST_FAIL() << "run the test through ctest (its environment names the build), and the title first";
  }
  static zarn::testing::TempDir base_;
  static std::vector<uint8_t>* good_save_;
};
zarn::testing::TempDir HostileInput::base_{"zarn-hostile"};
std::vector<uint8_t>* HostileInput::good_save_ = nullptr;

TEST_F(HostileInput, EachCaseEndsTruthfullyAndKeepsTheUsersFiles) {
  const std::vector<uint8_t> good = *good_save_;
  std::vector<uint8_t> damaged = good;  // newer, but its comment lies outside the file and its data is spoilt
  put32(&damaged, 40, 0x7FFFFFFF);
  put32(&damaged, 60, 8190);
  damaged[64 + 100] ^= 0xFF;
  const std::string start = "zarn: fatal error: Tamblin! cannot start: ";
  const std::string damaged_table = start + "The game files are damaged: the disc's file table does not match the disc image.";

  struct Case {
    const char* name;
    // Crafts the case in its folder; returns the extra variables of the run.
    std::function<std::string(const Title&)> craft;
    int code;
    std::vector<std::string> messages;  // each on stderr exactly once
    std::vector<std::string> changed;   // files (relative to the case folder) the run may change
    std::function<void(const Title&, const Outcome&)> check;  // more to check, or null
  };
  const auto game_id = [](std::string id) {
    return [id](const Title& t) {
      std::vector<uint8_t> header = bytes_of(t.disc / "sys/boot.bin");
      std::copy(id.begin(), id.end(), header.begin());
      zarn::testing::write_file((t.disc / "sys/boot.bin").string(), header);
      return std::string();
    };
  };
  const auto title_ran = [](const Title&, const Outcome& r) {
    EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out << r.err;
  };
  const auto title_never_ran = [](const Title&, const Outcome& r) {
    EXPECT_EQ(r.out.find("ZTTE01 test title"), std::string::npos) << r.out;
  };
  const auto stopped_on_a_wrong_module = [](const Title&, const Outcome& r) {
    EXPECT_NE(r.out.find("\nStop: stop requested (wrong module file: not the one that was recompiled)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("zarn: unhandled"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("relmod: prolog"), std::string::npos) << r.out;
  };
  const Case cases[] = {
      {"game ID of zeros", game_id(std::string(6, '\0')), 1,
       {"holds no valid game ID (\"\\x00\\x00\\x00\\x00\\x00\\x00\")\n",
        start + "The game files are damaged: their disc header holds no valid game ID."},
       {}, title_never_ran},
      {"game ID that is not printable", game_id("ZTT\x01\x7F" "1"), 1,
       {"holds no valid game ID (\"ZTT\\x01\\x7F1\")\n",
        start + "The game files are damaged: their disc header holds no valid game ID."},
       {}, title_never_ran},
      {"folder whose end is itself",
       [](const Title& t) {
         t.set_node(t.node_of("rel"), 8, t.node_of("rel"));
         return std::string();
       },
       1, {"with an invalid end", damaged_table}, {}, title_never_ran},
      {"folder whose end points backwards",
       [](const Title& t) {
         t.set_node(t.node_of("rel"), 8, 1);
         return std::string();
       },
       1, {"with an invalid end 1\n", damaged_table}, {}, title_never_ran},
      {"file past the image's end",
       [](const Title& t) {
         t.set_node(t.node_of("relmod.rel"), 4, uint32_t(fs::file_size(t.image)) - 16);
         return std::string();
       },
       1, {"file rel/relmod.rel (0x", " bytes) outside the disc image\n", damaged_table}, {}, title_never_ran},
      // A module whose bytes are no REL at all: the run stops as for a changed module file,
      // with the error code, before those bytes run as the module's code, and says which
      // disc file the game read them from.
      {"module whose file table entry points at the disc header",
       [](const Title& t) {
         t.set_node(t.node_of("relmod.rel"), 4, 0);
         return std::string();
       },
       2,
       {"zarn hle: OSLink: the module loaded at ",
        " is no REL file (module id 1515476037, version 3258163005; read from the disc's files/rel/relmod.rel, by its "
        "name the file of recompiled module 1 (relmod)): the disc gave the game other bytes"},
       {kSaved}, stopped_on_a_wrong_module},
      {"module of zeros",
       [](const Title& t) {
         for (const auto& f : t.files()) {
           if (f.path != "rel/relmod.rel") continue;
           std::vector<uint8_t> image = bytes_of(t.image);
           std::fill_n(image.begin() + std::ptrdiff_t(f.offset), f.size, 0);
           zarn::testing::write_file(t.image.string(), image);
         }
         return std::string();
       },
       2,
       {"zarn hle: OSLink: the module loaded at ",
        " is no REL file (module id 0, version 0; read from the disc's files/rel/relmod.rel, by its name the file of "
        "recompiled module 1 (relmod)): the disc gave the game other bytes"},
       {kSaved}, stopped_on_a_wrong_module},
      {"manifest that is a folder",
       [](const Title& t) {
         fs::remove(t.root / "manifest.json");
         fs::create_directory(t.root / "manifest.json");
         return std::string();
       },
       1,
       {" cannot be read: it is a folder, not a file): set ZARN_DISC_IMAGE",
        start + "The file that names the disc image (manifest.json) cannot be read: it is a folder, not a file: "},
       {}, title_never_ran},
      {"manifest whose image path holds a NUL",
       [](const Title& t) {
         zarn::testing::write_text((t.root / "manifest.json").string(), R"({"image": "game.iso\u0000.txt"})");
         return std::string();
       },
       1,
       {start + "The file that names the disc image (manifest.json) names an image path with a NUL character "
                "(\\u0000) in it, which no file name can hold: "},
       {}, title_never_ran},
      {"manifest that names the image after its first 16 KiB",
       [](const Title& t) {
         const std::string notes = std::string(20000, 'n');
         zarn::testing::write_text((t.root / "manifest.json").string(),
                                   "{\n  \"notes\": \"" + notes + "\",\n  \"image\": \"game.iso\"\n}\n");
         return std::string();
       },
       0, {}, {kSaved}, title_ran},
      {"image that is a FIFO",
       [](const Title& t) {
         fs::remove(t.image);
         EXPECT_EQ(::mkfifo(t.image.c_str(), 0600), 0);
         return std::string();
       },
       1, {"game.iso: not a regular file (a FIFO)\n", start + "The disc image cannot be opened:"}, {},
       title_never_ran},
      {"image cut at the end of its last file",
       [](const Title& t) {
         uint64_t end = 0;
         for (const auto& f : t.files()) end = std::max(end, f.offset + f.size);
         EXPECT_NE(end % 32, 0u) << "the title's last file must end off a 32-byte boundary";
         fs::resize_file(t.image, end);
         return std::string();
       },
       0, {"ends before what the game reads: rel/relmod.rel at 0x", "[unhandled] native DVD: read past the end"},
       {kSaved},
       [&](const Title& t, const Outcome& r) {
         title_ran(t, r);
         EXPECT_NE(r.out.find("\nnative DVD: 1 reads past the end of the image, "), std::string::npos) << r.out;
       }},
      {"disc header and bi2.bin a byte past what is used",
       [](const Title& t) {
         for (const char* name : {"boot.bin", "bi2.bin"}) {
           std::vector<uint8_t> bytes = bytes_of(t.disc / "sys" / name);
           bytes.push_back(0xEE);
           zarn::testing::write_file((t.disc / "sys" / name).string(), bytes);
         }
         return std::string();
       },
       0,
       {"sys/boot.bin is 1089 bytes: only its first 1088 bytes are used\n",
        "sys/bi2.bin is 8193 bytes: only its first 8192 bytes are used\n"},
       {kSaved}, title_ran},
      {"file table a byte longer than the disc header gives it",
       [](const Title& t) {
         std::vector<uint8_t> table = bytes_of(t.disc / "sys/fst.bin");
         table.push_back(0);
         zarn::testing::write_file((t.disc / "sys/fst.bin").string(), table);
         return std::string();
       },
       0,
       {" bytes, longer than the ",
        " bytes the disc header gives the file table: the disc reader will not find any file\n",
        "zarn: FST missing or inconsistent ("},
       {kSaved}, title_ran},
      {"two copies of the save, the damaged one first and newer",
       [&](const Title& t) {
         zarn::testing::write_file((t.saves / kSave).string(), good);
         zarn::testing::write_file((t.saves / "01-ZTTE-ztte_save (copy).gci").string(), damaged);
         return std::string();
       },
       0,
       {"card: 01-ZTTE-ztte_save (copy).gci ignored (same card file as 01-ZTTE-ztte_save.gci)"},
       {kSaved},  // the copy stays as it is, under its name
       [&](const Title& t, const Outcome& r) {
         title_ran(t, r);
         EXPECT_NE(r.out.find("card: loaded the save of run 1\n"), std::string::npos) << r.out;
         EXPECT_TRUE(save_of_run(t.saves / kSave, 2));
         EXPECT_EQ(std::distance(fs::directory_iterator(t.saves), fs::directory_iterator()), 3);  // and the game's file
       }},
      {"save that is a link",
       [&](const Title& t) {
         fs::create_directories(t.root / "mine");
         zarn::testing::write_file((t.root / "mine/my_save.gci").string(), good);
         fs::create_symlink("../../mine/my_save.gci", t.saves / kSave);
         return std::string();
       },
       0, {}, {"mine/my_save.gci"},
       [&](const Title& t, const Outcome& r) {
         title_ran(t, r);
         EXPECT_NE(r.out.find("card: loaded the save of run 1\n"), std::string::npos) << r.out;
         EXPECT_TRUE(fs::is_symlink(t.saves / kSave));
         EXPECT_TRUE(save_of_run(t.root / "mine/my_save.gci", 2));
         for (const fs::path& folder : {t.saves, t.root / "mine"}) {
           for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
         }
       }},
      {"user folder that is a file",
       [](const Title& t) {
         zarn::testing::write_text((t.root / "user.txt").string(), "not a folder");
         return "ZARN_USER_DIR=" + quote((t.root / "user.txt").string());
       },
       0, {"zarn: your saves cannot be kept: the save folder "}, {}, title_ran},
      {"user folder that is /dev/null", [](const Title&) { return std::string("ZARN_USER_DIR=/dev/null"); }, 0,
       {"zarn: your saves cannot be kept: the save folder /dev/null/saves/: cannot be created (Not a directory)"}, {}, title_ran},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Title t(fs::path(base_.path()) / c.name);
    const std::string vars = c.craft(t);
    const auto before = snapshot(t.root);
    const Outcome r = t.run(vars);
    expect_outcome(t.root, r, c.code, c.messages, c.changed, before);
    if (c.check) c.check(t, r);
  }
}

// Device nodes for the cases that need one, made inside the case's folder (the null device,
// 1:3, and the full device, 1:7), never the system's own nodes; false where they cannot be made.
bool make_device(const fs::path& at, unsigned minor) {
  return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0;
}

// Special files where the program reads or writes a named file, and settings that used to
// wrap, be cut or be dropped in silence: each case says what it is once, goes on (exit 0) and
// leaves every special file as it was, and nothing lands beside a link's target.
TEST_F(HostileInput, SpecialFilesAndSettingsAreSaidOnceAndLeftAlone) {
  const std::vector<uint8_t> good = *good_save_;
  std::vector<uint8_t> wiped = good;  // the same header, every data byte 0
  std::fill(wiped.begin() + 64, wiped.end(), 0);
  std::vector<uint8_t> big(64 + 251 * 8192, 0x5A);  // a file of the game as large as the card
  std::copy(good.begin(), good.begin() + 64, big.begin());
  std::fill(big.begin() + 8, big.begin() + 40, 0);
  std::copy_n("ztte_big", 8, big.begin() + 8);
  big[56] = 0, big[57] = 251;
  const std::string gpu = "ZARN_TEST_ALL_BACKENDS= ZARN_BACKEND=vulkan VK_ICD_FILENAMES=" + quote(env("VK_ICD_FILENAMES"));

  struct Case {
    const char* name;
    // Crafts the case; false when the folder cannot hold it here (a device node), then skipped.
    std::function<bool(const Title&, std::string* vars, std::string* args)> craft;
    std::vector<std::string> messages;  // each on stderr exactly once
    std::vector<std::string> changed;   // files the run may change (relative to the case folder)
    std::function<void(const Title&, const Outcome&)> check;
  };
  const auto title_ran = [](const Title&, const Outcome& r) {
    EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out << r.err;
  };
  const auto still = [](fs::path path, fs::file_type type) {
    return [path, type](const Title& t, const Outcome& r) {
      EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out << r.err;
      EXPECT_EQ(fs::symlink_status(t.root / path).type(), type) << path;
      for (const auto& e : fs::directory_iterator(t.root / path.parent_path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    };
  };
  // The good save beside a file listed before it that must not be loaded: the save is loaded and
  // kept going, the other file stays in the folder as it was, under its own name.
  const auto not_loaded_case = [&](const char* name, const std::string& file, const std::vector<uint8_t>& bytes,
                                   const std::string& why) {
    return Case{name,
                [&good, file, bytes](const Title& t, std::string*, std::string*) {
                  zarn::testing::write_file((t.saves / kSave).string(), good);
                  zarn::testing::write_file((t.saves / file).string(), bytes);
                  return true;
                },
                {why},
                {kSaved},
                [&title_ran](const Title& t, const Outcome& r) {
                  title_ran(t, r);
                  EXPECT_NE(r.out.find("card: loaded the save of run 1\n"), std::string::npos) << r.out;
                  EXPECT_TRUE(save_of_run(t.saves / kSave, 2));
                  EXPECT_EQ(std::distance(fs::directory_iterator(t.saves), fs::directory_iterator()), 3);
                }};
  };
  const Case cases[] = {
      {"WAV path that is a device node",
       [](const Title& t, std::string* vars, std::string*) {
         *vars = "ZARN_TRACE=audiowarn ZARN_AUDIO_WAV=" + quote((t.root / "node").string());
         return make_device(t.root / "node", 3);
       },
       {"is a device, not a file: it is left alone): no recording",
        "node (ZARN_AUDIO_WAV): not a regular file (a device))\n"},
       {},
       still("node", fs::file_type::character)},
      {"WAV path that is a link to a device node",
       [](const Title& t, std::string* vars, std::string*) {
         fs::create_symlink("node", t.root / "audio.wav");
         *vars = "ZARN_TRACE=audiowarn ZARN_AUDIO_WAV=" + quote((t.root / "audio.wav").string());
         return make_device(t.root / "node", 3);
       },
       {", a device, not a file: it is left alone): no recording",
        "audio.wav (ZARN_AUDIO_WAV): not a regular file (a device))\n"},
       {},
       still("node", fs::file_type::character)},
      {"WAV path that is the user folder",
       [](const Title& t, std::string* vars, std::string*) {
         *vars = "ZARN_TRACE=audiowarn ZARN_AUDIO_WAV=" + quote((t.root / "user").string());
         return true;
       },
       {"user is a folder, not a file: it is left alone): no recording",
        "user (ZARN_AUDIO_WAV): not a regular file (a folder))\n"},
       {kSaved},
       still("user", fs::file_type::directory)},
      {"save that is a link to a device node",
       [](const Title& t, std::string*, std::string*) {
         fs::create_symlink("../../node", t.saves / kSave);
         return make_device(t.root / "node", 3);
       },
       {"ztte_save.gci ignored (a device, not a file)"}, {kSavedBeside},
       [&](const Title& t, const Outcome& r) {
         still("node", fs::file_type::character)(t, r);
         EXPECT_TRUE(fs::is_symlink(t.saves / kSave));
         EXPECT_TRUE(save_of_run(t.saves / zarn::testing::kTitleSaveBeside, 1));  // the save is kept, in a file
       }},
      {"save that is a link to itself",
       [](const Title& t, std::string*, std::string*) {
         fs::create_symlink(kSave, t.saves / kSave);
         return true;
       },
       {"ztte_save.gci ignored (a symbolic link in a loop, not a file)"}, {kSavedBeside},
       [&](const Title& t, const Outcome&) {
         EXPECT_TRUE(fs::is_symlink(t.saves / kSave));
         EXPECT_TRUE(save_of_run(t.saves / zarn::testing::kTitleSaveBeside, 1));  // the save is kept, beside it
       }},
      not_loaded_case("a wiped copy of the save listed first", "00-copy.gci", wiped,
                      "card: 00-copy.gci ignored (same card file as 01-ZTTE-ztte_save.gci)"),
      not_loaded_case("a file of the game as large as the card listed first", "00-big.gci", big,
                      "card: 00-big.gci not loaded (251-block card full)"),
      {"controls.ini with escape sequences, a bare CR and a NUL",
       [](const Title& t, std::string*, std::string*) {
         zarn::testing::write_text((t.root / "user/controls.ini").string(),
                                   std::string("[keyboard]\nA = \x1b[2J\x1b[31mred\rX\0Y\n", 33));
         return true;
       },
       {"controls.ini, line 2: A: unknown key \"\\x1b[2J\\x1b[31mred\\x0dX\\x00Y\": default value kept (X)"}, {},
       [&](const Title& t, const Outcome& r) {
         title_ran(t, r);
         EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape byte reached the log";
         EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a CR reached the log";
       }},
      {"controls.ini that is a link to nothing",
       [](const Title& t, std::string*, std::string*) {
         fs::create_directories(t.root / "mine");
         fs::create_symlink("../mine/controls.ini", t.root / "user/controls.ini");
         return true;
       },
       {"controls.ini: absent: created with the default values"}, {},
       [&](const Title& t, const Outcome& r) {
         title_ran(t, r);
         EXPECT_TRUE(fs::is_symlink(t.root / "user/controls.ini"));  // the user's link stays
         EXPECT_TRUE(fs::is_regular_file(t.root / "mine/controls.ini"));
       }},
      {"controls.ini that is a FIFO",
       [](const Title& t, std::string*, std::string*) { return ::mkfifo((t.root / "user/controls.ini").c_str(), 0600) == 0; },
       {"controls.ini: not read: default values; not a file: default values"}, {},
       still("user/controls.ini", fs::file_type::fifo)},
      {"settings that used to wrap, cut or vanish",
       [](const Title&, std::string* vars, std::string*) {
         *vars = "ZARN_INPUT='1.5;A+START;1.5:;:A;abc:A' ZARN_INPUT_FRAMES=-5:A ZARN_AUDIO_LATENCY_MS=5 "
                 "ZARN_STOP_FRAME=-1 ZARN_CAPTURE_FRAMES=-1 ZARN_CAPTURE=nan,1000 ZARN_RENDER_SCALE=inf";
         return true;
       },
       {"ZARN_INPUT: \"1.5\" invalid (T:BUTTONS[:SECONDS]): ignored",
        "ZARN_INPUT: \"A+START\" invalid (T:BUTTONS[:SECONDS]): ignored",
        "ZARN_INPUT: \"1.5:\" invalid (T:BUTTONS[:SECONDS]): ignored",
        "ZARN_INPUT: \":A\" invalid (T:BUTTONS[:SECONDS]): ignored",
        "setting ZARN_INPUT: \"abc\" is not a number: that entry is ignored",
        "setting ZARN_INPUT_FRAMES: \"-5\" is negative: that entry is ignored",
        "setting ZARN_AUDIO_LATENCY_MS: \"5\" is outside 10-1000: 64 used",
        "setting ZARN_STOP_FRAME: \"-1\" is negative: no stop frame",
        "setting ZARN_CAPTURE_FRAMES: \"-1\" is negative: that entry is skipped",
        "setting ZARN_CAPTURE: \"nan\" is not a finite number: that time is skipped",
        "setting ZARN_RENDER_SCALE: \"inf\" is not a finite number: 1 used"},
       {kSaved}, title_ran},
      {"trace, guest log and trace file on a full device",
       [](const Title& t, std::string* vars, std::string* args) {
         *vars = "ZARN_TRACE_FILE=" + quote((t.root / "full3").string());
         *args = "--trace " + quote((t.root / "full1").string()) + " --guest-log " + quote((t.root / "full2").string());
         return make_device(t.root / "full1", 7) && make_device(t.root / "full2", 7) && make_device(t.root / "full3", 7);
       },
       {"warning: the block trace (--trace) could not be written (No space left on device): it ends here",
        "warning: the guest log (--guest-log) could not be written (No space left on device): it ends here",
        "failed (No space left on device): log kept on stderr"},
       {kSaved}, title_ran},
      {"pipeline cache that is a link to a device node, Dawn's cache a FIFO",
       [&](const Title& t, std::string* vars, std::string*) {
         *vars = gpu;
         fs::create_directories(t.root / "data");
         fs::create_symlink("../node", t.root / "data/pipeline_cache.db");
         EXPECT_EQ(::mkfifo((t.root / "data/dawn_cache.db").c_str(), 0600), 0);
         return make_device(t.root / "node", 3);
       },
       {"data/pipeline_cache.db' is a symbolic link, not a file: it is left alone and pipelines are not cached",
        "data/dawn_cache.db' is a FIFO, not a file: it is left alone and compiled blobs are not cached"},
       {kSaved},
       [](const Title& t, const Outcome& r) {
         EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out << r.err;
         EXPECT_EQ(fs::symlink_status(t.root / "node").type(), fs::file_type::character);
         EXPECT_EQ(fs::symlink_status(t.root / "data/dawn_cache.db").type(), fs::file_type::fifo);
         for (const char* companion : {"node-journal", "node-wal", "node-shm"})
           EXPECT_FALSE(fs::exists(fs::symlink_status(t.root / companion))) << companion;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Title t(fs::path(base_.path()) / ("special " + std::string(c.name)));
    std::string vars, args;
    if (!c.craft(t, &vars, &args)) {
      std::printf("skipped (cannot be made here): %s\n", c.name);
      continue;
    }
    const auto before = snapshot(t.root);
    const Outcome r = t.run(vars, args);
    expect_outcome(t.root, r, 0, c.messages, c.changed, before);
    if (c.check) c.check(t, r);
  }
}

}  // namespace
