/*
 * Presents a host folder of .gci files as one memory card, held in memory as directory entries,
 * file data and a FAT. setup_card_image fixes the size, load_card_folder chooses the files and
 * gives each an entry and a fresh chain of blocks, and the remaining calls work on that image.
 * Creating or changing a file writes the whole host file first and updates the entry after that
 * succeeds, so a failed write leaves the entry matching the disk. The FAT, the free-block count
 * and the hint describe one state and have to change together.
 */
#include "runtime/card/card_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "portable/file_names.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/card/save_files.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_path.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/user/user.h"

namespace zarn::card {
namespace {

// Bounds how many files, with their bytes, a load holds in memory before choosing among them.
constexpr int kMaxAccepted = 1024;
// Compared with every file taken so far, the running game's included, not with the other games'
// files alone.
constexpr int kMaxOtherFiles = 112;

// Directory entry fields.
constexpr int kBannerFormat = 7, kName = 8, kTime = 40, kIconAddr = 44, kIconFormats = 48, kFirstBlock = 54,
              kBlockCount = 56, kComment = 60;

DirectoryEntry unused_entry() {
  DirectoryEntry e;
  e.fill(0xFF);
  return e;
}

void clear_slot(CardSlotEntry& slot) {
  slot.used = false;
  slot.dir = unused_entry();
  slot.data.clear();
  // clear() keeps the capacity, so this asks for the memory of the old file data back.
  slot.data.shrink_to_fit();
  slot.host_name.clear();
}

void free_chain(CardImage& image, uint16_t first) {
  uint16_t block = first;
  // The walk ends at the first value outside the user blocks, which covers both the end marker and
  // 0.
  for (int steps = 0; steps < 2048 && block > 4 && block < image.total_blocks; ++steps) {
    // The link has to be read before the cell is zeroed, or the rest of the chain would be lost.
    const uint16_t next = image.fat[block];
    image.fat[block] = 0;
    ++image.free_blocks;
    block = next;
  }
}

// Same game code, maker code and file name: one card file.
bool same_file(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 6) == 0 && std::memcmp(a + kName, b + kName, 32) == 0;
}

DirectoryEntry entry_of(const std::vector<uint8_t>& gci) {
  DirectoryEntry e;
  std::copy(gci.begin(), gci.begin() + kEntrySize, e.begin());
  return e;
}

// Data that no game wrote: every byte 0 (a file created and never written, or wiped) or 0xFF.
bool blank_data(const std::vector<uint8_t>& gci) {
  // Needs at least one byte after the header; read_candidate has already refused files of zero
  // blocks.
  const uint8_t first = gci[kEntrySize];
  return (first == 0 || first == 0xFF) &&
         std::all_of(gci.begin() + kEntrySize, gci.end(), [first](uint8_t b) { return b == first; });
}

// Of two copies of one card file, whether `a` is the one to load rather than `b`: the one
// whose header fits its data, then the one whose data is not blank, then the newer.
bool better_copy(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const bool a_fits = entry_fits_file(entry_of(a), a.size() - kEntrySize);
  const bool b_fits = entry_fits_file(entry_of(b), b.size() - kEntrySize);
  if (a_fits != b_fits) return a_fits;
  const bool a_blank = blank_data(a), b_blank = blank_data(b);
  if (a_blank != b_blank) return b_blank;
  // Equal times give false, so the copy listed first stays.
  return be::load32(a.data() + kTime) > be::load32(b.data() + kTime);
}

// Writes header and data as one complete file, even when a single field has changed. A failure is
// counted here, so callers just return their error.
bool write_gci(CardImage& image, const std::string& host_name, const DirectoryEntry& entry,
               const std::vector<uint8_t>& data) {
  std::vector<uint8_t> bytes(entry.begin(), entry.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (save::safe_write(image.folder + host_name, bytes.data(), bytes.size())) return true;
  ++image.stats.io_errors;
  return false;
}

// A name is taken by a loaded entry and by any file in the folder: a file that was not loaded
// keeps its name, and a new save must never replace it.
bool host_name_taken(const CardImage& image, const std::string& name) {
  for (const CardSlotEntry& slot : image.entries) {
    if (slot.used && slot.host_name == name) return true;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as taken.
  return ::lstat((image.folder + name).c_str(), &st) == 0;
}

bool unique_file_name(CardImage& image, const DirectoryEntry& entry, std::string* out) {
  const std::string base = gci_file_name(entry);
  const std::string stem = base.substr(0, base.size() - 4);
  // Tries "x.gci", then "x~1.gci" up to "x~9.gci". If all ten are taken the creation fails, and no
  // file is replaced.
  for (int i = 0; i < 10; ++i) {
    const std::string candidate = i == 0 ? base : stem + "~" + std::to_string(i) + ".gci";
    if (!host_name_taken(image, candidate)) {
      *out = candidate;
      return true;
    }
  }
  ++image.stats.io_errors;
  return false;
}

bool valid_file(const CardImage& image, uint32_t file) { return file < uint32_t(kEntries) && image.entries[file].used; }

bool in_range(const CardSlotEntry& slot, int64_t offset, int64_t length) {
  const int64_t size = int64_t(slot.data.size());
  // Comparing with `size - offset` avoids a sum that could overflow. With 100 bytes, offset 100
  // and length 0 passes, while offset 90 and length 11 does not.
  return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

}  // namespace

// Empties the card but keeps its size, folder and counters. total_blocks has to be set beforehand,
// since the free count is derived from it.
void init_card_image(CardImage& image) {
  for (CardSlotEntry& slot : image.entries) clear_slot(slot);
  std::fill(std::begin(image.fat), std::end(image.fat), 0);
  image.free_blocks = uint16_t(image.total_blocks - kSystemBlocks);
  // The search begins one past the hint, so the first allocation on an empty card starts at the
  // first user block.
  image.hint = 4;
  image.loaded = false;
}

void setup_card_image(CardImage& image, int mbit) {
  static const int kSizes[] = {4, 8, 16, 32, 64, 128};
  // A size outside the list becomes 16, which gives 256 blocks. The largest, 128, gives 2048, so
  // the highest block number is 2047, the last one fat_next_block accepts.
  if (std::find(std::begin(kSizes), std::end(kSizes), mbit) == std::end(kSizes)) mbit = 16;
  image.mbit = int16_t(mbit);
  image.total_blocks = uint16_t(mbit * 16);
  image.stats = {};
  init_card_image(image);
}

const std::string& save_folder() {
  // Worked out on the first call and kept, so later changes to the user folder have no effect
  // here. Empty means there is no folder, which save_folder_usable turns into a message.
  static const std::string folder = [] {
    // The user folder reads ZARN_USER_DIR (made absolute) itself, so the saves and the settings
    // files always share one folder; it ends with "/".
    const std::string& user = zarn_user_dir();
    if (user.empty()) {
      zarn_log(LogKind::platform, "WARNING: no folder for saves (no user folder)");
      return std::string();
    }
    const std::string f = user + "saves/";
    zarn_log(LogKind::platform, zarn_user_dir_override(nullptr) ? "save folder: %s (ZARN_USER_DIR)"
                                                                : "save folder: %s (no \"Saved Games\" folder)",
             printable_text(f).c_str());
    return f;
  }();
  return folder;
}

// Adds up the parts in storage order, with `running` as the next free offset. With an icon address
// of 64, an indexed banner and one icon of format 1, the banner is at 64, its palette at 3136, the
// icon at 3648, the icon palette at 4672, and the data begins at 5184.
IconLayout icon_layout(const DirectoryEntry& entry) {
  IconLayout layout;
  const uint32_t icon = be::load32(entry.data() + kIconAddr);
  uint32_t running = icon == kNoAddress ? 0 : icon;
  switch (entry[kBannerFormat] & 3) {
    case 1:  // indexed colours: 3072 bytes and a 512-byte palette
      layout.banner = running;
      layout.banner_palette = running + 3072;
      running += 3584;
      break;
    case 2:  // direct colours
      layout.banner = running;
      running += 6144;
      break;
  }
  const uint16_t formats = be::load16(entry.data() + kIconFormats);
  bool shared_palette = false;
  for (int i = 0; i < 8; ++i) {
    // Two bits per icon, lowest first: 0x0006 means format 2 for icon 0 and format 1 for icon 1.
    // Formats 0 and 3 take no space.
    switch ((formats >> (2 * i)) & 3) {
      case 1:
        layout.icons[i] = running;
        running += 1024;
        shared_palette = true;
        break;
      case 2:
        layout.icons[i] = running;
        running += 2048;
        break;
    }
  }
  // All icons of format 1 share one palette stored after the last icon, so its 512 bytes are added
  // once, after the loop.
  if (shared_palette) {
    layout.icon_palette = running;
    running += 512;
  }
  layout.data = running;
  return layout;
}

bool entry_fits_file(const DirectoryEntry& entry, uint64_t data_size) {
  const uint32_t icon = be::load32(entry.data() + kIconAddr), comment = be::load32(entry.data() + kComment);
  // The address limit is tested before icon_layout adds sizes to the address in 32 bits.
  if (icon != kNoAddress && (icon >= kIconAddressLimit || icon_layout(entry).data > data_size)) return false;
  // The comment may end exactly at the end of the data. The sum is made in 64 bits, so a huge
  // address cannot wrap round and seem to fit.
  return comment == kNoAddress ||
         (comment % kBlockSize <= kCommentBlockLimit && uint64_t{comment} + kCommentSize <= data_size);
}

// Goes from the cheapest test to the one that touches the disk, and sets `why` when the answer is
// false.
bool save_folder_usable(const std::string& folder, std::string* why) {
  if (folder.empty()) {
    *why = "there is no folder for saves";
    if (const std::string& problem = zarn_user_dir_problem(); !problem.empty())
      *why += " (no user folder: " + problem + ")";
    return false;
  }
  const std::string shown = "the save folder " + printable_text(folder);
  if (const std::string problem = path_length_problem(folder); !problem.empty()) {
    *why = shown + " " + problem;
    return false;
  }
  int code = 0;
  if (!zarn_dir_writable(folder.c_str(), &code)) {  // makes the folder first
    // What the system said of the step that failed, never a guess at it.
    *why = shown + ": " + sys::file_problem(folder, code, sys::FileUse::write);
    return false;
  }
  return true;
}

// The advance functions pass block numbers read back from game memory, so the index is checked,
// and an impossible number reads as the end of a chain.
uint16_t fat_next_block(const CardImage& image, uint32_t block) { return block > 2047 ? kNoBlock : image.fat[block]; }

// Searches circularly from the hint and links the free blocks it meets. On an empty card whose
// first user block is 5, asking for 3 links 5 to 6 to 7, marks 7 as the end, sets the hint to 7
// and returns 5. A request for 0 blocks, or for more than are free, gives kNoBlock and changes
// nothing.
uint16_t allocate_blocks(CardImage& image, uint32_t n) {
  if (n == 0 || n > image.free_blocks) return kNoBlock;
  const uint32_t span = image.total_blocks - kSystemBlocks;
  uint16_t first = kNoBlock, last = kNoBlock;
  uint32_t taken = 0;
  uint32_t block = image.hint;
  // Visits each user block at most once, so the search ends even if the free count and the FAT
  // disagree.
  for (uint32_t visited = 0; visited < span && taken < n; ++visited) {
    // Wraps from the last block to the first user block, so system blocks are not handed out.
    block = block + 1 >= image.total_blocks || block + 1 < kSystemBlocks ? kSystemBlocks : block + 1;
    if (image.fat[block] != 0) continue;
    // Each new block is marked as the end at once. The chain is therefore complete at every step,
    // and free_chain can undo it if the search comes up short.
    image.fat[block] = kNoBlock;
    --image.free_blocks;
    if (first == kNoBlock) {
      first = uint16_t(block);
    } else {
      image.fat[last] = uint16_t(block);
    }
    last = uint16_t(block);
    ++taken;
  }
  if (taken < n) {
    // Giving up: the blocks taken so far go back, so nothing leaks.
    if (first != kNoBlock) free_chain(image, first);
    return kNoBlock;
  }
  image.hint = last;
  return first;
}

// Builds maker, game and file name joined by dashes: maker "01", game "ABCD" and name "save" give
// "01-ABCD-save.gci". Each field stops at its first zero byte.
std::string gci_file_name(const DirectoryEntry& entry) {
  std::string raw;
  for (int i = 4; i < 6 && entry[i]; ++i) raw += char(entry[i]);
  raw += '-';
  for (int i = 0; i < 4 && entry[i]; ++i) raw += char(entry[i]);
  raw += '-';
  for (int i = kName; i < kName + 32 && entry[i]; ++i) raw += char(entry[i]);
  constexpr size_t kCapacity = 256;
  std::string out;
  // The raw text has at most 40 bytes and each grows to at most 6 characters, 240 in all, so the
  // cap does not shorten a name.
  for (size_t i = 0; i < raw.size() && out.size() + 9 <= kCapacity; ++i) {
    const unsigned char c = raw[i];
    // Escapes begin and end with two underscores, so a literal pair is escaped too: "a__b" becomes
    // "a__5f____5f__b". A single underscore stays as it is.
    if (c == '_' && i + 1 < raw.size() && raw[i + 1] == '_') {
      out += "__5f____5f__";
      ++i;
    } else if (sys::name_byte_kind(c) != sys::NameByte::allowed) {  // raw bytes from 0x80 up too
      char escape[8];
      std::snprintf(escape, sizeof escape, "__%02x__", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + ".gci";
}

namespace {

// A .gci file of the folder that passed the checks, with its bytes.
struct Candidate {
  std::string name;
  std::vector<uint8_t> bytes;
  bool own;  // the running game's
};

// read_candidate has matched this count against the file's size, so it can be used for sums and
// allocation.
uint16_t candidate_blocks(const Candidate& c) { return be::load16(c.bytes.data() + kBlockCount); }

// The folder as the image names it (ending in a separator), made when missing, its orphan
// temporaries removed; false (after the line) when it is no folder.
bool open_folder(CardImage& image, const std::string& folder) {
  image.folder = folder;
  if (image.folder.empty() || (image.folder.back() != '/' && image.folder.back() != '\\')) image.folder += '/';
  if (int code = 0; !sys::create_folders(image.folder, &code)) {
    ++image.stats.io_errors;
    zarn_log(LogKind::platform, "card: folder %s unusable: %s", printable_text(image.folder).c_str(),
             sys::file_problem(image.folder, code, sys::FileUse::write).c_str());
    return false;
  }
  image.stats.orphans += uint64_t(save::delete_orphan_temporaries(image.folder, ".gci"));
  return true;
}

// The bytes of listed file `name` when they make a .gci file; false (counted, with its line)
// when they do not.
bool read_candidate(CardImage& image, const std::string& name, uint64_t size, std::vector<uint8_t>* bytes) {
  // The listed size is tested before reading, so a file of an impossible size is not brought into
  // memory.
  if (size < kMinGci || size > kMaxGci) {
    ++image.stats.ignored;
    zarn_log(LogKind::platform, "card: %s ignored (size %llu invalid for a GCI file)", printable_text(name).c_str(),
             (unsigned long long)size);
    return false;
  }
  if (int code = 0; !save::read_whole_file(image.folder + name, save::kCardFileLimit, bytes, &code)) {
    ++image.stats.ignored;
    zarn_log(LogKind::platform, "card: %s ignored: %s", printable_text(name).c_str(),
             sys::file_problem(image.folder + name, code, sys::FileUse::read, save::kCardFileLimit).c_str());
    return false;
  }
  if (bytes->size() < kMinGci) {  // cut short since it was listed
    ++image.stats.ignored;
    zarn_log(LogKind::platform, "card: %s ignored (size %llu invalid for a GCI file)", printable_text(name).c_str(),
             (unsigned long long)bytes->size());
    return false;
  }
  const std::vector<uint8_t>& b = *bytes;
  const uint16_t blocks = be::load16(b.data() + kBlockCount);
  const bool all_ff = b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF;
  // The size has to match exactly: a header that says 3 blocks needs the entry plus 3 blocks of
  // data, no more and no less. A game code of four 0xFF bytes is refused, but one that merely
  // begins with 0xFF passes.
  if (all_ff || b[kName] == 0 || b[kName] == 0xFF || blocks == 0 || b.size() != uint64_t{blocks} * kBlockSize + kEntrySize) {
    ++image.stats.ignored;
    zarn_log(LogKind::platform, "card: %s ignored (invalid GCI header or size different from %u blocks)",
             printable_text(name).c_str(),
             blocks);
    return false;
  }
  return true;
}

// The folder's .gci files that may be loaded, in listing order: one copy of each card file
// (better_copy decides), the others ignored with their line. False when the folder cannot be read.
bool list_candidates(CardImage& image, const uint8_t game[4], const uint8_t maker[2], std::vector<Candidate>* accepted) {
  std::vector<std::pair<std::string, uint64_t>> listed;
  const auto add = [&](const std::string& n, uint64_t s) { listed.emplace_back(n, s); };
  if (int code = 0; save::list_folder_files(image.folder, ".gci", add, &code) < 0) {
    ++image.stats.io_errors;
    zarn_log(LogKind::platform, "card: folder %s not listed: %s", printable_text(image.folder).c_str(),
             sys::file_problem(image.folder, code, sys::FileUse::read).c_str());
    return false;
  }
  for (const auto& [name, size] : listed) {
    if (name.size() >= 256 || accepted->size() >= kMaxAccepted) {
      // Names too long and files beyond the cap are counted without a log line of their own.
      ++image.stats.ignored;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!read_candidate(image, name, size, &bytes)) continue;
    const bool own = std::memcmp(bytes.data(), game, 4) == 0 && std::memcmp(bytes.data() + 4, maker, 2) == 0;
    // The list holds no two copies of one card file, so there is at most one twin to find.
    const auto twin = std::find_if(accepted->begin(), accepted->end(),
                                   [&](const Candidate& c) { return same_file(c.bytes.data(), bytes.data()); });
    if (twin != accepted->end()) {
      ++image.stats.ignored;
      if (!better_copy(bytes, twin->bytes)) {
        zarn_log(LogKind::platform, "card: %s ignored (same card file as %s)", printable_text(name).c_str(),
                 printable_text(twin->name).c_str());
        continue;
      }
      // The later copy is the good one: the earlier leaves the list, so the order stays the listing's.
      zarn_log(LogKind::platform, "card: %s ignored (same card file as %s)", printable_text(twin->name).c_str(),
               printable_text(name).c_str());
      // Ends the validity of `twin`, so the log line that uses its name has to come before.
      accepted->erase(twin);
    }
    accepted->push_back({name, std::move(bytes), own});
  }
  return true;
}

// The files that fit on the card: the running game's first, then other games' while they
// leave a tenth of the card free; each file left out gets its "not loaded" line.
std::vector<Candidate*> select_files(CardImage& image, std::vector<Candidate>& accepted) {
  const uint32_t user_blocks = image.total_blocks - kSystemBlocks;
  std::vector<Candidate*> taken;
  uint32_t blocks_taken = 0;
  // The running game's files smallest first (listing order among equals): one huge file can
  // then never keep the saves beside it off the card.
  std::vector<Candidate*> order;
  // These pointers refer into `accepted`, which must not grow or shrink until the files have been
  // placed.
  for (Candidate& c : accepted) order.push_back(&c);
  // Other games' files all get 0, so the stable sort keeps them in listing order. They land ahead
  // of the running game's files, which does no harm because each pass takes one kind.
  const auto own_blocks = [](const Candidate* c) { return c->own ? candidate_blocks(*c) : 0; };
  std::stable_sort(order.begin(), order.end(),
                   [&](const Candidate* a, const Candidate* b) { return own_blocks(a) < own_blocks(b); });
  for (int pass = 0; pass < 2; ++pass) {
    for (Candidate* candidate : order) {
      Candidate& c = *candidate;
      if (c.own != (pass == 0)) continue;
      const uint32_t blocks = candidate_blocks(c);
      // With 251 user blocks a tenth is 25, so other games' files may fill the card up to 226
      // blocks. The subtraction is unsigned and would wrap for a file that is too big, so the test
      // that it fits has to stand before it.
      const bool fits = pass == 0 ? taken.size() < kEntries && blocks_taken + blocks <= user_blocks
                                  : taken.size() < kMaxOtherFiles && blocks_taken + blocks <= user_blocks &&
                                        user_blocks - blocks_taken - blocks >= user_blocks / 10;
      if (!fits) {
        ++image.stats.ignored;
        zarn_log(LogKind::platform, "card: %s not loaded (%u-block card full)", printable_text(c.name).c_str(),
                 user_blocks);
        // Goes on to the next file, since a smaller one later in the order may still fit.
        continue;
      }
      taken.push_back(&c);
      blocks_taken += blocks;
    }
  }
  return taken;
}

// Entry numbers of the taken files: the previous mount's entry when still free, else the
// lowest free one, in name order.
void assign_entries(const std::string (&previous)[kEntries], std::vector<Candidate*> taken,
                    Candidate* (&slot_of)[kEntries]) {
  // Sorting by name makes the numbering independent of the order in which the folder was listed.
  std::sort(taken.begin(), taken.end(), [&](const Candidate* a, const Candidate* b) { return a->name < b->name; });
  std::vector<Candidate*> rest;
  for (Candidate* c : taken) {
    int keep = -1;
    for (int i = 0; i < kEntries; ++i) {
      // Returning files claim their old numbers before any newcomer gets one. If "b.gci" had entry
      // 0 and "a.gci" is new, b keeps 0 and a takes 1. The game's file info stores the entry
      // number, so it stays right across a reload.
      if (previous[i] == c->name && !slot_of[i]) keep = i;
    }
    if (keep >= 0) {
      slot_of[keep] = c;
    } else {
      rest.push_back(c);
    }
  }
  // select_files takes at most kEntries files, so each one left here finds a free entry.
  for (Candidate* c : rest) {
    for (int i = 0; i < kEntries; ++i) {
      if (!slot_of[i]) {
        slot_of[i] = c;
        break;
      }
    }
  }
}

// Puts each file in its entry with a new chain of blocks; the number of files placed.
uint32_t place_files(CardImage& image, Candidate* const (&slot_of)[kEntries]) {
  uint32_t loaded = 0;
  for (int i = 0; i < kEntries; ++i) {
    Candidate* c = slot_of[i];
    if (!c) continue;
    CardSlotEntry& slot = image.entries[i];
    const uint16_t first = allocate_blocks(image, candidate_blocks(*c));
    if (first == kNoBlock) continue;
    std::copy(c->bytes.begin(), c->bytes.begin() + kEntrySize, slot.dir.begin());
    slot.data.assign(c->bytes.begin() + kEntrySize, c->bytes.end());
    // The number in the file's header belongs to the card it was saved from, so the start of the
    // new chain replaces it.
    be::store16(slot.dir.data() + kFirstBlock, first);
    slot.host_name = c->name;
    slot.used = true;
    ++loaded;
  }
  return loaded;
}

}  // namespace

int32_t load_card_folder(CardImage& image, const std::string& folder, const uint8_t game[4], const uint8_t maker[2]) {
  std::string previous[kEntries];
  for (int i = 0; i < kEntries; ++i) {
    // The names are saved first because init_card_image clears them, and assign_entries needs them
    // to keep the numbering.
    if (image.entries[i].used) previous[i] = image.entries[i].host_name;
  }
  init_card_image(image);
  ++image.stats.loads;
  // After this return, or the one below, the image is empty and `loaded` stays false.
  if (!open_folder(image, folder)) return kIoError;
  // Owns the bytes that `slot_of` points to, so it has to live until place_files has copied them.
  std::vector<Candidate> accepted;
  if (!list_candidates(image, game, maker, &accepted)) return kIoError;
  Candidate* slot_of[kEntries] = {};
  assign_entries(previous, select_files(image, accepted), slot_of);
  const uint32_t loaded = place_files(image, slot_of);
  image.loaded = true;
  uint32_t unused = 0;
  free_block_count(image, nullptr, &unused);
  zarn_log(LogKind::platform, "card: %s: %u files loaded, %u free blocks out of %u, %d free entries",
           printable_text(image.folder).c_str(), loaded, image.free_blocks, image.total_blocks - kSystemBlocks,
           int(unused));
  return kReady;
}

int32_t create_entry(CardImage& image, const char* name, uint32_t size, const uint8_t game[4], const uint8_t maker[2],
                     uint32_t time, uint32_t* file_number) {
  int free_slot = -1;
  // The field is padded with zeros and compared over all 32 bytes. A name of exactly 32 characters
  // has no terminator.
  char wanted[32] = {};
  for (size_t i = 0; i < sizeof wanted && name[i]; ++i) wanted[i] = name[i];
  for (int i = 0; i < kEntries; ++i) {
    const CardSlotEntry& slot = image.entries[i];
    // Only the used flag marks a taken entry: a loaded file's game code may begin with 0xFF.
    if (!slot.used) {
      // The scan goes on after the first free entry, because a file of the same name may sit in a
      // later one.
      if (free_slot < 0) free_slot = i;
      continue;
    }
    if (std::memcmp(slot.dir.data(), game, 4) == 0 && std::memcmp(slot.dir.data() + 4, maker, 2) == 0 &&
        std::memcmp(slot.dir.data() + kName, wanted, 32) == 0) {
      return kExists;
    }
  }
  if (free_slot < 0) return kNoEnt;
  if (uint64_t{image.free_blocks} * kBlockSize < size) return kInsufficientSpace;
  if (size == 0 || size % kBlockSize != 0) return kLimit;

  // Starts from 0xFF bytes, so fields not set below, such as the icon and comment addresses, keep
  // that value.
  DirectoryEntry entry = unused_entry();
  std::memcpy(entry.data(), game, 4);
  std::memcpy(entry.data() + 4, maker, 2);
  entry[7] = 0;
  std::memcpy(entry.data() + kName, wanted, 32);
  be::store32(entry.data() + kTime, time);
  be::store16(entry.data() + 48, 0);
  be::store16(entry.data() + 50, 1);
  entry[52] = 0x04;
  entry[53] = 0;
  // Fits in 16 bits, because the size was held to the free blocks above.
  be::store16(entry.data() + kBlockCount, uint16_t(size / kBlockSize));

  std::string host_name;
  // Done before any blocks are taken, so a failure here has nothing to undo.
  if (!unique_file_name(image, entry, &host_name)) return kIoError;
  std::vector<uint8_t> data(size, 0);
  const uint16_t hint = image.hint;
  const uint16_t first = allocate_blocks(image, size / kBlockSize);
  if (first == kNoBlock) return kBroken;
  be::store16(entry.data() + kFirstBlock, first);
  // A failed write gives the blocks back and restores the hint, leaving the image as it was before
  // the call.
  if (!write_gci(image, host_name, entry, data)) {
    free_chain(image, first);
    image.hint = hint;
    return kIoError;
  }
  CardSlotEntry& slot = image.entries[free_slot];
  slot.dir = entry;
  slot.data = std::move(data);
  slot.host_name = host_name;
  slot.used = true;
  ++image.stats.created;
  *file_number = uint32_t(free_slot);
  return kReady;
}

int32_t read_entry_data(const CardImage& image, uint32_t file, int64_t offset, uint8_t* out, int64_t length) {
  if (!valid_file(image, file)) return kNoFile;
  const CardSlotEntry& slot = image.entries[file];
  if (!in_range(slot, offset, length)) return kLimit;
  std::memcpy(out, slot.data.data() + offset, size_t(length));
  return kReady;
}

int32_t write_entry_data(CardImage& image, uint32_t file, int64_t offset, const uint8_t* in, int64_t length,
                         uint32_t time) {
  if (!valid_file(image, file)) return kNoFile;
  CardSlotEntry& slot = image.entries[file];
  if (!in_range(slot, offset, length)) return kLimit;
  // Works on copies of the data and the entry. If the host write fails, the slot still holds what
  // the old file holds.
  std::vector<uint8_t> data = slot.data;
  std::memcpy(data.data() + offset, in, size_t(length));
  DirectoryEntry entry = slot.dir;
  be::store32(entry.data() + kTime, time);
  if (!write_gci(image, slot.host_name, entry, data)) return kIoError;
  slot.data = std::move(data);
  slot.dir = entry;
  ++image.stats.data_writes;
  return kReady;
}

// Replaces the header and keeps the data. The entry is stored as given, first block included, so
// callers have to start from the current entry, or delete_entry would later free the wrong chain.
int32_t rewrite_file(CardImage& image, uint32_t file, const DirectoryEntry& entry) {
  if (!valid_file(image, file)) return kNoFile;
  CardSlotEntry& slot = image.entries[file];
  if (!write_gci(image, slot.host_name, entry, slot.data)) return kIoError;
  slot.dir = entry;
  ++image.stats.status_writes;
  return kReady;
}

int32_t delete_entry(CardImage& image, uint32_t file) {
  if (!valid_file(image, file)) return kNoFile;
  CardSlotEntry& slot = image.entries[file];
  // The host file goes first: if it cannot be deleted, the entry and its blocks stay, and the game
  // still sees the file.
  if (int code = 0; !save::delete_file(image.folder + slot.host_name, &code)) {
    ++image.stats.io_errors;
    zarn_log(LogKind::platform, "card: cannot delete %s (%s)", printable_text(slot.host_name).c_str(),
             std::strerror(code));
    return kIoError;
  }
  // Has to come before clear_slot, which overwrites the first block number.
  free_chain(image, be::load16(slot.dir.data() + kFirstBlock));
  clear_slot(slot);
  ++image.stats.deletes;
  return kReady;
}

// Either output may be null when the caller does not want it.
void free_block_count(const CardImage& image, uint64_t* bytes, uint32_t* entries) {
  if (bytes) *bytes = uint64_t{image.free_blocks} * kBlockSize;
  if (entries) {
    uint32_t n = 0;
    for (const CardSlotEntry& slot : image.entries) n += !slot.used;
    *entries = n;
  }
}

// Empties the card by moving its loaded files to a dated folder inside the save folder, so no save
// is erased.
int32_t format_card(CardImage& image) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "format-backup-%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string backup = image.folder + name;
  bool any = false;
  for (const CardSlotEntry& slot : image.entries) any |= slot.used;
  // A card with no files makes no backup folder.
  if (int code = 0; any && !sys::create_folders(backup, &code)) {
    ++image.stats.io_errors;
    zarn_log(LogKind::platform,
             "card: format: the folder %s for the old files cannot be created (%s): nothing formatted",
             printable_text(backup).c_str(), std::strerror(code));
    return kIoError;
  }
  for (CardSlotEntry& slot : image.entries) {
    if (!slot.used) continue;
    // Each file is moved and then released before the next one. If a move fails halfway, the image
    // still lists exactly the loaded files that have not been moved.
    if (int code = 0; !save::move_file(image.folder + slot.host_name, backup + "/" + slot.host_name, &code)) {
      ++image.stats.io_errors;
      zarn_log(LogKind::platform, "card: format: %s could not be moved to %s (%s)",
               printable_text(slot.host_name).c_str(), printable_text(backup).c_str(), std::strerror(code));
      return kIoError;
    }
    free_chain(image, be::load16(slot.dir.data() + kFirstBlock));
    clear_slot(slot);
  }
  init_card_image(image);
  // init_card_image cleared this flag, but an empty formatted card counts as loaded.
  image.loaded = true;
  ++image.stats.formats;
  zarn_log(LogKind::platform, "card: formatted (old files moved to %s)", printable_text(backup).c_str());
  return kReady;
}

}  // namespace zarn::card
