#include "runtime/card/card_image.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "portable/testing/temp_dir.h"
#include "runtime/card/save_files.h"
#include "runtime/log/log_capture.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/user/testing/user_state.h"
#include "runtime/user/user.h"

namespace zarn::card {
namespace {

namespace fs = std::filesystem;

const uint8_t kGame[4] = {'Z', 'T', 'T', 'E'}, kMaker[2] = {'0', '1'};
const uint8_t kOther[4] = {'O', 'T', 'H', 'R'};

using zarn::testing::TempDir;

// A .gci file: header for `game`/`name` with `blocks` blocks of data filled with `fill`.
std::vector<uint8_t> gci(const uint8_t game[4], const char* name, uint16_t blocks, uint8_t fill = 0x11) {
  std::vector<uint8_t> bytes(kEntrySize + size_t{blocks} * kBlockSize, fill);
  std::fill(bytes.begin(), bytes.begin() + kEntrySize, 0xFF);
  std::memcpy(bytes.data(), game, 4);
  std::memcpy(bytes.data() + 4, kMaker, 2);
  std::memset(bytes.data() + 8, 0, 32);
  std::memcpy(bytes.data() + 8, name, std::strlen(name));
  be::store16(&bytes[56], blocks);
  return bytes;
}

void put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Card {
  TempDir folder;
  CardImage image;
  Card(int mbit = 16) { setup_card_image(image, mbit); }
  int32_t mount() { return load_card_folder(image, folder.path() + "/", kGame, kMaker); }
  int used() const {
    int n = 0;
    for (const auto& e : image.entries) n += e.used;
    return n;
  }
};

TEST(CardImage, EmptyFolderAndSizes) {
  Card card;
  ASSERT_EQ(card.mount(), kReady);
  uint64_t bytes = 0;
  uint32_t entries = 0;
  free_block_count(card.image, &bytes, &entries);
  EXPECT_EQ(bytes, 251u * kBlockSize);
  EXPECT_EQ(entries, 127u);
  CardImage odd;
  setup_card_image(odd, 5);
  EXPECT_EQ(odd.total_blocks, 256);
  setup_card_image(odd, 128);
  EXPECT_EQ(odd.total_blocks, 2048);
}

TEST(CardImage, LoadSkipsBadFilesAndLimitsOtherGames) {
  Card card;
  auto bad_size = gci(kGame, "odd", 1);
  bad_size.push_back(0);
  put(card.folder / "a-bad.gci", bad_size);
  auto no_name = gci(kGame, "", 1);
  put(card.folder / "b-noname.gci", no_name);
  put(card.folder / "c-own.gci", gci(kGame, "save", 2));
  put(card.folder / "d-twin.gci", gci(kGame, "save", 2));
  put(card.folder / "e-own.gci.tmp", gci(kGame, "x", 1));
  // Other games: 3 files of 100 blocks; at most 226 blocks may be taken on 251 user blocks.
  for (const char* n : {"o1.gci", "o2.gci", "o3.gci"}) put(card.folder / n, gci(kOther, n, 100));
  ASSERT_EQ(card.mount(), kReady);
  EXPECT_EQ(card.used(), 3);  // own save + two other files (2 + 200 blocks, 49 left >= 25)
  EXPECT_EQ(card.image.stats.orphans, 1u);
  EXPECT_FALSE(fs::exists(card.folder / "e-own.gci.tmp"));
  EXPECT_TRUE(fs::exists(card.folder / "a-bad.gci"));  // never changed
  EXPECT_EQ(card.image.free_blocks, 251 - 202);
  EXPECT_EQ(card.image.entries[0].host_name, "c-own.gci");
}

// The mount names the folder with its separator; the line of a removed orphan gives its path
// with one separator before the name.
TEST(CardImage, OrphanLineNamesThePathOnce) {
  zarn::testing::LogCapture log;
  Card card;
  put(card.folder / "e-own.gci.tmp", gci(kGame, "x", 1));
  ASSERT_EQ(card.mount(), kReady);
  EXPECT_EQ(log.count("save: orphan temporary file deleted (interrupted write): " + card.folder.path() +
                      "/e-own.gci.tmp\n"),
            1)
      << log.text();
}

TEST(CardImage, CreateWriteReadDeleteThroughTheFolder) {
  Card card;
  ASSERT_EQ(card.mount(), kReady);
  uint32_t file = 99;
  ASSERT_EQ(create_entry(card.image, "a__b", 2 * kBlockSize, kGame, kMaker, 1234, &file), kReady);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(card.image.entries[0].host_name, "01-ZTTE-a__5f____5f__b.gci");
  EXPECT_EQ(create_entry(card.image, "a__b", kBlockSize, kGame, kMaker, 1, &file), kExists);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(write_entry_data(card.image, 0, 8190, bytes, 5, 77), kReady);
  uint8_t back[5] = {};
  EXPECT_EQ(read_entry_data(card.image, 0, 8190, back, 5), kReady);
  EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
  // Bounds in 64 bits, negative lengths and file numbers outside 0..126 refused.
  EXPECT_EQ(read_entry_data(card.image, 0, 2 * kBlockSize - 4, back, 5), kLimit);
  EXPECT_EQ(read_entry_data(card.image, 0, 0, back, -1), kLimit);
  EXPECT_EQ(read_entry_data(card.image, 0, INT64_MAX, back, 5), kLimit);
  EXPECT_EQ(read_entry_data(card.image, 0xFFFFFFFF, 0, back, 1), kNoFile);
  EXPECT_EQ(read_entry_data(card.image, 127, 0, back, 1), kNoFile);

  // The .gci file is the entry and the data, readable by the format's own rules.
  std::vector<uint8_t> file_bytes;
  ASSERT_TRUE(save::read_whole_file(card.folder / "01-ZTTE-a__5f____5f__b.gci", save::kCardFileLimit, &file_bytes));
  ASSERT_EQ(file_bytes.size(), kEntrySize + 2 * kBlockSize);
  EXPECT_EQ(be::load16(file_bytes.data() + 56), 2);
  EXPECT_EQ(be::load32(file_bytes.data() + 40), 77u);
  EXPECT_EQ(file_bytes[kEntrySize + 8192], 3);

  // A remount in the same run finds the file in its entry again.
  ASSERT_EQ(card.mount(), kReady);
  ASSERT_TRUE(card.image.entries[0].used);
  EXPECT_EQ(read_entry_data(card.image, 0, 8190, back, 5), kReady);
  EXPECT_EQ(back[4], 5);

  EXPECT_EQ(delete_entry(card.image, 0), kReady);
  EXPECT_FALSE(fs::exists(card.folder / "01-ZTTE-a__5f____5f__b.gci"));
  EXPECT_EQ(card.image.free_blocks, 251);
}

TEST(CardImage, UniqueNamesAndFailedWritesLeaveTheOldData) {
  Card card;
  put(card.folder / "01-ZTTE-a__5f____5f__b.gci", {1});  // too small to load, but the name is taken
  ASSERT_EQ(card.mount(), kReady);
  uint32_t file = 0;
  ASSERT_EQ(create_entry(card.image, "a__b", kBlockSize, kGame, kMaker, 1, &file), kReady);
  EXPECT_EQ(card.image.entries[file].host_name, "01-ZTTE-a__5f____5f__b~1.gci");

  // The temporary name is taken by a folder: the data write fails and nothing changes.
  const uint8_t bytes[4] = {9, 9, 9, 9};
  const std::string host = card.image.entries[file].host_name;
  fs::create_directory(card.folder / (host + ".tmp"));
  EXPECT_EQ(write_entry_data(card.image, file, 0, bytes, 4, 5), kIoError);
  uint8_t back[4] = {1, 1, 1, 1};
  EXPECT_EQ(read_entry_data(card.image, file, 0, back, 4), kReady);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(card.image.stats.io_errors, 1u);
  fs::remove(card.folder / (host + ".tmp"));

  DirectoryEntry e;
  e.fill(0xFF);
  std::memcpy(e.data(), "ABCD01", 6);
  std::memset(e.data() + 8, 0, 32);
  std::memcpy(e.data() + 8, "save:1", 6);
  EXPECT_EQ(gci_file_name(e), "01-ABCD-save__3a__1.gci");
}

// A save's name is the game's raw bytes: each byte that no host file name can hold (a control
// byte, DEL, a byte from 0x80 up, one of the nine Windows keeps) becomes "__xx__", and a pair of
// underscores, which would read as the start of an escape, is escaped too.
TEST(CardImage, HostNameEscapesEveryByteAFileNameCannotHold) {
  const struct {
    std::string name, host;
  } cases[] = {
      {"a\x1f" "b", "a__1f__b"},  {"a b", "a b"},       {"a~b", "a~b"},       {"a\x7f" "b", "a__7f__b"},
      {"a\x80" "b", "a__80__b"},  {"a\xff" "b", "a__ff__b"}, {"a\"b", "a__22__b"},  {"a*b", "a__2a__b"},
      {"a/b", "a__2f__b"},        {"a:b", "a__3a__b"},   {"a<b", "a__3c__b"},   {"a>b", "a__3e__b"},
      {"a?b", "a__3f__b"},        {"a\\b", "a__5c__b"},  {"a|b", "a__7c__b"},   {"a_b", "a_b"},
      {"a__b", "a__5f____5f__b"}, {"a___b", "a__5f____5f___b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    DirectoryEntry e;
    e.fill(0xFF);
    std::memcpy(e.data(), "ABCD01", 6);
    std::memset(e.data() + 8, 0, 32);
    std::memcpy(e.data() + 8, c.name.data(), c.name.size());
    EXPECT_EQ(gci_file_name(e), "01-ABCD-" + c.host + ".gci");
  }
}

TEST(CardImage, AllocationGivesUpWithoutLeakingAndFormatMovesFiles) {
  Card card(4);  // 64 blocks, 59 user blocks
  ASSERT_EQ(card.mount(), kReady);
  EXPECT_EQ(allocate_blocks(card.image, 60), kNoBlock);
  const uint16_t first = allocate_blocks(card.image, 59);
  ASSERT_NE(first, kNoBlock);
  EXPECT_EQ(card.image.free_blocks, 0);
  // Corrupt free count: the search visits every block, finds none, and frees what it took.
  card.image.free_blocks = 3;
  card.image.fat[10] = 0;
  EXPECT_EQ(allocate_blocks(card.image, 3), kNoBlock);
  EXPECT_EQ(card.image.fat[10], 0);
  EXPECT_EQ(card.image.free_blocks, 3);

  Card other;
  ASSERT_EQ(other.mount(), kReady);
  EXPECT_EQ(format_card(other.image), kReady);  // nothing used: no backup folder
  EXPECT_EQ(std::distance(fs::directory_iterator(other.folder.path()), fs::directory_iterator()), 0);
  uint32_t file = 0;
  ASSERT_EQ(create_entry(other.image, "s", kBlockSize, kGame, kMaker, 1, &file), kReady);
  EXPECT_EQ(format_card(other.image), kReady);
  EXPECT_EQ(other.used(), 0);
  int backups = 0;
  for (const auto& e : fs::directory_iterator(other.folder.path())) {
    backups += e.is_directory() && e.path().filename().string().starts_with("format-backup-");
    if (e.is_directory()) {
      EXPECT_TRUE(fs::exists(e.path() / "01-ZTTE-s.gci"));
    }
  }
  EXPECT_EQ(backups, 1);
}

// A .gci header field set, big-endian.
void set_field(std::vector<uint8_t>* gci, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) (*gci)[at + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

// Two copies of one card file (game, maker, name): the one that passes the card checks is
// loaded, then the newer, then the first by name; the other stays as it is, under its name, even
// when the game then writes its save.
TEST(CardImage, DuplicateSavesPreferTheGoodCopyThenTheNewest) {
  // `fill` tells the copies apart; damage is what a loaded entry must not carry.
  const auto copy = [](uint8_t fill, uint32_t time, std::function<void(std::vector<uint8_t>*)> damage = nullptr) {
    auto bytes = gci(kGame, "save", 1, fill);
    set_field(&bytes, 40, time, 4);
    if (damage) damage(&bytes);
    return bytes;
  };
  const auto comment_outside = [](std::vector<uint8_t>* g) { set_field(g, 60, 8190, 4); };
  const auto icon_too_far = [](std::vector<uint8_t>* g) { set_field(g, 44, 512, 4); };
  const auto icons_outside = [](std::vector<uint8_t>* g) {  // a banner and eight icons: 22528 bytes of 8192
    set_field(g, 44, 0, 4);
    (*g)[7] = 2;
    set_field(g, 48, 0xAAAA, 2);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> first, second;  // a-copy.gci and b-save.gci
    const char* loaded;
  };
  const Case cases[] = {
      {"comment outside the file", copy(1, 9, comment_outside), copy(2, 5), "b-save.gci"},
      {"icon address of 512", copy(1, 9, icon_too_far), copy(2, 5), "b-save.gci"},
      {"icons outside the file", copy(1, 9, icons_outside), copy(2, 5), "b-save.gci"},
      {"the good one first", copy(1, 5), copy(2, 9, comment_outside), "a-copy.gci"},
      {"both good: the newer", copy(1, 5), copy(2, 9), "b-save.gci"},
      {"both good, one time: the first", copy(1, 5), copy(2, 5), "a-copy.gci"},
      {"both damaged: the newer", copy(1, 5, icon_too_far), copy(2, 9, comment_outside), "b-save.gci"},
      {"a wiped copy first, same header", copy(0, 5), copy(2, 5), "b-save.gci"},
      {"a wiped copy, newer", copy(2, 5), copy(0xFF, 9), "a-copy.gci"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card;
    put(card.folder / "a-copy.gci", c.first);
    put(card.folder / "b-save.gci", c.second);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(card.mount(), kReady);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(card.used(), 1);
    const CardSlotEntry& entry = card.image.entries[0];
    const bool first = std::string(c.loaded) == "a-copy.gci";
    EXPECT_EQ(entry.host_name, c.loaded);
    EXPECT_EQ(entry.data[0], first ? c.first[kEntrySize] : c.second[kEntrySize]);
    const std::string other = first ? "b-save.gci" : "a-copy.gci";
    EXPECT_NE(log.find("card: " + other + " ignored (same card file as " + c.loaded + ")"), std::string::npos) << log;
    EXPECT_EQ(card.image.stats.ignored, 1u);

    const uint8_t save[4] = {7, 7, 7, 7};
    ASSERT_EQ(write_entry_data(card.image, 0, 0, save, 4, 10), kReady);
    std::vector<uint8_t> on_disk;
    ASSERT_TRUE(save::read_whole_file(card.folder / c.loaded, save::kCardFileLimit, &on_disk));
    EXPECT_EQ(on_disk[kEntrySize], 7);
    // The other copy stays whole under its own name, even after the game wrote its save.
    ASSERT_TRUE(save::read_whole_file(card.folder / other, save::kCardFileLimit, &on_disk));
    EXPECT_EQ(on_disk, first ? c.second : c.first) << "the other copy changed";
    EXPECT_EQ(std::distance(fs::directory_iterator(card.folder.path()), fs::directory_iterator()), 2);
  }
}

// A file of the game as large as the whole card, listed before the real save: the save is
// placed first and the large file, which does not fit beside it, stays in the folder as it is.
TEST(CardImage, AFileThatCannotFitStaysAndNeverCrowdsOutTheSave) {
  Card card;
  const std::vector<uint8_t> big = gci(kGame, "big", 251);
  put(card.folder / "00-big.gci", big);
  put(card.folder / "01-save.gci", gci(kGame, "save", 1));
  put(card.folder / "02-other.gci", gci(kOther, "other", 250));  // another game's: left as it is
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(card.mount(), kReady);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(card.used(), 1);
  EXPECT_EQ(card.image.entries[0].host_name, "01-save.gci");
  EXPECT_EQ(card.image.free_blocks, 250);
  EXPECT_NE(log.find("card: 00-big.gci not loaded (251-block card full)"), std::string::npos) << log;
  std::vector<uint8_t> on_disk;
  ASSERT_TRUE(save::read_whole_file(card.folder / "00-big.gci", save::kCardFileLimit, &on_disk));
  EXPECT_EQ(on_disk, big);
  EXPECT_TRUE(fs::exists(card.folder / "02-other.gci"));
  EXPECT_EQ(std::distance(fs::directory_iterator(card.folder.path()), fs::directory_iterator()), 3);
  // Room for a new file of the game: the card is not full.
  uint32_t number = 0;
  EXPECT_EQ(create_entry(card.image, "next", kBlockSize, kGame, kMaker, 1, &number), kReady);
}

// The game's save that a small card cannot hold, under the very name the game's new save would
// get: the game creates, writes, deletes and creates its save again, and none of it lands on the
// file that was not loaded; a card with room loads that file at the next mount.
TEST(CardImage, AFileNotLoadedIsNeverReplacedAndLoadsWhereThereIsRoom) {
  Card card(4);  // 59 user blocks
  const std::vector<uint8_t> large = gci(kGame, "save", 60, 0x5A);
  put(card.folder / "01-ZTTE-save.gci", large);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(card.mount(), kReady);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("card: 01-ZTTE-save.gci not loaded (59-block card full)"), std::string::npos) << log;
  EXPECT_EQ(card.used(), 0);

  uint32_t file = 99;
  ASSERT_EQ(create_entry(card.image, "save", kBlockSize, kGame, kMaker, 1, &file), kReady);
  EXPECT_EQ(card.image.entries[file].host_name, "01-ZTTE-save~1.gci");
  const uint8_t bytes[4] = {7, 7, 7, 7};
  ASSERT_EQ(write_entry_data(card.image, file, 0, bytes, 4, 2), kReady);
  DirectoryEntry status = card.image.entries[file].dir;
  status[7] = 1;
  ASSERT_EQ(rewrite_file(card.image, file, status), kReady);
  ASSERT_EQ(delete_entry(card.image, file), kReady);
  ASSERT_EQ(create_entry(card.image, "save", kBlockSize, kGame, kMaker, 3, &file), kReady);
  EXPECT_EQ(card.image.entries[file].host_name, "01-ZTTE-save~1.gci");
  ASSERT_EQ(write_entry_data(card.image, file, 0, bytes, 4, 4), kReady);
  std::vector<uint8_t> on_disk;
  ASSERT_TRUE(save::read_whole_file(card.folder / "01-ZTTE-save.gci", save::kCardFileLimit, &on_disk));
  EXPECT_EQ(on_disk, large) << "the file that was not loaded changed";

  // A remount of the same small card leaves it as it is again; a card with room loads it (the
  // newer copy of the two, by its time).
  ASSERT_EQ(card.mount(), kReady);
  ASSERT_TRUE(save::read_whole_file(card.folder / "01-ZTTE-save.gci", save::kCardFileLimit, &on_disk));
  EXPECT_EQ(on_disk, large);
  auto newer = large;
  set_field(&newer, 40, 100, 4);
  put(card.folder / "01-ZTTE-save.gci", newer);
  setup_card_image(card.image, 16);
  ASSERT_EQ(card.mount(), kReady);
  ASSERT_EQ(card.used(), 1);
  EXPECT_EQ(card.image.entries[0].host_name, "01-ZTTE-save.gci");
  EXPECT_EQ(card.image.entries[0].data.size(), 60u * kBlockSize);
  EXPECT_TRUE(fs::exists(card.folder / "01-ZTTE-save~1.gci"));
}

TEST(CardImage, SaveFolderThatCannotHoldSavesSaysWhy) {
  TempDir tmp;
  put(tmp / "file", {1});
  std::string why;
  EXPECT_TRUE(save_folder_usable(tmp / "saves/", &why));
  EXPECT_TRUE(fs::is_directory(tmp / "saves"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "saves"), fs::directory_iterator()), 0) << "probe left behind";
  fs::create_symlink("loop", tmp / "loop");
  // The system's error of the step that failed, never a guess at it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "there is no folder for saves"},
      {tmp / "file/saves/", "the save folder " + tmp / "file/saves/" + ": cannot be created (Not a directory)"},
      {"/dev/null/saves/", "the save folder /dev/null/saves/: cannot be created (Not a directory)"},
      {tmp / "loop/saves/", "the save folder " + tmp / "loop/saves/" + ": a link loop (Too many levels of symbolic links)"},
  };
  for (const auto& [folder, reason] : cases) {
    EXPECT_FALSE(save_folder_usable(folder, &why)) << folder;
    EXPECT_EQ(why, reason);
  }
  // A folder where no file can be made (read-only media; root ignores permission bits).
  zarn_user_set_probe_open_for_test([](const char*) {
    errno = EROFS;
    return -1;
  });
  EXPECT_FALSE(save_folder_usable(tmp / "saves/", &why));
  EXPECT_EQ(why, "the save folder " + tmp / "saves/" + ": not writable (Read-only file system)");
  zarn_user_set_probe_open_for_test(nullptr);
}

// Drops the capabilities that let root pass over file permissions from the effective set, so
// that the permission bits bind this process as they bind any user; true when none is left.
bool bound_by_permissions() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  return syscall(SYS_capset, &header, data) == 0;
}

// Every file or folder of the card that the system refuses is said with the system's reason,
// never only that it failed. Each case runs in a child, which binds itself by the permissions
// or by an open-file limit (its own); its log goes to a file that the parent reads.
TEST(CardImage, WhatTheSystemRefusesIsSaidWithItsReason) {
  struct Case {
    const char* what;
    // In the child, on a card folder with the own save "01-ZTTE-save.gci" (entry 0) in it when
    // `saved`: refuses something and returns the card's result.
    std::function<int32_t(Card&)> refuse;
    bool saved;
    int32_t result;
    std::string line_start, line_end;  // of the one line that says it (after the folder's path)
  };
  const Case cases[] = {
      {"the folder listed with no descriptor left",
       [](Card& card) {
         const int lowest_free = dup(2);
         close(lowest_free);
         rlimit limit{}, saved{};
         if (getrlimit(RLIMIT_NOFILE, &saved) != 0) return 1;
         limit = saved;
         limit.rlim_cur = rlim_t(lowest_free);
         if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
         const int32_t result = card.mount();
         setrlimit(RLIMIT_NOFILE, &saved);  // the folder can go again
         return result;
       },
       true, kIoError, "card: folder ", "/ not listed: not opened (Too many open files)"},
      {"a save its user may not read",
       [](Card& card) {
         return chmod((card.folder / "01-ZTTE-save.gci").c_str(), 0) == 0 && bound_by_permissions() ? card.mount() : 1;
       },
       true, kReady, "card: 01-ZTTE-save.gci ignored: not readable (Permission denied)", ""},
      {"a save deleted from a read-only folder",
       [](Card& card) {
         if (card.mount() != kReady || chmod(card.folder.path().c_str(), 0555) != 0 || !bound_by_permissions())
           return 1;
         return delete_entry(card.image, 0);
       },
       true, kIoError, "card: cannot delete 01-ZTTE-save.gci (Permission denied)", ""},
      {"a format with no room for the old files",
       [](Card& card) {
         if (card.mount() != kReady || chmod(card.folder.path().c_str(), 0555) != 0 || !bound_by_permissions())
           return 1;
         return format_card(card.image);
       },
       true, kIoError, "card: format: the folder ",
       " for the old files cannot be created (Permission denied): nothing formatted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir logs;
    const std::string log_path = logs / "log.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* out = std::fopen(log_path.c_str(), "w");
      zarn_log_reset_for_test(out);
      int32_t result = 1;
      {
        Card card;
        if (c.saved) put(card.folder / "01-ZTTE-save.gci", gci(kGame, "save", 1));
        result = c.refuse(card);
        std::fflush(out);
        chmod(card.folder.path().c_str(), 0700);  // so that the folder goes
      }
      _exit(result == c.result ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the card's result differs";
    std::ifstream in(log_path);
    int said = 0;
    std::string all;
    for (std::string line; std::getline(in, line);) {
      all += line + "\n";
      said += line.find(c.line_start) != std::string::npos && line.ends_with(c.line_end);
    }
    EXPECT_EQ(said, 1) << all;
  }
}

}  // namespace
}  // namespace zarn::card
