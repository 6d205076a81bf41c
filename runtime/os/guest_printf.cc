/*
 * Formats a guest printf call into a host string. format_guest_printf copies the format out of
 * guest RAM, passes literal runs through, and for a conversion parses flags, width, precision and
 * length, pulls any value it needs from a GuestVarArgs and appends the formatted piece.
 * GuestVarArgs is a forward-only cursor, so a fetch must match the size the guest passed, or later
 * arguments are read from the wrong place. The result holds at most kGuestPrintfCapacity - 1
 * characters.
 */
#include "runtime/os/guest_printf.h"

#include <cstdio>
#include <cstring>

namespace zarn::os {

GuestVarArgs GuestVarArgs::registers(const CpuContext* ctx, uint32_t gpr_index, uint32_t fpr_index) {
  GuestVarArgs a(ctx);
  a.gpr_ = gpr_index;
  a.fpr_ = fpr_index;
  // The two words at r1 are the back chain and the LR save slot, so stack arguments start after
  // them. r1 must still be the caller's frame.
  a.overflow_ = ctx->state.gpr[1] + 8;
  return a;
}

GuestVarArgs GuestVarArgs::va_list(const CpuContext* ctx, uint32_t address) {
  const GuestRam ram(ctx);
  GuestVarArgs a(ctx);
  a.from_registers_ = false;
  // The counters and pointers are copied, so fetching does not advance the guest's own va_list.
  a.gpr_ = ram.read8(address);
  a.fpr_ = ram.read8(address + 1);
  a.overflow_ = ram.read32(address + 4);
  a.save_area_ = ram.read32(address + 8);
  return a;
}

uint32_t GuestVarArgs::next32() {
  if (gpr_ < 8) {
    uint32_t i = gpr_++;
    return from_registers_ ? ctx_->state.gpr[3 + i] : GuestRam(ctx_).read32(save_area_ + 4 * i);
  }
  uint32_t v = GuestRam(ctx_).read32(overflow_);
  overflow_ += 4;
  return v;
}

uint64_t GuestVarArgs::next64() {
  // A 64-bit value needs an aligned register pair: index 1 rounds up to 2, which skips r4 and
  // reads r5:r6.
  gpr_ = (gpr_ + 1) & ~1u;
  if (gpr_ <= 6) {
    uint32_t i = gpr_;
    gpr_ += 2;
    uint32_t hi = from_registers_ ? ctx_->state.gpr[3 + i] : GuestRam(ctx_).read32(save_area_ + 4 * i);
    uint32_t lo = from_registers_ ? ctx_->state.gpr[4 + i] : GuestRam(ctx_).read32(save_area_ + 4 * i + 4);
    return uint64_t(hi) << 32 | lo;
  }
  // From index 7 no pair is left: r10 stays unused, and later words come from the overflow area
  // too.
  gpr_ = 8;
  overflow_ = (overflow_ + 7) & ~7u;
  uint64_t v = GuestRam(ctx_).read64(overflow_);
  overflow_ += 8;
  return v;
}

double GuestVarArgs::next_double() {
  if (fpr_ < 8) {
    uint32_t i = fpr_++;
    // In the save area the eight GPR words fill 32 bytes, and the doubles follow at 8 bytes each.
    return from_registers_ ? ctx_->state.ps0[1 + i] : GuestRam(ctx_).read_f64(save_area_ + 32 + 8 * i);
  }
  overflow_ = (overflow_ + 7) & ~7u;
  double v = GuestRam(ctx_).read_f64(overflow_);
  overflow_ += 8;
  return v;
}

bool read_guest_string(const GuestRam& ram, uint32_t address, size_t max, std::string* out) {
  out->clear();
  if (!(address & 0x80000000u) || !ram.contains(address, 1)) return false;
  // Reaching max or the end of RAM just ends the copy: out is then cut short and the result is
  // still true.
  for (uint32_t a = address; out->size() < max && ram.contains(a, 1); ++a) {
    char c = char(ram.read8(a));
    if (!c) break;
    out->push_back(c);
  }
  return true;
}

namespace {

constexpr int kMaxField = 1000;  // width and precision limit: a piece stays below 1024 bytes
constexpr size_t kPiece = 1024;

void append(std::string& out, const char* piece) {
  // A piece that does not fit is cut, not dropped; the inner min keeps the unsigned subtraction
  // from wrapping.
  size_t room = kGuestPrintfCapacity - 1 - std::min(out.size(), kGuestPrintfCapacity - 1);
  out.append(piece, std::min(std::strlen(piece), room));
}

}  // namespace

std::string format_guest_printf(const CpuContext* ctx, uint32_t format_address, GuestVarArgs& args) {
  std::string out, fmt;
  if (!read_guest_string(GuestRam(ctx), format_address, 2047, &fmt)) return out;
  char piece[kPiece];
  size_t i = 0;
  while (i < fmt.size() && out.size() < kGuestPrintfCapacity - 1) {
    if (fmt[i] != '%') {
      size_t next = fmt.find('%', i);
      if (next == std::string::npos) next = fmt.size();
      append(out, fmt.substr(i, next - i).c_str());
      i = next;
      continue;
    }
    size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      append(out, "%");
      ++i;
      continue;
    }
    std::string flags;
    while (i < fmt.size() && flags.size() < 7 && std::strchr(" #+-0", fmt[i])) flags.push_back(fmt[i++]);
    int width = -1, precision = -1;
    // Leaves *v alone when there is neither a star nor a digit, so -1 keeps meaning "not given".
    auto number = [&](int* v) {
      if (i < fmt.size() && fmt[i] == '*') {
        *v = int32_t(args.next32());
        ++i;
        return;
      }
      long n = 0;
      bool any = false;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // Capping at every digit keeps a long digit run from overflowing n.
        n = std::min<long>(n * 10 + (fmt[i++] - '0'), 1'000'000);
        any = true;
      }
      if (any) *v = int(n);
    };
    number(&width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      precision = 0;
      number(&precision);
    }
    // Two l's select a 64-bit fetch; a single l stays at one word, the size of long on the guest.
    int longs = 0;
    bool half = false;
    while (i < fmt.size() && std::strchr("htzLjl", fmt[i])) {
      if (fmt[i] == 'h') half = true;
      if (fmt[i] == 'L' || fmt[i] == 'j' || fmt[i] == 'l') ++longs;
      ++i;
    }
    // The format ended inside a conversion, so its text is output as written.
    if (i >= fmt.size()) {
      append(out, fmt.substr(start).c_str());
      break;
    }
    char conv = fmt[i++];
    // A negative "*" width means left-justified, as in C.
    if (width < -1) {
      flags.push_back('-');
      width = -width;
    }
    if (width > kMaxField) width = kMaxField;
    if (precision > kMaxField) precision = kMaxField;
    // A negative precision from a star counts as not given, as in C.
    if (precision < -1) precision = -1;
    // Rebuilds the conversion from its parsed parts: "%-5ld" becomes "%-5d", because the value
    // fetched is a host int.
    auto spec = [&](const char* modifier, char c) {
      std::string s = "%" + flags;
      if (width >= 0) s += std::to_string(width);
      if (precision >= 0) s += "." + std::to_string(precision);
      s += modifier;
      s.push_back(c);
      return s;
    };
    switch (conv) {
      case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        std::snprintf(piece, kPiece, spec("", conv).c_str(), args.next_double());
        break;
      case 'd': case 'i':
        if (longs >= 2) {
          std::snprintf(piece, kPiece, spec("ll", conv).c_str(), (long long)int64_t(args.next64()));
        } else {
          uint32_t v = args.next32();
          // Keeps the low 16 bits and sign-extends them: 0x18001 becomes 0x8001, printed as
          // -32767.
          int32_t s = half ? int32_t(int16_t(uint16_t(v))) : int32_t(v);
          std::snprintf(piece, kPiece, spec("", conv).c_str(), int(s));
        }
        break;
      case 'o': case 'u': case 'x': case 'X':
        if (longs >= 2) std::snprintf(piece, kPiece, spec("ll", conv).c_str(), (unsigned long long)args.next64());
        else std::snprintf(piece, kPiece, spec("", conv).c_str(), unsigned(args.next32()));
        break;
      case 'c':
        std::snprintf(piece, kPiece, spec("", 'c').c_str(), int(uint8_t(args.next32())));
        break;
      case 'p':
        std::snprintf(piece, kPiece, "0x%08x", unsigned(args.next32()));
        break;
      case 's': {
        uint32_t a = args.next32();
        std::string text;
        if (!read_guest_string(GuestRam(ctx), a, 1023, &text)) {
          // The message replaces the text and still goes through the width and precision below.
          std::snprintf(piece, kPiece, "(invalid string %08X)", a);
          text = piece;
        }
        std::snprintf(piece, kPiece, spec("", 's').c_str(), text.c_str());
        break;
      }
      case 'n':
        // The pointer is fetched only to keep later arguments in step; nothing is stored through
        // it.
        args.next32();
        piece[0] = 0;
        break;
      default:
        std::snprintf(piece, kPiece, "%s", fmt.substr(start, i - start).c_str());
        break;
    }
    append(out, piece);
  }
  return out;
}

}  // namespace zarn::os
