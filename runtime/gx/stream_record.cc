// Stream fingerprints, raw dumps, skipped draws and draw traces: for regression tests and
// debugging, per frame of the game's top-level GX stream (the bytes between two display copies)
// a line of its size, FNV-1a 64 hash and draw count; the exact bytes of chosen frames; chosen
// draws left out; everything a chosen draw depends on printed to stderr. All of it hangs on the
// fingerprint file: without it the recorder and the draw hook cost one test each.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portable/byte_order.h"
#include "portable/files.h"
#include "portable/fnv1a.h"
#include "portable/printable_path.h"
#include "runtime/gx/bridge_registers.h"
#include "runtime/gx/fifo_bridge.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_number.h"

namespace zarn::gx {
namespace {

// Threshold at which collected lines are appended to the file. The buffer passes it by at most
// part of a line before that happens.
constexpr size_t kFingerprintBuffer = 64 * 1024;
// Part of the file's format: the tests compare it byte for byte.
constexpr const char* kFingerprintHeader = "# frame bytes fnv64 draws (top-level GX stream, between two display copies)\n";
constexpr uint32_t kTraceBytesPerLine = 32;

// The one line of a fingerprint file that cannot be written ("write") or put in place at its
// end ("finish"), with the system's reason.
void say_unwritable(const char* step, const std::string& path, int code) {
  zarn_log(LogKind::platform, "GX stream fingerprint: cannot %s %s (ZARN_GX_STREAM): %s", step,
           printable_text(path).c_str(), sys::file_problem(path, code, sys::FileUse::write).c_str());
}

// A decimal number at `*p`, advancing past its digits: none when no digit is there (nothing
// consumed); refused, after the setting `name`'s refusal line, when the digits pass 64 bits.
enum class Number : uint8_t { none, read, refused };
Number read_number(const char*& p, const char* name, const char* instead, uint64_t* out) {
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  // `p` has not moved here, so a caller that loops must step over the character itself or stop.
  if (p == digits) return Number::none;
  // The largest number accepted is 18446744073709551615. After a refusal `p` is already past the
  // digits, so a caller may go on with the next number.
  const auto v = setting_unsigned(name, std::string_view(digits, size_t(p - digits)), 0, UINT64_MAX, instead, 10);
  if (v) *out = *v;
  return v ? Number::read : Number::refused;
}

// Entries "frame:first" or (with ranges) "frame:first-last", separated by blanks and commas;
// reading stops at the first entry that does not match, which is said with `form` (the entries
// before it stay).
template <typename Add>
void read_entries(const char* name, const char* text, bool ranges, const char* form, Add add) {
  constexpr const char* kInstead = "this and the next entries are ignored";
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (*p == 0) return;
    const char* entry = p;
    uint64_t frame = 0, first = 0, last = 0;
    Number n = read_number(p, name, kInstead, &frame);
    // A missing colon is treated like a missing number, so both end in the same "is not FRAME:..."
    // message.
    if (n == Number::read && *p != ':') n = Number::none;
    if (n == Number::read) n = read_number(++p, name, kInstead, &first);
    // A single number is a range of one: "1:4" is added as frame 1, draws 4 to 4. Without `ranges`
    // a following "-" is not consumed, and the next round refuses it as an entry of its own.
    last = first;
    if (n == Number::read && ranges && *p == '-') {
      ++p;
      n = read_number(p, name, kInstead, &last);
    }
    // Only `none` is reported here, as read_number has already said why a number was refused.
    // Either way the list ends: "1:1;1:4" keeps 1:1 and stops at the semicolon.
    if (n == Number::none) note_refused_setting(name, entry, std::string("is not ") + form, kInstead);
    if (n != Number::read) return;
    add(frame, first, last);
  }
}

std::string dump_path(const std::string& fingerprint_path, uint64_t frame) {
  return fingerprint_path + "." + std::to_string(frame) + ".bin";
}

}  // namespace

bool FifoBridge::open_stream_dump(const char* path, const char* dump_frames) {
  // Opening again finishes the earlier recording first, so its last lines are not lost.
  if (stream_.open) close_stream_dump();
  if (!path || !*path) return false;
  StreamRecord& s = stream_;
  if (!s.fingerprints.open(path)) {
    // The failure code is read before discard gives the file up.
    say_unwritable("write", path, s.fingerprints.failure());
    s.fingerprints.discard();
    return false;
  }
  s.open = true;
  s.write_failed = false;
  s.buffer.clear();
  s.buffer.reserve(kFingerprintBuffer);
  s.buffer += kFingerprintHeader;
  s.path = path;
  s.dump_frames.clear();
  bool any_number = false;
  for (const char* p = dump_frames ? dump_frames : ""; *p;) {
    uint64_t frame;
    const Number n = read_number(p, "ZARN_GX_STREAM_DUMP", "that frame is not dumped", &frame);
    if (n == Number::read) s.dump_frames.insert(frame);
    // Nothing was consumed, so step over one character or the loop would never end. Any other text
    // thus separates numbers: "x2,3" gives frames 2 and 3.
    if (n == Number::none) ++p;
    // A refused number counts too, since it has had its own message and "holds no frame number"
    // would be untrue.
    any_number = any_number || n != Number::none;
  }
  if (dump_frames && *dump_frames && !any_number)
    note_refused_setting("ZARN_GX_STREAM_DUMP", dump_frames, "holds no frame number", "no frame is dumped");
  s.skips.clear();
  if (const char* v = std::getenv("ZARN_GX_SKIP_DRAWS"); v && *v)
    read_entries("ZARN_GX_SKIP_DRAWS", v, true, "FRAME:FIRST or FRAME:FIRST-LAST",
                 [&](uint64_t frame, uint64_t first, uint64_t last) {
                   s.skips.push_back({frame, first, last});
                   std::fprintf(stderr, "zarn gx: ZARN_GX_SKIP_DRAWS: frame %llu, draws %llu to %llu not drawn\n",
                                static_cast<unsigned long long>(frame), static_cast<unsigned long long>(first),
                                static_cast<unsigned long long>(last));
                 });
  s.draw_dumps.clear();
  if (const char* v = std::getenv("ZARN_GX_DRAW_DUMP"); v && *v)
    read_entries("ZARN_GX_DRAW_DUMP", v, false, "FRAME:DRAW",
                 [&](uint64_t frame, uint64_t draw, uint64_t) { s.draw_dumps.push_back({frame, draw}); });
  s.hash = portable::kFnvOffsetBasis;
  s.bytes = 0;
  // Frames count from 1 and draws from 0. The path, frame list and frame number must be set before
  // open_frame_dump, which uses all three.
  s.frame = 1;
  draw_index_ = 0;
  open_frame_dump();
  return true;
}

bool FifoBridge::close_stream_dump() {
  StreamRecord& s = stream_;
  if (!s.open) return true;
  // The unfinished frame gets its line too, marked " end", even when it holds no bytes.
  write_fingerprint_line(" end");
  // A failed dump makes the result false but does not keep the fingerprint file from being
  // finished.
  bool ok = finish_frame_dump();
  const size_t n = s.fingerprints.append({reinterpret_cast<const uint8_t*>(s.buffer.data()), s.buffer.size()});
  if (n != s.buffer.size()) s.write_failed = true;
  s.buffer.clear();
  if (s.write_failed) {
    say_unwritable("write", s.path, s.fingerprints.failure());
    s.fingerprints.discard();
    ok = false;
  } else if (!s.fingerprints.commit()) {
    say_unwritable("finish", s.path, s.fingerprints.failure());
    ok = false;
  }
  s.open = false;
  return ok;
}

void FifoBridge::write_fingerprint_line(const char* suffix) {
  StreamRecord& s = stream_;
  char line[128];
  // The longest line, with three 20-digit numbers, 16 hash digits and " end", is under 90
  // characters, so `line` holds it whole and `n` is its true length.
  const int n = std::snprintf(line, sizeof line, "%llu %llu %016llx %llu%s\n", static_cast<unsigned long long>(s.frame),
                              static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.hash),
                              static_cast<unsigned long long>(draw_index_), suffix);
  s.buffer.append(line, static_cast<size_t>(n));
  if (s.buffer.size() < kFingerprintBuffer || s.write_failed) return;
  if (s.fingerprints.append({reinterpret_cast<const uint8_t*>(s.buffer.data()), s.buffer.size()}) != s.buffer.size())
    s.write_failed = true;  // said once, at close, with the system's reason
  s.buffer.clear();
}

void FifoBridge::open_frame_dump() {
  StreamRecord& s = stream_;
  if (!s.dump_frames.contains(s.frame)) return;
  // Reset per dump, so a write failure in one frame does not spoil the next one's dump.
  s.dump_failed = false;
  std::string error;
  if (!s.dump.open(dump_path(s.path, s.frame), &error))
    zarn_log(LogKind::platform, "GX stream dump: cannot create %s: %s", zarn::printable_text(dump_path(s.path, s.frame)).c_str(),
             error.c_str());
}

bool FifoBridge::finish_frame_dump() {
  StreamRecord& s = stream_;
  // Also true when this frame was not chosen or its dump could not be created, which
  // open_frame_dump has already logged.
  if (!s.dump.is_open()) return true;
  std::string error;
  if (s.dump_failed) {
    zarn_log(LogKind::platform, "GX stream dump: cannot write %s", printable_path(s.dump.target()).c_str());
    s.dump.discard();
    return false;
  }
  if (!s.dump.commit(&error)) {
    zarn_log(LogKind::platform, "GX stream dump: cannot finish %s: %s", printable_path(s.dump.target()).c_str(),
             error.c_str());
    return false;
  }
  return true;
}

void FifoBridge::record_command(const uint8_t* bytes, size_t length) {
  StreamRecord& s = stream_;
  if (!s.open) return;
  // The hash carries on from the previous piece, so a frame hashes the same however its bytes are
  // divided among calls.
  s.hash = portable::fnv1a64(bytes, length, s.hash);
  s.bytes += length;
  // After a short write nothing more is appended; finish_frame_dump then reports the failure and
  // discards the file.
  if (s.dump.is_open() && !s.dump_failed && s.dump.append({bytes, length}) != length) s.dump_failed = true;
}

void FifoBridge::end_stream_frame() {
  StreamRecord& s = stream_;
  // The line must be written while the counters still hold the frame that ends. The display copy's
  // own command has to be recorded after this call, as its bytes belong to the new frame.
  write_fingerprint_line("");
  s.hash = portable::kFnvOffsetBasis;
  s.bytes = 0;
  draw_index_ = 0;
  ++s.frame;
  // Works after the increment because it names the file by the dump's own target, while
  // open_frame_dump needs the new number.
  finish_frame_dump();
  open_frame_dump();
}

// True tells the caller to leave the draw out. Tracing comes first, so a draw in both lists is
// printed and still skipped. Ranges include both ends: "1:1-2" leaves out the second and third
// draw of frame 1.
bool FifoBridge::trace_or_skip_draw(const uint8_t* command, uint32_t count, uint32_t vertex_size) {
  const StreamRecord& s = stream_;
  for (const DrawDump& d : s.draw_dumps)
    if (d.frame == s.frame && d.draw == draw_index_) trace_draw(command, count, vertex_size);
  for (const SkipRange& r : s.skips)
    if (r.frame == s.frame && r.first <= draw_index_ && draw_index_ <= r.last) return true;
  return false;
}

void FifoBridge::trace_draw(const uint8_t* command, uint32_t count, uint32_t vertex_size) {
  FILE* f = stderr;
  std::fprintf(f, "GXDRAW frame %llu draw %llu op %02X n %u vsize %u dl %08X\n",
               static_cast<unsigned long long>(stream_.frame), static_cast<unsigned long long>(draw_index_), command[0],
               count, vertex_size, display_list_depth_ ? display_list_address_ : 0);
  // Only registers that were written are listed, so one set to 0 can be told from one never set.
  for (uint32_t r = 0; r < 256; ++r)
    if (bp_written_[r]) std::fprintf(f, "GXDRAW BP %02X %06X\n", r, bp_[r] & kBpValueMask);
  for (uint32_t r = 0; r < 256; ++r)
    if (cp_written_[r]) std::fprintf(f, "GXDRAW CP %02X %08X\n", r, cp_[r]);
  std::fprintf(f, "GXDRAW VCD %08X %08X\n", vcd_low_, vcd_high_);
  for (uint32_t i = 0; i < kXfRegisters; ++i)
    if (xf_written_[i]) std::fprintf(f, "GXDRAW XF %04X %08X\n", kXfRegisterBase + i, xf_regs_[i]);
  for (uint32_t i = 0; i < kViewportWords; ++i) std::fprintf(f, "GXDRAW VP %u %08X\n", i, xf_memory_[kShadowViewport + i]);
  for (uint32_t i = 0; i < kProjectionWords; ++i)
    std::fprintf(f, "GXDRAW PROJ %u %08X\n", i, xf_memory_[kShadowProjection + i]);
  // Rows of four words, with rows of zeros left out; a missing row therefore means zeros.
  for (uint32_t a = 0; a < kXfMemoryEnd; a += 4) {
    const uint32_t* w = &xf_memory_[a];
    if (w[0] | w[1] | w[2] | w[3]) std::fprintf(f, "GXDRAW XFMEM %04X %08X %08X %08X %08X\n", a, w[0], w[1], w[2], w[3]);
  }
  for (uint32_t a = 0; a < 16; ++a)
    std::fprintf(f, "GXDRAW ARRAY %u base %08X stride %u\n", a, arrays_[a].base, arrays_[a].stride);
  // The vertex bytes follow the opcode byte and the two-byte count.
  const uint8_t* v = command + 3;
  const size_t total = size_t{count} * vertex_size;
  // For example, 40 bytes give a line at 0000 with 32 bytes and one at 0020 with the last 8; a
  // draw of no vertices gives none.
  for (size_t at = 0; at < total; at += kTraceBytesPerLine) {
    std::fprintf(f, "GXDRAW VTX %04zX", at);
    for (size_t i = at; i < total && i < at + kTraceBytesPerLine; ++i) std::fprintf(f, " %02X", v[i]);
    std::fputc('\n', f);
  }
}

}  // namespace zarn::gx
