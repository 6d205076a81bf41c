// The room the caches leave free for the saves. The data folder often shares its file system with
// the user folder; a cache only holds what the next start can compute again, a save holds the
// player's progress. So a cache writes only while the write leaves kSaveRoom free, and a cache on
// a file system without that room gives its space back instead.
//
// The rule holds across a write: before it, the free space must cover kSaveRoom, the cache's
// write-ahead log as it stands and twice the most the write can add to the log (its frames, then
// the checkpoint that may follow its commit and copies the log into the database). After it at
// least kSaveRoom and the log stay free, so the checkpoint that gives the log back always fits.
// One cache write at a time in the process (hold_room), so that the two caches' writes are not
// both measured against the same free space.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::sqlite {

// A save writes its new file beside the old one and renames it over it: it needs the new file's
// size free. The largest file a card holds is 2043 blocks of 8 KiB with its 64-byte entry, just
// under 16 MiB (the 128 Mbit card; 251 blocks, 2 MiB, on the default 16 Mbit one). The MiB above
// that covers the file system's block rounding and the save folder's entries.
inline constexpr uint64_t kSaveRoom = uint64_t{17} << 20;

// A log past this is checkpointed after a commit and truncated back to it when it restarts: the
// room a cache needs beyond kSaveRoom for its log stays small, for a few checkpoints a run.
inline constexpr uint64_t kLogLimit = uint64_t{256} << 10;

// What an open may add: the shared-memory index (32 KiB), and a new file's first pages with the
// log of its schema write.
inline constexpr uint64_t kOpenRoom = uint64_t{128} << 10;

// The space an unprivileged writer may still take on the file system of `folder` (its nearest
// folder that exists); nullopt when the system cannot say.
std::optional<uint64_t> free_space(const std::filesystem::path& folder);

// One write transaction: the bytes of the rows it writes (values and index keys) and how many rows
// it inserts, changes or deletes.
struct WriteShape {
  uint64_t bytes = 0;
  uint64_t rows = 0;
};
// A write whose rows are not counted beforehand (a delete by a condition, a vacuum).
inline constexpr uint64_t kAnyRows = UINT64_MAX;

// The most a write of `shape` adds to the write-ahead log of a database of `file_pages` pages of
// `page_size` bytes with `btrees` B-trees (the table and its indexes).
uint64_t log_bound(const WriteShape& shape, uint64_t file_pages, uint32_t page_size, int btrees);

// The free space a write needs under the rule: `kept` (kSaveRoom), the log as it stands and twice
// the write's bound.
uint64_t room_needed(uint64_t kept, uint64_t log_bytes, uint64_t bound);

// The shortage in a line's words: "its disk has 1.2 MiB free, less than the 17.0 MiB kept free
// for the saves", or "... and a write could leave less than the ..." when it has more.
std::string room_shortage(uint64_t free, uint64_t kept);

// Held across one cache write: its room check, its transaction and the checkpoint after it.
std::unique_lock<std::mutex> hold_room();

}  // namespace corvane::sqlite
