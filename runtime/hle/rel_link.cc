/*
 * Hooks the guest's OSLink and OSUnlink so that a module runs from the slot its translation
 * assumes, while the game keeps using its own buffer address. A hook that returns false lets the
 * guest routine run, often with altered argument registers; one that returns true has already
 * answered the call. When registers were altered, the link register leads to a return slot whose
 * continuation updates the state and goes back to the real caller. The state is two parallel
 * arrays in Hle, rel_entries and rel_state, which share an index, so set_rel_table has to run
 * before a module can be found. The last part relocates a host copy with separate code and
 * compares it with what the guest routine produced.
 */
#include "runtime/hle/rel_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/boot/dol_loader.h"
#include "runtime/boot/file_table.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/cpu/guest_ram.h"
#include "runtime/cpu/memory.h"
#include "runtime/cpu/native_bridge.h"
#include "runtime/cpu/run_loop.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"
#include "runtime/hle/signature.h"
#include "runtime/log/log.h"
#include "runtime/ppc/big_endian.h"
#include "runtime/user/user.h"

namespace zarn::os {

namespace {

using zarn::hle::Hle;
using zarn::hle::kRelTableCapacity;

constexpr uint32_t kRelVersion = 0x1C;  // header field
// A REL file larger than guest RAM cannot be the recompiled one: never read further.
constexpr uint64_t kMaxRelTestBytes = 32u << 20;

// The context's HLE state; a machine that links RELs always has one.
Hle& table(const CpuContext* ctx) { return *zarn::hle::hle_of(ctx); }


// Returns the index shared by rel_entries and rel_state, or -1. A context without HLE state also
// gives -1, which keeps table() from dereferencing null. With duplicate ids the first entry wins.
int find_entry(const CpuContext* ctx, uint32_t id) {
  if (!zarn::hle::hle_of(ctx)) return -1;
  Hle& t = table(ctx);
  for (uint32_t i = 0; i < t.rel_count && i < kRelTableCapacity; ++i) {
    if (t.rel_entries[i].id == id) return int(i);
  }
  return -1;
}

// What a hook hands to its continuation across the guest call. It travels as raw bytes through
// memcpy, so its fields must stay trivially copyable.
struct LinkContinuation {
  uint32_t saved_lr, buffer, index;
};

// Runs when the guest's OSLink returns to the slot set up by oslink_native. r3 is the guest's
// result and is left alone, so the caller still sees it.
void after_oslink(CpuContext* ctx, uint32_t, void* data) {
  LinkContinuation c;
  std::memcpy(&c, data, sizeof c);
  Hle& t = table(ctx);
  const RelInfo& e = t.rel_entries[c.index];
  if (ctx->state.gpr[3] != 0) {
    uint8_t* fixed = GuestRam(ctx).cached_bytes(e.load_address, kRelHeaderSize);
    uint8_t* buffer = GuestRam(ctx).cached_bytes(c.buffer, kRelHeaderSize);
    // The guest linked the copy in the slot, but the game goes on reading the header in its own
    // buffer, for example the prolog address at 0x34. Without this copy it would find the unlinked
    // values there.
    if (fixed && buffer) std::memmove(buffer, fixed, kRelHeaderSize);
    t.rel_state[c.index] = {true, c.buffer};
    // This has to wait until the guest has linked the module: the section table address and the
    // section offsets are read as absolute addresses, which the raw file does not hold.
    register_rel_sections(ctx, e);
    if (zarn_hle_trace(ctx)) {
      std::fprintf(stderr, "zarn hle: OSLink module %u (%s): buffer %08X -> %08X, BSS %08X, prolog %08X\n", e.id, e.name,
                   c.buffer, e.load_address, e.bss_address, fixed ? be::load32(fixed + 0x34) : 0);
    }
  } else {
    std::fprintf(stderr, "zarn hle: OSLink of module %u (%s) failed\n", e.id, e.name);
  }
  // Both registers get the caller's original return address; lr still held the address of the
  // return slot.
  ctx->state.pc = ctx->state.lr = c.saved_lr;
}

// Counterpart of after_oslink. The record is cleared only when the guest reports success, so a
// module that failed to unlink still blocks a second link into its slot.
void after_osunlink(CpuContext* ctx, uint32_t, void* data) {
  LinkContinuation c;
  std::memcpy(&c, data, sizeof c);
  Hle& t = table(ctx);
  const RelInfo& e = t.rel_entries[c.index];
  uint32_t result = ctx->state.gpr[3];
  if (result != 0) {
    t.rel_state[c.index] = {};
  } else {
    std::fprintf(stderr, "zarn hle: OSUnlink of module %s failed\n", e.name);
  }
  if (zarn_hle_trace(ctx)) std::fprintf(stderr, "zarn hle: OSUnlink module %s -> %u\n", e.name, result);
  ctx->state.pc = ctx->state.lr = c.saved_lr;
}

// Whether a header can be a REL module's at all: id 0 is the main program's, and the SDK's
// modules are of versions 1 to 3. A file table entry that points elsewhere on the disc, or a
// zeroed file, gives neither; a module that merely was not recompiled does.
bool looks_like_module(const uint8_t* header) {
  const uint32_t id = be::load32(header), version = be::load32(header + kRelVersion);
  return id != 0 && version >= 1 && version <= 3;
}

// "; read from the disc's files/PATH" when the drive knows the disc file it read into
// `buffer`, else nothing. The build's table names its modules but not their files, so a file
// called after a module (its name and ".rel") is named as that module's, by its name only.
std::string disc_file_note(const CpuContext* ctx, uint32_t buffer) {
  const Hle* h = zarn::hle::hle_of(ctx);
  const zarn::boot::FstFile* file = h && h->disc_file_read_into ? h->disc_file_read_into(ctx, buffer) : nullptr;
  if (!file) return {};
  std::string note = "; read from the disc's files/" + zarn::portable::printable_bytes(file->path);
  const size_t slash = file->path.rfind('/');
  // The whole last path component is compared: "rel/testrel.rel" gives "testrel.rel" and matches
  // module testrel, while "rel/oldtestrel.rel" does not. A path without a slash is used whole.
  const std::string_view leaf = std::string_view(file->path).substr(slash == std::string::npos ? 0 : slash + 1);
  for (uint32_t i = 0; i < h->rel_count && i < kRelTableCapacity; ++i) {
    const RelInfo& e = h->rel_entries[i];
    if (e.name && leaf == std::string(e.name) + ".rel") {
      note += ", by its name the file of recompiled module " + std::to_string(e.id) + " (" +
              zarn::portable::printable_bytes(e.name) + ")";
      break;
    }
  }
  return note;
}

// Answers the hooked call with 0 in r3 and returns through lr; true means the guest routine does
// not run. Call it only while lr still holds the caller's address.
bool fail_link(CpuContext* ctx) {
  ctx->state.gpr[3] = 0;
  ctx->state.pc = ctx->state.lr;
  return true;
}

}  // namespace

// Keeps the pointer and does not copy the entries, so the array must outlive its use here. A null
// array counts as empty, and a count above kRelTableCapacity is cut to it, which keeps indices
// inside rel_state.
void set_rel_table(CpuContext* ctx, const RelInfo* entries, uint32_t count) {
  if (!zarn::hle::hle_of(ctx)) return;
  Hle& t = table(ctx);
  t.rel_entries = entries;
  t.rel_count = entries ? (count < kRelTableCapacity ? count : kRelTableCapacity) : 0;
  for (zarn::hle::RelLinkState& s : t.rel_state) s = {};
}

// A false result does not mean that buffer was left untouched: for an index in range it is written
// even when the module is not linked.
bool rel_linked(const CpuContext* ctx, uint32_t index, uint32_t* buffer) {
  if (index >= kRelTableCapacity || !zarn::hle::hle_of(ctx)) return false;
  if (buffer) *buffer = table(ctx).rel_state[index].buffer;
  return table(ctx).rel_state[index].linked;
}

uint32_t crc32(const uint8_t* bytes, size_t length) { return zarn_crc32(bytes, length); }

// The file is an image of image_size bytes followed by its import and relocation tables. The image
// goes to load_address and the tables to tail, so that the BSS can lie between them. All checks
// come before the first write, so a refusal leaves guest memory as it was.
bool link_rel_at_fixed_address(CpuContext* ctx, const RelInfo& e, uint32_t buffer) {
  // Guards the unsigned subtraction below, which would otherwise wrap to a huge table size.
  if (e.file_size < e.image_size) return false;
  uint32_t tables = e.file_size - e.image_size;
  uint8_t* src = GuestRam(ctx).cached_bytes(buffer, e.file_size);
  uint8_t* dst = GuestRam(ctx).cached_bytes(e.load_address, e.file_size);
  uint8_t* tail = GuestRam(ctx).cached_bytes(e.tail, tables);
  if (!src || !dst || !tail || !zarn_range_inside(uint64_t(e.tail) - e.load_address, tables,
                                                  uint64_t(e.slot_end) - e.load_address) || e.tail < e.load_address) {
    std::fprintf(stderr, "zarn hle: OSLink: module %u (%s): its tables (%08X + %X) do not fit below the slot end %08X\n",
                 e.id, e.name, e.tail, tables, e.slot_end);
    return false;
  }
  std::memmove(dst, src, e.file_size);
  uint32_t resident_end = e.load_address + e.image_size;
  // When the tables belong directly behind the image, the copy above has already put them in place
  // and no offset needs a change.
  if (e.tail != resident_end) {
    // Taken from the game's buffer: the copy at the fixed address may already overlap the tail.
    std::memmove(tail, src + e.image_size, tables);
    // The distance the tables moved. With a load address of 0x81800000, an image of 0xE0 bytes and
    // a tail of 0x81800100, delta is 0x20, and an import offset of 0xE0 becomes 0x100.
    uint32_t delta = e.tail - resident_end;
    for (uint32_t field : {0x24u, 0x28u}) {
      uint32_t v = be::load32(dst + field);
      // Header offsets count from the start of the module. One below image_size points into the
      // part that did not move and must stay as it is.
      if (v >= e.image_size) be::store32(dst + field, v + delta);
    }
    // Read after the loop above, so this is already the shifted offset and the entries are patched
    // in their new place.
    uint32_t import_offset = be::load32(dst + 0x28), import_size = be::load32(dst + 0x2C);
    // Each import entry is 8 bytes, a module id and the offset of its relocation list; that second
    // word needs the same shift. A partial entry at the end is ignored: a size of 24 gives i = 0,
    // 1 and 2.
    for (uint32_t i = 0; 8 * (i + 1) <= import_size; ++i) {
      uint8_t* entry = GuestRam(ctx).cached_bytes(e.load_address + import_offset + 8 * i, 8);
      // Ends the walk at the slot's end, whatever import size the header claims.
      if (!entry || uint64_t(import_offset) + 8 * (i + 1) > uint64_t(e.slot_end - e.load_address)) break;
      uint32_t v = be::load32(entry + 4);
      if (v >= e.image_size) be::store32(entry + 4, v + delta);
    }
  }
  return true;
}

// Passes the executable sections of a linked module to zarn_hle_scan_range. It expects the header
// after linking, when the word at 0x10 is an absolute address and no longer a file offset.
void register_rel_sections(CpuContext* ctx, const RelInfo& e) {
  uint8_t* header = GuestRam(ctx).cached_bytes(e.load_address, kRelHeaderSize);
  if (!header) return;
  uint32_t count = be::load32(header + 0x0C);
  if (count > 64) count = 64;
  uint32_t table_address = be::load32(header + 0x10);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* s = GuestRam(ctx).cached_bytes(table_address + 8 * i, 8);
    if (!s) return;
    uint32_t offset = be::load32(s), size = be::load32(s + 4);
    // Bit 0 of a section's offset word marks it as executable and is not part of the address:
    // 0x81800081 is code at 0x81800080. Empty sections are skipped.
    if ((offset & 1) && size) zarn_hle_scan_range(ctx, offset & ~1u, size, e.name);
  }
}

// r3 holds the module and r4 its BSS. The checks run from identity to state: known id, location,
// CRC-32, not yet linked. The move comes after them because it overwrites the slot, which may hold
// a linked module's running code.
bool oslink_native(CpuContext* ctx, uint32_t) {
  PpcState& s = ctx->state;
  uint32_t buffer = s.gpr[3];
  uint8_t* header = GuestRam(ctx).cached_bytes(buffer, kRelHeaderSize);
  if (buffer < 0x80000000u || !header) return false;
  uint32_t id = be::load32(header);
  int index = find_entry(ctx, id);
  // The header is judged only when the id is not in the table. A listed id is settled by the
  // CRC-32 further down, which covers the whole file.
  if (index < 0 && !looks_like_module(header)) {
    std::fprintf(stderr,
                 "zarn hle: OSLink: the module loaded at %08X is no REL file (module id %u, version %u%s): the disc "
                 "gave the game other bytes than one of its recompiled modules\n",
                 buffer, id, be::load32(header + kRelVersion), disc_file_note(ctx, buffer).c_str());
    // Linking such bytes runs their garbage as the module's code: the same requested stop as
    // a module file that is not the recompiled one.
    zarn_cpu_set_stop(ctx, StopReason::wrong_module);
    return fail_link(ctx);
  }
  if (index < 0) {
    std::fprintf(stderr,
                 "zarn hle: OSLink of module %u, which was not recompiled: original linking (its code will not be able "
                 "to run)\n",
                 id);
    return false;
  }
  Hle& t = table(ctx);
  const RelInfo& e = t.rel_entries[index];
  // Nothing to move, so the guest links it in place. No record is made either, and rel_linked
  // stays false for such a module.
  if (buffer == e.load_address) return false;
  const uint8_t* file = GuestRam(ctx).cached_bytes(buffer, e.file_size);
  if (!file) {
    std::fprintf(stderr, "zarn hle: OSLink: module %u outside RAM (%08X)\n", id, buffer);
    return fail_link(ctx);
  }
  // The length comes from the table and not from the header, since the header is part of what is
  // being checked.
  uint32_t crc = crc32(file, e.file_size);
  if (crc != e.crc32) {
    std::fprintf(stderr,
                 "zarn hle: OSLink: module %u (%s) loaded at %08X is not the recompiled file (CRC-32 %08X instead of "
                 "%08X)\n",
                 id, e.name, buffer, crc, e.crc32);
    // Its code cannot match the translation: a requested stop that names the wrong file.
    zarn_cpu_set_stop(ctx, StopReason::wrong_module);
    return fail_link(ctx);
  }
  if (t.rel_state[index].linked) {
    std::fprintf(stderr,
                 "zarn hle: OSLink: module %u (%s) is already linked (buffer %08X); with fixed addresses, a module can "
                 "only be linked once at a time\n",
                 id, e.name, t.rel_state[index].buffer);
    return fail_link(ctx);
  }
  if (!link_rel_at_fixed_address(ctx, e, buffer)) return fail_link(ctx);
  // Takes lr before it is redirected; this is the one place where the caller's return address
  // survives the guest call.
  LinkContinuation c{s.lr, buffer, uint32_t(index)};
  uint32_t slot = zarn_hle_alloc_return_slot(ctx, 0, after_oslink, &c, sizeof c);
  // The registers are still unchanged here, so fail_link returns to the real caller. Redirecting
  // lr before this test would send the failure to slot 0.
  if (slot == 0) return fail_link(ctx);
  s.gpr[3] = e.load_address;
  // The translated code assumes the fixed BSS, so the game's own BSS pointer is replaced. A module
  // without BSS keeps whatever r4 the game passed.
  if (e.bss_size) s.gpr[4] = e.bss_address;
  s.lr = slot;
  // The guest's OSLink now runs on the copy in the slot and returns into after_oslink.
  return false;
}

// Looks for a linked module by the address in r3. If none matches, as for a module linked without
// a move, the guest routine runs on the unchanged arguments.
bool osunlink_native(CpuContext* ctx, uint32_t) {
  PpcState& s = ctx->state;
  Hle& t = table(ctx);
  for (uint32_t i = 0; i < t.rel_count; ++i) {
    if (!t.rel_state[i].linked) continue;
    // The game may name the module by its own buffer or by the fixed address; both mean the same
    // record.
    if (s.gpr[3] != t.rel_state[i].buffer && s.gpr[3] != t.rel_entries[i].load_address) continue;
    LinkContinuation c{s.lr, t.rel_state[i].buffer, i};
    uint32_t slot = zarn_hle_alloc_return_slot(ctx, 0, after_osunlink, &c, sizeof c);
    if (slot == 0) return false;
    // The OS module list holds the copy in the slot, so the guest has to be given that address to
    // find the module.
    s.gpr[3] = t.rel_entries[i].load_address;
    s.lr = slot;
    return false;
  }
  return false;
}

// Walks the guest's linked list, whose next pointer is at offset 4 of each module. The limit of
// 256 steps ends the walk even if damaged memory forms a loop, and an unreadable node counts as
// not listed.
bool module_listed(CpuContext* ctx, uint32_t address) {
  uint8_t* head = GuestRam(ctx).cached_bytes(kOsModuleList, 4);
  uint32_t p = head ? be::load32(head) : 0;
  for (int step = 0; step < 256 && p != 0; ++step) {
    uint8_t* m = GuestRam(ctx).cached_bytes(p, 8);
    if (!m) return false;
    if (p == address) return true;
    p = be::load32(m + 4);
  }
  return false;
}

// ---- Reference relocation ---------------------------------------------------------------------

bool relocate_rel_reference(uint8_t* file, size_t size, const RelInfo& e, std::string* reason) {
  // Patches the host copy in place and uses guest addresses only as numbers. On failure the fields
  // patched before the bad record stay changed, so the caller should discard the copy.
  char text[128];
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (size < kRelHeaderSize) return fail("inconsistent header");
  uint32_t count = be::load32(file + 0x0C), table_offset = be::load32(file + 0x10);
  uint32_t import_offset = be::load32(file + 0x28), import_size = be::load32(file + 0x2C);
  // The limit of 64 matches the fixed arrays below. Together with the range checks it lets the
  // loops read the section and import tables without further tests.
  if (count > 64 || !zarn_range_inside(table_offset, uint64_t(count) * 8, size) ||
      !zarn_range_inside(import_offset, import_size, size)) {
    return fail("inconsistent header");
  }
  uint32_t address[64] = {}, file_offset[64] = {}, length[64] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t off = be::load32(file + table_offset + 8 * i), sz = be::load32(file + table_offset + 8 * i + 4);
    length[i] = sz;
    file_offset[i] = off & ~1u;
    // An empty section has no address. One with a size but no file offset is BSS; the others lie
    // at load_address plus the offset without bit 0, so 0x81 at 0x81800000 gives 0x81800080.
    if (sz == 0) {
      address[i] = 0;
    } else if (off == 0) {
      address[i] = e.bss_address;
    } else {
      address[i] = e.load_address + (off & ~1u);
    }
  }
  for (uint32_t i = 0; 8 * (i + 1) <= import_size; ++i) {
    uint32_t module = be::load32(file + import_offset + 8 * i);
    uint32_t list = be::load32(file + import_offset + 8 * i + 4);
    // Id 0 stands for the main program, whose addends are already absolute. Imports from other
    // modules are left unpatched, because their addresses are not known here.
    if (module != 0 && module != e.id) continue;
    bool own = module == e.id;
    uint32_t section = 0, position = 0;
    // The 64-bit offset keeps r + 8 from wrapping when a list offset is close to the 32-bit limit.
    for (uint64_t r = list; r + 8 <= size; r += 8) {
      const uint8_t* rec = file + r;
      uint32_t distance = uint32_t(rec[0]) << 8 | rec[1];
      uint32_t type = rec[2], target = rec[3];
      uint32_t addend = be::load32(rec + 4);
      // Distances are relative to the previous record, so skipped records must add theirs too.
      // Types 0 and 201 do nothing else; they can bridge a gap too long for one 16-bit distance.
      position += distance;
      if (type == 203) break;
      // Selects the section that the following records patch and restarts at its beginning; the
      // distance of this record itself is dropped.
      if (type == 202) {
        section = target;
        position = 0;
        continue;
      }
      if (type == 0 || type == 201) continue;
      if (type < 1 || type > 11) {
        std::snprintf(text, sizeof text, "unsupported relocation type %u", type);
        return fail(text);
      }
      uint32_t width = (type >= 3 && type <= 6) ? 2 : 4;
      // The whole field must lie in its section and in the file. A 4-byte field at 0x3E of a
      // 0x40-byte section would end at 0x42 and is refused. BSS has file offset 0 and so is
      // refused as well.
      if (section >= count || file_offset[section] == 0 || !zarn_range_inside(position, width, length[section]) ||
          !zarn_range_inside(uint64_t(file_offset[section]) + position, width, size) || (own && target >= count)) {
        std::snprintf(text, sizeof text, "relocation outside its section (%u+%X)", section, position);
        return fail(text);
      }
      // For the module itself the addend counts from the target section: data at 0x818000C0 with
      // addend 4 gives 0x818000C4.
      uint32_t S = addend + (own ? address[target] : 0);
      uint32_t P = address[section] + position;
      uint8_t* field = file + file_offset[section] + position;
      uint32_t w = width == 4 ? be::load32(field) : (uint32_t(field[0]) << 8 | field[1]);
      switch (type) {
        case 1: w = S; break;
        // The mask replaces just the address bits of the instruction; the opcode and the two
        // lowest bits, among them the link bit, are kept.
        case 2: w = (w & ~0x03FFFFFCu) | (S & 0x03FFFFFC); break;
        case 3:
        case 4: w = S & 0xFFFF; break;
        case 5: w = (S >> 16) & 0xFFFF; break;
        // The low half is sign-extended when the paired instruction adds it, so the high half is
        // rounded up to make up for that. For 0x818080E0, adding 0x8000 gives 0x818100E0 and a
        // high half of 0x8181.
        case 6: w = ((S + 0x8000) >> 16) & 0xFFFF; break;
        case 7:
        case 8:
        case 9: w = (w & ~0xFFFCu) | (S & 0xFFFC); break;
        // Relative branches store the distance from the field's own guest address: target
        // 0x818000B0 from 0x81800090 gives 0x20, and 0x48000001 becomes 0x48000021.
        case 10: w = (w & ~0x03FFFFFCu) | ((S - P) & 0x03FFFFFC); break;
        case 11: w = (w & ~0xFFFCu) | ((S - P) & 0xFFFC); break;
      }
      if (width == 4) {
        be::store32(field, w);
      } else {
        field[0] = uint8_t(w >> 8), field[1] = uint8_t(w);
      }
    }
  }
  return true;
}

// ---- Self-test ------------------------------------------------------------------------------

int run_rel_test(CpuContext* ctx, const char* path) {
  // Read as every input file is: a FIFO never holds the test, and what is no regular file, or
  // cannot be read, is said as what it is.
  std::string problem;
  int code = 0;
  auto bytes = sys::read_input_file(path, kMaxRelTestBytes, &problem, &code);
  if (!bytes && code == ENOENT) {
    std::fprintf(stderr, "zarn: REL test: file not found %s\n", printable_text(path).c_str());
    return 1;
  }
  if (!bytes) {
    std::fprintf(stderr, "zarn: REL test: cannot read %s (--rel-test): %s\n", printable_text(path).c_str(),
                 problem.c_str());
    return 1;
  }
  // Read whole, but too short for a REL: what it holds is the reason.
  if (bytes->empty()) {
    std::fprintf(stderr, "zarn: REL test: cannot read %s (--rel-test): the file is empty\n", printable_text(path).c_str());
    return 1;
  }
  if (bytes->size() < kRelHeaderSize) {
    std::fprintf(stderr, "zarn: REL test: cannot read %s (--rel-test): %zu bytes, shorter than a REL header (%u bytes)\n",
                 printable_text(path).c_str(), bytes->size(), unsigned(kRelHeaderSize));
    return 1;
  }
  std::vector<uint8_t>& file = *bytes;
  uint32_t id = be::load32(file.data());
  bool all = true;
  // One failed check makes the final result a failure, but the test goes on unless the caller
  // jumps to done. Those jumps are kept for checks that the later steps depend on.
  auto check = [&all](bool ok, const char* text) {
    std::printf("  [%s] %s\n", ok ? "OK" : "FAIL", text);
    all = all && ok;
    return ok;
  };
  char text[256];
  std::printf("REL test: %s (module %u)\n", printable_text(path).c_str(), id);
  int index = find_entry(ctx, id);
  if (!check(index >= 0, "module present among the recompiled RELs")) goto done;
  {
    // This block ends before the done label because C++ forbids a goto past initialized variables
    // that are still in scope at the label.
    const RelInfo& e = table(ctx).rel_entries[index];
    if (!check(file.size() == e.file_size && crc32(file.data(), file.size()) == e.crc32,
               "file identical to the one that was recompiled (size, CRC-32)")) {
      goto done;
    }
    uint32_t link_count = 0, unlink_count = 0;
    uint32_t oslink = zarn_hle_find(ctx, "OSLink", &link_count), osunlink = zarn_hle_find(ctx, "OSUnlink", &unlink_count);
    std::snprintf(text, sizeof text, "OSLink (%08X) and OSUnlink (%08X) recognized by signature", oslink, osunlink);
    if (!check(link_count == 1 && unlink_count == 1, text)) goto done;

    // Place the file as the game would, below the arena's top.
    uint8_t* arena = GuestRam(ctx).cached_bytes(0x80000034, 4);
    uint32_t top = arena ? be::load32(arena) : 0;
    // Falls back to a fixed top when the guest's word is unreadable or implausible, for example
    // when no game has set it yet.
    if (top < 0x80800000u || top > zarn::cpu::kConsoleRamEnd) top = 0x81700000u;
    // Leaves room for the BSS, rounded up to 64 bytes: a top of 0x81700000 and a BSS of 0x10 bytes
    // give 0x816FFFC0. The game's BSS starts 256 bytes below that and the file ends at least 512
    // below, so the two do not overlap.
    uint32_t bss_top = (top - ((e.bss_size + 63) & ~63u)) & ~63u;
    uint32_t game_bss = bss_top - 256;
    uint32_t version = be::load32(file.data() + kRelVersion), header_align = be::load32(file.data() + 0x40);
    uint32_t align = version >= 2 && header_align > 64 ? header_align : 64;
    uint32_t buffer = bss_top - ((e.file_size + 63) & ~63u) - 512;
    // Rounds down, which can only widen the gap to the BSS above. The remainder is used because
    // the header's alignment need not be a power of two.
    buffer -= buffer % align;
    uint8_t* dst = GuestRam(ctx).cached_bytes(buffer, e.file_size);
    if (!check(dst != nullptr, "file placed in guest RAM")) goto done;
    std::memcpy(dst, file.data(), file.size());
    // Both BSS areas start out dirty. RAM that happened to be zero would otherwise pass the zeroed
    // check below without the guest having cleared anything.
    if (uint8_t* b = GuestRam(ctx).cached_bytes(game_bss, e.bss_size)) std::memset(b, 0xCD, e.bss_size);
    if (e.bss_size) {
      if (uint8_t* b = GuestRam(ctx).cached_bytes(e.bss_address, e.bss_size)) std::memset(b, 0xCD, e.bss_size);
    }
    std::printf("  \"game\" buffer %08X, BSS %08X; fixed address %08X, fixed BSS %08X, end of file at %08X\n", buffer,
                game_bss, e.load_address, e.bss_address, e.tail);

    uint32_t args[2] = {buffer, game_bss};
    uint32_t result = 0;
    bool returned = zarn_hle_call_guest_sync(ctx, oslink, args, 2, 2000000, &result);
    check(returned && result != 0, "game's OSLink run, returns TRUE");
    check(module_listed(ctx, e.load_address), "fixed copy registered in the OS module list");
    uint32_t linked_buffer = 0;
    check(rel_linked(ctx, uint32_t(index), &linked_buffer) && linked_buffer == buffer, "module recorded by the replacement");

    // Sections where the translation expects them.
    uint8_t* header = GuestRam(ctx).cached_bytes(e.load_address, kRelHeaderSize);
    uint32_t count = be::load32(file.data() + 0x0C), table_offset = be::load32(file.data() + 0x10);
    bool sections_ok = count <= 64 && header && zarn_range_inside(table_offset, uint64_t(count) * 8, file.size());
    if (sections_ok) {
      // After linking, this word is an absolute guest address, while the same word in the host
      // file is still an offset.
      uint32_t linked_table = be::load32(header + 0x10);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = be::load32(file.data() + table_offset + 8 * i), size = be::load32(file.data() + table_offset + 8 * i + 4);
        if (size == 0) continue;
        uint8_t* linked = GuestRam(ctx).cached_bytes(linked_table + 8 * i, 8);
        uint32_t actual = linked ? be::load32(linked) & ~1u : 0;
        uint32_t expected = off == 0 ? e.bss_address : e.load_address + (off & ~1u);
        if (actual != expected) {
          std::printf("    section %u: %08X instead of %08X\n", i, actual, expected);
          sections_ok = false;
        }
      }
    }
    check(sections_ok, "section addresses = addresses assumed by Quillet (BSS included)");

    uint32_t prolog_section = file[0x30], prolog_offset = be::load32(file.data() + 0x34);
    uint32_t expected_prolog = 0;
    // The prolog is given as a section index and an offset within that section. Section 1 at 0x80
    // with offset 8 and a load address of 0x81800000 gives 0x81800088. Section 0 means no prolog,
    // and 0 is then expected.
    if (prolog_section != 0 && prolog_section < count && count <= 64) {
      expected_prolog = e.load_address + (be::load32(file.data() + table_offset + 8 * prolog_section) & ~1u) + prolog_offset;
    }
    uint32_t linked_prolog = header ? be::load32(header + 0x34) : 0;
    std::snprintf(text, sizeof text, "absolute prolog %08X (expected %08X), present in the recompiled code",
                  linked_prolog, expected_prolog);
    check(linked_prolog == expected_prolog && zarn_cpu_find_chunk(ctx, linked_prolog) != nullptr, text);
    uint8_t* game_header = GuestRam(ctx).cached_bytes(buffer, kRelHeaderSize);
    check(game_header && be::load32(game_header + 0x34) == linked_prolog, "linked header copied back into the game's buffer");

    // Works on a copy because the loop below still reads the unrelocated section table from file.
    std::vector<uint8_t> reference = file;
    std::string reason;
    if (!relocate_rel_reference(reference.data(), reference.size(), e, &reason)) {
      std::snprintf(text, sizeof text, "reference relocation impossible: %s", reason.c_str());
      check(false, text);
    } else {
      uint32_t differ = 0, first = 0;
      for (uint32_t i = 0; i < count && count <= 64; ++i) {
        uint32_t off = be::load32(file.data() + table_offset + 8 * i) & ~1u, size = be::load32(file.data() + table_offset + 8 * i + 4);
        // BSS has no bytes in the file to compare; it gets its own check below.
        if (size == 0 || off == 0 || !zarn_range_inside(off, size, reference.size())) continue;
        const uint8_t* guest = GuestRam(ctx).cached_bytes(e.load_address + off, size);
        for (uint32_t k = 0; k < size; ++k) {
          // If the guest range is not readable, each of its bytes counts as different, so the
          // section cannot pass unnoticed.
          if (!guest || guest[k] != reference[off + k]) {
            if (differ++ == 0) first = e.load_address + off + k;
          }
        }
      }
      if (differ == 0) {
        check(true, "relocated sections identical to the reference relocation (code and data)");
      } else {
        std::snprintf(text, sizeof text, "relocated sections identical to the reference (%u bytes differ, from %08X)",
                      differ, first);
        check(false, text);
      }
    }
    bool zeroed = true;
    if (e.bss_size) {
      const uint8_t* b = GuestRam(ctx).cached_bytes(e.bss_address, e.bss_size);
      for (uint32_t k = 0; b && k < e.bss_size; ++k) zeroed = zeroed && b[k] == 0;
      // An unreadable BSS must fail here, because the loop above does not run at all for a null
      // pointer.
      zeroed = zeroed && b;
    }
    check(zeroed, "fixed BSS zeroed");

    // Passes the game's buffer and not the slot address, so that the translation in
    // osunlink_native is tested as well.
    uint32_t osunlink_args[1] = {buffer};
    returned = zarn_hle_call_guest_sync(ctx, osunlink, osunlink_args, 1, 2000000, &result);
    check(returned && result != 0, "game's OSUnlink (on the game's buffer) returns TRUE");
    check(!module_listed(ctx, e.load_address) && !rel_linked(ctx, uint32_t(index), nullptr),
          "module removed from the list and freed");
  }
done:
  std::printf("REL test: %s\n", all ? "passed" : "FAIL");
  zarn_flush_stdout();
  return all ? 0 : 1;
}

}  // namespace zarn::os
