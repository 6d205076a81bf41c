#include "platform/gx/cache_room.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace corvane::sqlite {
namespace {

// Each frame of the log is a page with a 24-byte header.
constexpr uint64_t kFrameHeader = 24;
// Levels of a B-tree: with 4 KiB pages and the caches' keys, four levels hold millions of rows.
constexpr uint64_t kMaxDepth = 4;
// The first page (the file's size and change counter) and a free-list trunk page.
constexpr uint64_t kHeaderPages = 2;
// Overflow pages are full; a leaf or index page that splits leaves its halves at least half full
// of the cells they hold, so new content fills at most twice its size in pages.
constexpr uint64_t kFillFactor = 2;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

std::string mib(uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

}  // namespace

std::optional<uint64_t> free_space(const std::filesystem::path& folder) {
  // A folder that is not made yet will be made on its nearest existing parent's file system.
  std::filesystem::path at = folder;
  std::error_code ec;
  while (!at.empty() && !std::filesystem::exists(at, ec) && at.parent_path() != at) at = at.parent_path();
  if (at.empty()) at = ".";
  struct statvfs st {};
  if (::statvfs(at.c_str(), &st) != 0) return std::nullopt;
  return saturating_mul(st.f_bavail, st.f_frsize);
}

uint64_t log_bound(const WriteShape& shape, uint64_t file_pages, uint32_t page_size, int btrees) {
  const uint64_t page = page_size > 4 ? page_size : 4096;
  const uint64_t trees = btrees > 0 ? static_cast<uint64_t>(btrees) : 1;
  // A transaction writes every page it changes to the log once, at its commit: the existing pages
  // on each row's path from a tree's root to its leaf (at most every page of the file), the new
  // pages its bytes fill (an overflow page holds a page less its 4-byte link), and a split at
  // each level of every tree.
  const uint64_t existing = std::min(file_pages, saturating_mul(shape.rows, trees * kMaxDepth));
  const uint64_t filled = saturating_mul(kFillFactor, shape.bytes / (page - 4) + 1);
  const uint64_t pages = saturating_add(saturating_add(existing, filled), trees * (kMaxDepth + 1) + kHeaderPages);
  return saturating_mul(pages, page + kFrameHeader);
}

uint64_t room_needed(uint64_t kept, uint64_t log_bytes, uint64_t bound) {
  return saturating_add(saturating_add(kept, log_bytes), saturating_mul(2, bound));
}

std::string room_shortage(uint64_t free, uint64_t kept) {
  if (free < kept)
    return "its disk has " + mib(free) + " free, less than the " + mib(kept) + " kept free for the saves";
  return "its disk has " + mib(free) + " free, and a write could leave less than the " + mib(kept) +
         " kept free for the saves";
}

std::unique_lock<std::mutex> hold_room() {
  static std::mutex room;
  return std::unique_lock<std::mutex>(room);
}

}  // namespace corvane::sqlite
