/*
 * Puts host functions in place of guest functions, looking a guest function up by name among the
 * recognized copies and entering its address in the replacement table. The replace functions
 * settle on an address, and zarn_hle_install does the table insertion, resets the call count and
 * marks the address in a bitmap of candidates. State lives in the Hle object reached through
 * hle_of(ctx): hook list, bitmap, graphics tallies and forced-argument items. The hook list has to
 * be set before installs, since an install searches it to decide whether to warn. The
 * forced-argument part parses a setting into items and installs one shared native that applies
 * them on function entry.
 */
#include "runtime/hle/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portable/printable_text.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/recognition.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"
#include "runtime/log/setting_path.h"

namespace {

using zarn::hle::ForceArgItem;
using zarn::hle::Hle;
using zarn::hle::hle_of;

// ZARN_HLE_STACK_FILL: bytes filled without a SIZE, and the most it fills.
constexpr uint64_t kStackFillDefault = 256;
constexpr uint64_t kStackFillMax = 4096;

// Appends a name whole or leaves the list untouched, so a truncated name never appears. The length
// test counts the separating blank, needed once the list has content, and the terminator, which
// memcpy carries over with the name. The list must already be a terminated string.
void append_missing(char* list, uint32_t capacity, const char* name) {
  if (!list || capacity == 0) return;
  size_t used = std::strlen(list);
  size_t need = std::strlen(name) + (used ? 1 : 0);
  if (used + need + 1 > capacity) return;
  if (used) list[used++] = ' ';
  std::memcpy(list + used, name, std::strlen(name) + 1);
}

}  // namespace

// Stores the pointer and copies nothing, so the array has to outlive the installs that search it.
// A null array forces the count to 0, which keeps the later binary search on an empty range.
void zarn_hle_set_hook_list(CpuContext* ctx, const uint32_t* addresses, uint32_t count) {
  if (Hle* h = hle_of(ctx)) {
    h->hooks = addresses;
    h->hook_count = addresses ? count : 0;
  }
}

// Reads the byte first and the size second, and writes the outputs once both are accepted. The
// size is capped and then rounded down to a multiple of 4: 5000 becomes 4096, 10 becomes 8, and
// anything below 4 becomes 0.
bool zarn_hle_parse_stack_fill(const char* value, uint8_t* byte, uint32_t* size, std::string* problem) {
  std::string_view text = value ? value : "";
  const size_t colon = text.find(':');
  std::string_view fill = text.substr(0, colon);
  // The prefix is dropped when something follows it, so a bare "0x" is not turned into empty text.
  if (fill.size() > 2 && fill[0] == '0' && (fill[1] == 'x' || fill[1] == 'X')) fill.remove_prefix(2);
  uint64_t b = 0, n = kStackFillDefault;
  std::string why = zarn::unsigned_problem(fill, 0, 0xFF, 16, &b);
  // The size is looked at after the byte has passed, so the reported problem belongs to the first
  // bad part. A colon with nothing behind it still hands an empty size to the number reader
  // instead of falling back to the default.
  if (why.empty() && colon != std::string_view::npos)
    why = zarn::unsigned_problem(text.substr(colon + 1), 0, UINT32_MAX, zarn::kPrefixedBase, &n);
  if (!why.empty()) {
    if (problem) *problem = why;
    return false;
  }
  *byte = uint8_t(b);
  *size = uint32_t(std::min<uint64_t>(n, kStackFillMax)) & ~3u;
  return true;
}

// Starts the graphics tallies afresh along with the table. The forced-argument items and the hook
// list are not touched here.
void zarn_hle_init(CpuContext* ctx, bool trace) {
  zarn_hle_bridge_reset(ctx);
  if (Hle* h = hle_of(ctx)) {
    h->gx_missing[0] = 0;
    h->gx_replaced = 0;
  }
  zarn_hle_set_trace(ctx, trace);
  // Its bytes whatever they are: a value that is no fill is refused by name, never unset.
  if (const std::optional<std::string> value = zarn::env_bytes("ZARN_HLE_STACK_FILL")) {
    // Both stay unset when parsing fails, so they may be read in the success branch alone.
    uint8_t byte;
    uint32_t size;
    std::string problem;
    if (zarn_hle_parse_stack_fill(value->c_str(), &byte, &size, &problem)) {
      zarn_hle_set_stack_fill(ctx, size, byte);
      std::fprintf(stderr, "zarn hle: ZARN_HLE_STACK_FILL: %u bytes below r1 set to 0x%02X on entry into each replacement\n",
                   size, byte);
    } else {
      zarn::note_refused_setting("ZARN_HLE_STACK_FILL", *value, problem, "no stack fill");
    }
  }
  ctx->hle_dispatch = zarn_hle_dispatch;
  ctx->state.host_call = zarn_hle_host_call;
}

// Sets one bit per 4-byte guest word. The offset shifted right by 5 picks the byte, which covers
// 32 bytes of guest memory, and address bits 2 to 4 pick the bit. For address 0x80010010 at offset
// 0x10010 that is byte 0x800, bit 4.
void zarn_hle_mark_candidate(CpuContext* ctx, uint32_t address) {
  if (!ctx) return;
  const std::optional<uint32_t> cached = zarn::cpu::cached_offset(address, 1, ctx->state.ram_size);
  // An address without a cached offset gets no bit. The caller is not told, and zarn_hle_install
  // still reports success for it.
  if (!cached) return;
  const uint32_t offset = *cached;
  Hle* h = hle_of(ctx);
  if (!h) return;
  Hle& r = *h;
  // The bitmap is created on the first mark, and again if either the context's pointer or the
  // vector has been cleared. It then starts with all bits zero.
  if (!ctx->hle_candidates || r.candidates.empty()) {
    // Off when the setting begins with "0", whatever follows.
    const std::optional<std::string> filter = zarn::env_bytes("ZARN_HOST_CALL_FILTER");
    // An empty setting does not match, because index 0 of an empty std::string is the null
    // character. Returning here creates no bitmap.
    if (filter && (*filter)[0] == '0') return;
    // One bit for each word of RAM, rounded up to whole bytes: 24 MiB holds 6291456 words and
    // takes 786432 bytes.
    r.candidates.assign((ctx->state.ram_size / 4 + 7) / 8, 0);
    // The context holds a raw pointer into the vector, so whatever resizes or reassigns the vector
    // must set this pointer again.
    ctx->hle_candidates = r.candidates.data();
  }
  r.candidates[offset >> 5] |= uint8_t(1u << ((address >> 2) & 7));
  zarn_cpu_forget_blocks(ctx);
}

// The common end of the replace functions. False means that the address was 0 or the table took no
// entry; a missing hook merely prints a warning and the result stays true.
bool zarn_hle_install(CpuContext* ctx, uint32_t address, const char* name, NativeFn native) {
  if (address == 0) {  // 0 marks a free slot: no entry can have it
    std::fprintf(stderr, "zarn hle: %s: no replacement at address 0\n", name ? name : "?");
    return false;
  }
  if (!zarn_hle_table_insert(ctx, address, native, name)) {
    std::fprintf(stderr, "zarn hle: replacement table full\n");
    return false;
  }
  Hle* h = hle_of(ctx);
  if (HleReplacement* e = zarn_hle_table_find(ctx, address)) e->calls = 0;  // a new native starts counting anew
  zarn_hle_mark_candidate(ctx, address);
  // With no list the range is empty, the search finds nothing, and addresses up to 0xEFFFFFFF get
  // the warning.
  const uint32_t* hooks = h ? h->hooks : nullptr;
  const uint32_t hook_count = h ? h->hook_count : 0;
  // binary_search needs the list in ascending order; in an unsorted list a hooked address could be
  // missed and wrongly reported.
  if (address <= 0xEFFFFFFFu && !std::binary_search(hooks, hooks + hook_count, address)) {
    std::fprintf(stderr,
                 "zarn hle: %s (%08X) was not compiled with a hook: only the calls that go through the chassis will be "
                 "replaced (add the address to game.toml, [hle.hooks])\n",
                 name ? name : "?", address);
  }
  if (zarn_hle_trace(ctx)) std::fprintf(stderr, "zarn hle: replacement %s at %08X\n", name ? name : "?", address);
  return true;
}

// Predicts where a function must lie when the named ones stand directly before it, back to back.
// The first name has to be recognized exactly once; the others contribute their catalog sizes and
// are not looked up themselves. With a single anchor at 0x80010004 of size 8, the prediction is
// 0x8001000C. The result is 0 unless a recognized copy starts exactly there.
uint32_t zarn_hle_anchor_sequence(const CpuContext* ctx, const char* name, const char* const* names, uint32_t count) {
  if (!names || count == 0) return 0;
  uint32_t anchor_count = 0;
  uint32_t address = zarn_hle_find(ctx, names[0], &anchor_count);
  if (anchor_count != 1) return 0;
  uint32_t size = zarn_hle_catalog_size(ctx, names[0]);
  if (size == 0) return 0;
  address += size;
  for (uint32_t i = 1; i < count; ++i) {
    uint32_t s = zarn_hle_catalog_size(ctx, names[i]);
    // An unknown size would shift the sum and could make a wrong copy match, so the search gives
    // up.
    if (s == 0) return 0;
    address += s;
  }
  uint32_t copies[16];
  // The returned total may exceed the buffer, so it is clamped before it serves as an index bound.
  uint32_t n = std::min<uint32_t>(zarn_hle_find_copies(ctx, name, copies, 16), 16);
  for (uint32_t i = 0; i < n; ++i) {
    if (copies[i] == address) return address;
  }
  return 0;
}

// The mirror case: picks the copy whose end touches the start of a neighbour recognized exactly
// once. If the neighbour starts at 0x80010014 and the size is 8, the copy at 0x8001000C is taken.
// Padding between the two would prevent a match.
uint32_t zarn_hle_anchor_before(const CpuContext* ctx, const char* name, const char* neighbour) {
  uint32_t count = 0;
  uint32_t next = zarn_hle_find(ctx, neighbour, &count);
  uint32_t size = zarn_hle_catalog_size(ctx, name);
  if (count != 1 || size == 0) return 0;
  uint32_t copies[16];
  uint32_t n = std::min<uint32_t>(zarn_hle_find_copies(ctx, name, copies, 16), 16);
  for (uint32_t i = 0; i < n; ++i) {
    if (copies[i] + size == next) return copies[i];
  }
  return 0;
}

// Chooses by address range. A single copy is installed without looking at the library at all;
// several copies need exactly one inside the range, because with two there is nothing left to tell
// them apart.
bool zarn_hle_replace_in_library(CpuContext* ctx, const char* name, const char* library, NativeFn native) {
  uint32_t copies[16];
  uint32_t total = zarn_hle_find_copies(ctx, name, copies, 16);
  // The messages print the full total, while the loop below walks the copies that fit in the
  // buffer.
  uint32_t n = std::min<uint32_t>(total, 16);
  if (n == 0) return false;
  if (n == 1) return zarn_hle_install(ctx, copies[0], name, native);
  uint32_t low = 0, high = 0;
  if (!library || !zarn_hle_library_range(ctx, library, &low, &high)) {
    std::fprintf(stderr, "zarn hle: %s recognized %u times and library %s not found: no replacement\n", name, total,
                 library ? library : "(none)");
    return false;
  }
  uint32_t inside = 0, chosen = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The range is half open: a copy starting at low counts, one starting at high does not.
    if (copies[i] >= low && copies[i] < high) {
      ++inside;
      chosen = copies[i];
    }
  }
  if (inside == 1) {
    if (zarn_hle_trace(ctx)) {
      std::fprintf(stderr, "zarn hle: %s recognized %u times, copy %08X kept (library %s %08X-%08X)\n", name, total,
                   chosen, library, low, high);
    }
    return zarn_hle_install(ctx, chosen, name, native);
  }
  if (inside > 1) {
    std::fprintf(stderr, "zarn hle: %s: several copies in library %s (%08X-%08X): no replacement\n", name, library, low,
                 high);
  } else {
    std::fprintf(stderr, "zarn hle: %s: none of the %u copies in library %s (%08X-%08X): no replacement\n", name, total,
                 library, low, high);
  }
  return false;
}

// Uses the anchors and the neighbour when the name has several copies, or none of them when it has
// one. A name lands in the missing list for any failure, including a full table, not just for an
// unrecognized function.
bool zarn_hle_replace(CpuContext* ctx, const char* name, const char* library, NativeFn native,
                      const char* const* anchors, uint32_t anchor_count, const char* neighbour, char* missing,
                      uint32_t missing_capacity) {
  uint32_t count = 0;
  uint32_t address = zarn_hle_find(ctx, name, &count);
  bool ok = false;
  if (count == 1) {
    ok = zarn_hle_install(ctx, address, name, native);
  } else if (count > 1) {
    // 0 can stand for "nothing chosen" because no replacement may sit at address 0.
    uint32_t chosen = anchor_count ? zarn_hle_anchor_sequence(ctx, name, anchors, anchor_count) : 0;
    if (!chosen && neighbour) chosen = zarn_hle_anchor_before(ctx, name, neighbour);
    if (chosen) {
      if (zarn_hle_trace(ctx)) {
        std::fprintf(stderr, "zarn native: %s recognized %u times, copy %08X kept by anchoring\n", name, count, chosen);
      }
      ok = zarn_hle_install(ctx, chosen, name, native);
    } else {
      // Reached when anchors and neighbour settled nothing. The library step then either installs
      // or prints why it did not.
      ok = zarn_hle_replace_in_library(ctx, name, library, native);
    }
  }
  if (!ok) append_missing(missing, missing_capacity, name);
  return ok;
}

// Fixes the library to "GX" and keeps the tallies in the Hle object. Without that object a null
// list of capacity 0 is passed, which append_missing ignores.
bool zarn_hle_replace_gx(CpuContext* ctx, const char* name, NativeFn native, const char* const* anchors,
                         uint32_t anchor_count, const char* neighbour) {
  Hle* h = hle_of(ctx);
  bool ok = zarn_hle_replace(ctx, name, "GX", native, anchors, anchor_count, neighbour, h ? h->gx_missing : nullptr,
                             h ? sizeof h->gx_missing : 0);
  if (ok && h) ++h->gx_replaced;
  return ok;
}

// The pointer leads into the live state: later failures extend the text and zarn_hle_init empties
// it.
const char* zarn_hle_gx_missing(const CpuContext* ctx) {
  const Hle* h = hle_of(ctx);
  return h ? h->gx_missing : "";
}
uint32_t zarn_hle_gx_replaced(const CpuContext* ctx) {
  const Hle* h = hle_of(ctx);
  return h ? h->gx_replaced : 0;
}

// Counts successful installs, not copies found, so the result can be lower than the number of
// copies if the table fills up.
uint32_t zarn_hle_replace_all(CpuContext* ctx, const char* name, NativeFn native) {
  uint32_t copies[kRecognitionCapacity];
  uint32_t n = std::min<uint32_t>(zarn_hle_find_copies(ctx, name, copies, kRecognitionCapacity), kRecognitionCapacity);
  uint32_t installed = 0;
  for (uint32_t i = 0; i < n; ++i) installed += zarn_hle_install(ctx, copies[i], name, native) ? 1 : 0;
  if (n == 0 && zarn_hle_trace(ctx)) std::fprintf(stderr, "zarn hle: %s absent (no replacement)\n", name);
  return installed;
}

// ---- ZARN_FORCE_ARG --------------------------------------------------------------------------

namespace {

// Offsets print as unsigned 32-bit values, so a parsed offset of -4 shows as [r2+0xFFFFFFFC].
std::string describe_target(const ForceArgItem& f) {
  char text[48];
  if (f.kind == 0) {
    std::snprintf(text, sizeof text, "r%u", f.reg);
  } else if (f.kind == 1) {
    std::snprintf(text, sizeof text, "[r%u+0x%X]", f.reg, uint32_t(f.offset));
  } else {
    std::snprintf(text, sizeof text, "[0x%08X]", uint32_t(f.offset));
  }
  return text;
}

const char* op_text(uint32_t op) { return op == 0 ? "=" : op == 1 ? "&=" : "|="; }

// Advances p on success alone. The digit check comes first because strtoull would otherwise accept
// leading blanks and a sign. A value too long for 64 bits saturates and is then caught by the
// 32-bit limit.
bool parse_hex(const char*& p, uint32_t* out) {
  char* end = nullptr;
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  unsigned long long v = std::strtoull(p, &end, 16);
  if (v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  p = end;
  return true;
}

// Accepts r0 to r31. On failure p may already be past the letter, so callers must give up and not
// try another reading from there.
bool parse_reg(const char*& p, uint32_t* out) {
  if (*p != 'r' && *p != 'R') return false;
  ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (v > 31) return false;
  *out = uint32_t(v);
  p = end;
  return true;
}

// Reads one item from left to right: entry, optional return address, target, operator, value,
// optional count. Kind 0 is a register, 1 is memory relative to a register, 2 is an absolute
// address. A false result can leave the item half filled, so the caller has to discard it.
bool parse_item(const char* text, ForceArgItem* f) {
  *f = ForceArgItem{};
  const char* p = text;
  if (!parse_hex(p, &f->entry)) return false;
  if (*p == '@') {
    ++p;
    // 0 is refused because a stored return address of 0 means that any caller matches.
    if (!parse_hex(p, &f->return_address) || f->return_address == 0) return false;
  }
  if (*p++ != ':') return false;
  if (*p == '[') {
    ++p;
    if (*p == 'r' || *p == 'R') {
      if (!parse_reg(p, &f->reg)) return false;
      bool minus = *p == '-';
      if (*p != '+' && *p != '-') return false;
      ++p;
      uint32_t offset;
      if (!parse_hex(p, &offset)) return false;
      f->kind = 1;
      f->offset = minus ? -int32_t(offset) : int32_t(offset);
    } else {
      uint32_t absolute;
      if (!parse_hex(p, &absolute)) return false;
      f->kind = 2;
      f->offset = int32_t(absolute);
    }
    if (*p++ != ']') return false;
  } else {
    if (!parse_reg(p, &f->reg)) return false;
    f->kind = 0;
  }
  if (p[0] == '&' && p[1] == '=') {
    f->op = 1, p += 2;
  } else if (p[0] == '|' && p[1] == '=') {
    f->op = 2, p += 2;
  } else if (p[0] == '=') {
    f->op = 0, p += 1;
  } else {
    return false;
  }
  char* end = nullptr;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // Base 0 lets the prefix decide, unlike the addresses and offsets, which are hexadecimal either
  // way: 10 is ten here, 0x10 is sixteen and 010 is eight.
  unsigned long long v = std::strtoull(p, &end, 0);
  if (v > 0xFFFFFFFFull) return false;
  f->value = uint32_t(v);
  p = end;
  if (*p == '#') {
    ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    unsigned long n = std::strtoul(p, &end, 10);
    // A stored limit of 0 means unlimited, so "#0" cannot be allowed to reach it.
    if (n == 0 || n > 0xFFFFFFFFul) return false;
    f->limit = uint32_t(n);
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left after trailing blanks rejects the whole item.
  return *p == 0;
}

}  // namespace

// Replaces the previous items; a null value just empties the list. Entries already in the
// replacement table stay there. The result is the number of items accepted.
uint32_t zarn_hle_parse_force_args(CpuContext* ctx, const char* value) {
  Hle* h = hle_of(ctx);
  if (!h) return 0;
  std::vector<ForceArgItem>& force = h->force;
  force.clear();
  if (!value) return 0;
  // strtok_r writes terminators into its input, so it works on a copy, which holds at most 511
  // characters of the setting.
  char copy[512];
  std::snprintf(copy, sizeof copy, "%s", value);
  char* save = nullptr;
  for (char* item = strtok_r(copy, ";,", &save); item; item = strtok_r(nullptr, ";,", &save)) {
    while (*item == ' ' || *item == '\t') ++item;
    if (!*item) continue;
    // Rejected items do not use up a place, since the test looks at the list of accepted ones.
    if (force.size() == 8) {
      std::fprintf(stderr, "zarn hle: ZARN_FORCE_ARG: more than %d items, \"%s\" and the next ones ignored\n", 8,
                   zarn::printable_text(item).c_str());
      break;
    }
    ForceArgItem f;
    if (!parse_item(item, &f)) {
      std::fprintf(stderr,
                   "zarn hle: ZARN_FORCE_ARG: invalid item \"%s\" ignored (expected ADDRESS:rN=VALUE, "
                   "ADDRESS:[rN+OFFSET]=VALUE or ADDRESS:[ABSOLUTE]=VALUE, &= or |= instead of =, optionally "
                   "ADDRESS@RETURN and #COUNT)\n",
                   zarn::printable_text(item).c_str());
      continue;
    }
    if (f.entry == 0) {
      std::fprintf(stderr, "zarn hle: ZARN_FORCE_ARG: item \"%s\" ignored (no function begins at address 0)\n",
                   zarn::printable_text(item).c_str());
      continue;
    }
    force.push_back(f);
    // Several items may name the same entry address. They share one table entry, and the native
    // walks the whole list to find those that apply.
    zarn_hle_install(ctx, f.entry, "ZARN_FORCE_ARG", zarn_hle_apply_force_arg);
    char suffix[96] = "";
    if (f.limit && f.return_address) {
      std::snprintf(suffix, sizeof suffix, " (first %u entries from return address %08X only)", f.limit, f.return_address);
    } else if (f.limit) {
      std::snprintf(suffix, sizeof suffix, " (first %u entries only)", f.limit);
    } else if (f.return_address) {
      std::snprintf(suffix, sizeof suffix, " (entries from return address %08X only)", f.return_address);
    }
    std::fprintf(stderr, "zarn hle: ZARN_FORCE_ARG: %s %s 0x%08X on entry to %08X%s\n", describe_target(f).c_str(),
                 op_text(f.op), f.value, f.entry, suffix);
  }
  return uint32_t(force.size());
}

// Applies the matching items in list order, so a later one sees what an earlier one wrote: r3=5
// followed by r3|=0x10 leaves 0x15. It returns false whether or not an item matched.
bool zarn_hle_apply_force_arg(CpuContext* ctx, uint32_t address) {
  PpcState& s = ctx->state;
  Hle* h = hle_of(ctx);
  if (!h) return false;
  for (ForceArgItem& f : h->force) {
    if (f.entry != address || (f.return_address && f.return_address != s.lr)) continue;
    // Runs after the caller check, so entries from other return addresses do not use up the limit.
    if (f.limit && f.applied >= f.limit) continue;
    ++f.applied;
    // The sum wraps at 32 bits, which is how negative offsets work: 0x80100000 plus 0xFFFFFFFC
    // gives 0x800FFFFC. For a register target the result is not used.
    uint32_t where = f.kind == 1 ? s.gpr[f.reg] + uint32_t(f.offset) : uint32_t(f.offset);
    // The old value is read even for a plain assignment, because the report below prints it.
    uint32_t old = f.kind == 0 ? s.gpr[f.reg] : mem_read32(ctx, where);
    uint32_t value = f.op == 1 ? (f.value & old) : f.op == 2 ? (f.value | old) : f.value;
    if (f.kind == 0) {
      s.gpr[f.reg] = value;
    } else {
      mem_write32(ctx, where, value);
    }
    // A limited item reports itself even with the native trace off; its count bounds the number of
    // lines. With the trace on as well, the text goes to both stderr and the log.
    if (f.limit || zarn_trace_on(LogKind::native)) {
      char count[32], memory[24] = "";
      if (f.limit) {
        std::snprintf(count, sizeof count, "%u/%u", f.applied, f.limit);
      } else {
        std::snprintf(count, sizeof count, "%u", f.applied);
      }
      if (f.kind != 0) std::snprintf(memory, sizeof memory, " (0x%08X)", where);
      char text[256];
      std::snprintf(text, sizeof text, "ZARN_FORCE_ARG: entry %s into %08X (called from %08X): %s%s 0x%08X -> 0x%08X",
                    count, address, s.lr, describe_target(f).c_str(), memory, old, value);
      if (f.limit) std::fprintf(stderr, "zarn hle: %s\n", text);
      if (zarn_trace_on(LogKind::native)) zarn_log(LogKind::native, "%s", text);
    }
  }
  return false;
}

