// The emulated memory card in memory (FAT, 127 directory entries, each file's data), rebuilt
// from the save folder's .gci files at every mount. Every change is written to its .gci file
// with a safe write before the image changes, so a failed host write leaves both as they
// were. Files of other games load while they leave room for the running game's saves;
// unusable files are skipped, never changed. Game thread only.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn::card {

inline constexpr uint32_t kBlockSize = 8192;
inline constexpr uint32_t kEntrySize = 64;
inline constexpr int kEntries = 127;
inline constexpr uint16_t kSystemBlocks = 5;
inline constexpr uint16_t kNoBlock = 0xFFFF;
inline constexpr uint64_t kMinGci = kBlockSize + kEntrySize, kMaxGci = 2048ull * kBlockSize + kEntrySize;

// SDK result codes used by the image.
enum Result : int32_t {
  kReady = 0, kNoFile = -4, kIoError = -5, kBroken = -6, kExists = -7, kNoEnt = -8, kInsufficientSpace = -9,
  kLimit = -11,
};

using DirectoryEntry = std::array<uint8_t, kEntrySize>;

inline constexpr uint32_t kNoAddress = 0xFFFFFFFF;  // icon data or comment: none
inline constexpr uint32_t kIconAddressLimit = 512;  // icon data begins in a file's first 512 bytes
inline constexpr uint32_t kCommentBlockLimit = 8128;  // the 64-byte comment stays inside one block
inline constexpr uint32_t kCommentSize = 64;

// Where a file's banner, icons and the game's own data begin, from its directory entry's icon
// address and formats (the running offset starts at 0 when the entry has no icon address).
struct IconLayout {
  uint32_t banner = kNoAddress, banner_palette = kNoAddress;
  uint32_t icons[8] = {kNoAddress, kNoAddress, kNoAddress, kNoAddress, kNoAddress, kNoAddress, kNoAddress, kNoAddress};
  uint32_t icon_palette = kNoAddress;
  uint32_t data = 0;
};
IconLayout icon_layout(const DirectoryEntry& entry);

// The card checks of a loaded file: its icon and comment addresses keep to the card's rules and,
// with the layout they give, lie inside its `data_size` bytes.
bool entry_fits_file(const DirectoryEntry& entry, uint64_t data_size);

struct CardSlotEntry {
  bool used = false;
  DirectoryEntry dir;
  std::vector<uint8_t> data;
  std::string host_name;
};

struct CardStats {
  uint64_t loads = 0, ignored = 0, orphans = 0, created = 0, data_writes = 0, status_writes = 0, deletes = 0,
           formats = 0, io_errors = 0;
};

struct CardImage {
  std::string folder;  // ends with '/'
  int16_t mbit = 16;
  uint16_t total_blocks = 256;
  uint16_t fat[2048] = {};
  uint16_t free_blocks = 251;
  uint16_t hint = 4;
  CardSlotEntry entries[kEntries];
  bool loaded = false;
  CardStats stats;
};

// Clears the image for a card of `mbit` (4 to 128; other sizes count as 16), then resets it.
void setup_card_image(CardImage& image, int mbit);
void init_card_image(CardImage& image);

// The folder of saves: "saves" in the user folder (which is $ZARN_USER_DIR when set; this
// platform has no saved-games folder); decided once per process, ends with '/'.
const std::string& save_folder();

// Two files of one card file (game, maker and name): the one that passes the card checks is
// loaded, then the one whose data is not blank (all 0 or all 0xFF), then the newer by its
// modification time, then the first by name. The running game's files are placed smallest
// first, so that one huge file cannot keep its saves off the card. A file that loses such a
// choice or does not fit gets a log line and stays in the folder as it is, under its own name,
// for a later run with room; nothing this run writes lands on it (new files take a name no
// file in the folder has).
int32_t load_card_folder(CardImage& image, const std::string& folder, const uint8_t game[4], const uint8_t maker[2]);
// Whether saves can be kept in `folder`: it exists or can be made, and a file can be written
// in it. False with a plain reason otherwise.
bool save_folder_usable(const std::string& folder, std::string* why);
uint16_t fat_next_block(const CardImage& image, uint32_t block);
uint16_t allocate_blocks(CardImage& image, uint32_t n);
int32_t create_entry(CardImage& image, const char* name, uint32_t size, const uint8_t game[4], const uint8_t maker[2],
                     uint32_t time, uint32_t* file_number);
int32_t read_entry_data(const CardImage& image, uint32_t file, int64_t offset, uint8_t* out, int64_t length);
int32_t write_entry_data(CardImage& image, uint32_t file, int64_t offset, const uint8_t* in, int64_t length,
                         uint32_t time);
int32_t rewrite_file(CardImage& image, uint32_t file, const DirectoryEntry& entry);
int32_t delete_entry(CardImage& image, uint32_t file);
void free_block_count(const CardImage& image, uint64_t* bytes, uint32_t* entries);
int32_t format_card(CardImage& image);
std::string gci_file_name(const DirectoryEntry& entry);

}  // namespace zarn::card
