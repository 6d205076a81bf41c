/*
 * Finds catalog functions in guest code and answers lookups by name. A scan marks the words where
 * a function can start, then compares each marked word with the catalog by size, first word and
 * masked CRC. Matches are kept in the context's Hle state as pairs of catalog index and address,
 * beside a set that stops a second scan from adding them again and a count per entry. The name
 * lookups walk those pairs, so they see only what earlier scans stored.
 */
#include "runtime/hle/recognition.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/hle/registry.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/ppc/instruction.h"

extern const CatalogEntry zarn_sdk_catalog[];
extern const uint32_t zarn_sdk_catalog_count;

namespace {

using zarn::hle::Hle;
using zarn::hle::hle_of;

// Derives the name index, the set of recorded matches and the counts per entry from the catalog
// and the copies. emplace keeps the first entry of a repeated name.
void build_index(Hle& h) {
  h.index.clear();
  for (uint32_t i = 0; i < h.catalog_count; ++i) h.index.emplace(h.catalog[i].name, i);
  h.copies_per_entry.assign(h.catalog_count, 0);
  h.recorded.clear();
  for (const RecognizedCopy& c : h.copies) {
    // The key holds the index in the high half and the address in the low one: entry 5 at
    // 0x80010000 becomes 0x0000000580010000.
    h.recorded.insert(uint64_t(c.catalog_index) << 32 | c.address);
    if (c.catalog_index < h.catalog_count) ++h.copies_per_entry[c.catalog_index];
  }
}

// The constructor sets only the catalog pointer and count, so copies_per_entry can still be empty.
// Code that indexes it must call this first.
void ensure_index(Hle& h) {
  if (h.index.empty() && h.catalog_count) build_index(h);
}

int64_t find_index(Hle& h, const char* name) {
  if (!name) return -1;
  ensure_index(h);
  auto it = h.index.find(name);
  return it == h.index.end() ? -1 : int64_t(it->second);
}

}  // namespace

zarn::hle::Hle::Hle() : catalog(zarn_sdk_catalog), catalog_count(zarn_sdk_catalog_count) {}

const CatalogEntry* zarn_sdk_catalog_entries(uint32_t* count) {
  if (count) *count = zarn_sdk_catalog_count;
  return zarn_sdk_catalog;
}

const CatalogEntry* zarn_hle_catalog(const CpuContext* ctx, uint32_t* count) {
  const Hle* h = hle_of(ctx);
  if (count) *count = h ? h->catalog_count : 0;
  return h ? h->catalog : nullptr;
}

// Keeps the pointer, not a copy, so the entries must outlive their use here. With null entries the
// count passed in is ignored.
void zarn_hle_set_catalog(CpuContext* ctx, const CatalogEntry* entries, uint32_t count) {
  Hle* h = hle_of(ctx);
  if (!h) return;
  h->catalog = entries ? entries : zarn_sdk_catalog;
  h->catalog_count = entries ? count : zarn_sdk_catalog_count;
  // Cleared before the rebuild, since the stored indexes refer to the previous catalog and would
  // otherwise be counted against the new one.
  h->copies.clear();
  build_index(*h);
}

bool zarn_hle_trace(const CpuContext* ctx) {
  const Hle* h = hle_of(ctx);
  return h && h->trace;
}
void zarn_hle_set_trace(CpuContext* ctx, bool on) {
  if (Hle* h = hle_of(ctx)) h->trace = on;
}

// Changes the caller's ranges: sizes are rounded down to whole words, and a range that is
// unaligned or has no readable bytes comes back with size 0.
uint32_t zarn_hle_scan_sections(CpuContext* ctx, ScanRange* ranges, uint32_t count, const char* label) {
  Hle* h = hle_of(ctx);
  if (!h) return 0;
  Hle& r = *h;
  ensure_index(r);
  struct Live {
    uint32_t address, size;
    const uint8_t* bytes;
    std::vector<uint8_t> candidate;
  };
  std::vector<Live> live;
  for (uint32_t i = 0; i < count; ++i) {
    ScanRange& range = ranges[i];
    range.size &= ~3u;
    const uint8_t* bytes = GuestRam(ctx).cached_bytes(range.address, range.size);
    if (!bytes || (range.address & 3)) {
      range.size = 0;
      continue;
    }
    live.push_back({range.address, range.size, bytes, std::vector<uint8_t>(range.size / 4, 0)});
  }
  // Candidates: the word after a blr (unless a zero word hides it), and every bl target.
  for (Live& range : live) {
    // Starts false for each range, so a function at the very start of one is found only if a bl in
    // this scan points at it.
    bool after_blr = false;
    for (uint32_t i = 0; i < range.size / 4; ++i) {
      uint32_t word = zarn::be::load32(range.bytes + 4 * i);
      if (after_blr && word != 0) range.candidate[i] = 1;
      after_blr = word == zarn::ppc::kBlr;
      if (zarn::ppc::is_bl(word)) {
        const uint32_t target = zarn::ppc::branch_target(range.address + 4 * i, word);
        for (Live& other : live) {
          // A target below the range wraps to a huge offset, so the one comparison rejects both
          // sides: 0x8001FFFC - 0x80020000 = 0xFFFFFFFC.
          uint32_t offset = target - other.address;
          if (offset < other.size && (offset & 3) == 0) other.candidate[offset / 4] = 1;
        }
      }
    }
  }
  // Matching waits until all ranges have been marked, because a bl in the last one can make a
  // candidate in the first.
  uint32_t matches = 0;
  for (Live& range : live) {
    for (uint32_t i = 0; i < range.size / 4; ++i) {
      if (!range.candidate[i]) continue;
      uint32_t address = range.address + 4 * i;
      uint32_t word = zarn::be::load32(range.bytes + 4 * i);
      uint32_t room = range.size - 4 * i;
      for (uint32_t e = 0; e < r.catalog_count; ++e) {
        const CatalogEntry& entry = r.catalog[e];
        // The cheap tests come before the CRC, and the check against room keeps the CRC from
        // reading past the range. The loop goes on after a match, so two entries with the same
        // body are both recorded at one address.
        if (entry.size == 0 || (word & entry.first_mask) != entry.first_word || entry.size > room) continue;
        if (zarn_hle_masked_crc(range.bytes + 4 * i, address, entry.size) != entry.hash) continue;
        ++matches;
        // A module linked again is scanned again: its copies are already on record.
        if (!r.recorded.insert(uint64_t(e) << 32 | address).second) continue;
        // Beyond the capacity neither the copy nor the count is added, so the two stay in step:
        // 4100 matches return 4100 but leave 4096 in both.
        if (r.copies.size() < kRecognitionCapacity) {
          r.copies.push_back({uint16_t(e), address});
          ++r.copies_per_entry[e];
        }
        if (r.trace) std::fprintf(stderr, "zarn hle: %s: %s at %08X\n", label ? label : "", entry.name, address);
      }
    }
  }
  return matches;
}

// Takes the first 16 sections that are not empty and scans them together, so that calls from one
// section mark functions in another.
uint32_t zarn_hle_scan_module(CpuContext* ctx, const uint32_t* addresses, const uint32_t* sizes, uint32_t count,
                              const char* label) {
  ScanRange ranges[16];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < 16; ++i) {
    if (sizes[i] == 0) continue;
    ranges[n++] = {addresses[i], sizes[i] & ~3u};
  }
  return zarn_hle_scan_sections(ctx, ranges, n, label);
}

uint32_t zarn_hle_scan_range(CpuContext* ctx, uint32_t address, uint32_t size, const char* label) {
  ScanRange range{address, size & ~3u};
  return zarn_hle_scan_sections(ctx, &range, 1, label);
}

// The pointer leads into the vector itself; a later scan that adds copies can move it, and a new
// catalog empties it.
const RecognizedCopy* zarn_hle_recognized(const CpuContext* ctx, uint32_t* count) {
  const Hle* h = hle_of(ctx);
  if (count) *count = h ? uint32_t(h->copies.size()) : 0;
  return h ? h->copies.data() : nullptr;
}

// Returns the full number of copies even when it exceeds capacity, so a caller must not read more
// than capacity addresses. Null addresses only counts. The order is that of discovery, not of
// address.
uint32_t zarn_hle_find_copies(const CpuContext* ctx, const char* name, uint32_t* addresses, uint32_t capacity) {
  Hle* h = hle_of(ctx);
  if (!h || find_index(*h, name) < 0) return 0;
  Hle& r = *h;
  uint32_t n = 0;
  for (const RecognizedCopy& c : r.copies) {
    // Any catalog entry of that name (names are unique in the SDK list; tests may repeat one).
    if (std::strcmp(r.catalog[c.catalog_index].name, name) != 0) continue;
    if (addresses && n < capacity) addresses[n] = c.address;
    ++n;
  }
  return n;
}

uint32_t zarn_hle_find(const CpuContext* ctx, const char* name, uint32_t* count) {
  Hle* h = hle_of(ctx);
  uint32_t n = 0, lowest = 0;
  if (h && find_index(*h, name) >= 0) {
    for (const RecognizedCopy& c : h->copies) {
      if (std::strcmp(h->catalog[c.catalog_index].name, name) != 0) continue;
      if (n == 0 || c.address < lowest) lowest = c.address;
      ++n;
    }
  }
  if (count) *count = n;
  return lowest;
}

uint32_t zarn_hle_catalog_size(const CpuContext* ctx, const char* name) {
  Hle* h = hle_of(ctx);
  int64_t index = h ? find_index(*h, name) : -1;
  return index < 0 ? 0 : h->catalog[index].size;
}

// The size is filled in from the catalog even when the result is 0 because the function is absent
// or has several copies.
uint32_t zarn_hle_find_unique(const CpuContext* ctx, const char* name, uint32_t* size) {
  uint32_t count = 0;
  uint32_t address = zarn_hle_find(ctx, name, &count);
  if (size) *size = zarn_hle_catalog_size(ctx, name);
  return count == 1 ? address : 0;
}

// Several copies still give the lowest address, with a message on stderr; only a name without
// copies gives 0.
uint32_t zarn_native_find(const CpuContext* ctx, const char* name) {
  uint32_t count = 0;
  uint32_t address = zarn_hle_find(ctx, name, &count);
  if (count == 1) return address;
  std::fprintf(stderr, "zarn native: %s %s by signature\n", name, count == 0 ? "not found" : "recognized several times");
  return address;
}

const char* zarn_hle_find_containing(const CpuContext* ctx, uint32_t address, uint32_t* start) {
  const Hle* h = hle_of(ctx);
  if (!h) return nullptr;
  const Hle& r = *h;
  for (const RecognizedCopy& c : r.copies) {
    const CatalogEntry& entry = r.catalog[c.catalog_index];
    // The unsigned difference also rejects addresses below the copy. With a start of 0x8001000C
    // and size 8, 0x80010010 gives 4 and is inside, while 0x80010014 gives 8 and is not.
    if (address - c.address < entry.size) {
      if (start) *start = c.address;
      return entry.name;
    }
  }
  return nullptr;
}

// Underscores are skipped in the name only, so a prefix that itself begins with one never matches.
bool zarn_hle_name_has_prefix(const char* name, const char* prefix) {
  if (!name || !prefix) return false;
  while (*name == '_') ++name;
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Spans from the lowest start to the highest end, which is exclusive, so unrelated functions in
// between fall inside too. Without a match low and high are left untouched.
bool zarn_hle_library_range(const CpuContext* ctx, const char* prefix, uint32_t* low, uint32_t* high) {
  Hle* h = hle_of(ctx);
  if (!h) return false;
  Hle& r = *h;
  ensure_index(r);
  bool found = false;
  uint32_t lo = 0, hi = 0;
  for (const RecognizedCopy& c : r.copies) {
    const CatalogEntry& entry = r.catalog[c.catalog_index];
    // Functions with several copies are left out, as a copy far from the library would stretch the
    // range.
    if (r.copies_per_entry[c.catalog_index] != 1 || !zarn_hle_name_has_prefix(entry.name, prefix)) continue;
    uint32_t end = c.address + entry.size;
    if (!found || c.address < lo) lo = c.address;
    if (!found || end > hi) hi = end;
    found = true;
  }
  if (found) {
    if (low) *low = lo;
    if (high) *high = hi;
  }
  return found;
}

std::string zarn_hle_summary(CpuContext* ctx) {
  Hle* h = hle_of(ctx);
  if (!h) return {};
  Hle& r = *h;
  ensure_index(r);
  uint32_t once = 0, several = 0, absent = 0;
  for (uint32_t e = 0; e < r.catalog_count; ++e) {
    uint32_t n = r.copies_per_entry[e];
    (n == 0 ? absent : n == 1 ? once : several)++;
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "HLE: %u catalog functions recognized once, %u several times, %u absent (%u in total); %u active "
                "replacements",
                once, several, absent, r.catalog_count, zarn_hle_table_count(ctx));
  return line;
}

void zarn_hle_report(CpuContext* ctx, FILE* file) {
  Hle* h = hle_of(ctx);
  if (!h) return;
  std::fprintf(file, "%s\n", zarn_hle_summary(ctx).c_str());
  const Hle& r = *h;
  if (!r.trace) return;
  for (const HleReplacement& e : ctx->bridge.table) {  // in table-slot order
    // An address of 0 marks a table slot without a replacement.
    if (e.address == 0) continue;
    std::fprintf(file, "  replacement %-10s %08X: %llu calls\n", e.name ? e.name : "?", e.address,
                 (unsigned long long)e.calls);
  }
}
