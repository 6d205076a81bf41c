/*
 * Translates guest addresses into offsets in the host buffer and moves values between host order
 * and big-endian bytes. Each access passes through offset() before it touches base_, so one range
 * check serves reads and writes alike. The 64-bit and double forms are built on the 32-bit ones
 * after a check of all eight bytes.
 */
#include "runtime/os/guest_ram.h"

#include <cstring>

namespace zarn::os {

std::optional<uint32_t> GuestRam::offset(uint32_t address, uint32_t length) const {
  uint32_t region = address & 0xC0000000u;
  if (region != 0x80000000u && region != 0xC0000000u) return std::nullopt;
  // 64-bit, so adding the length cannot wrap. With 0x01800000 bytes of RAM, a 4-byte access at
  // 0x817FFFFE gives 0x017FFFFE + 4 = 0x01800002 and is refused whole.
  uint64_t off = address & 0x3FFFFFFFu;
  if (off + length > size_) return std::nullopt;
  return uint32_t(off);
}

uint8_t GuestRam::read8(uint32_t a) const {
  auto o = offset(a, 1);
  return o ? base_[*o] : 0;
}
uint16_t GuestRam::read16(uint32_t a) const {
  auto o = offset(a, 2);
  return o ? uint16_t(base_[*o] << 8 | base_[*o + 1]) : 0;
}
uint32_t GuestRam::read32(uint32_t a) const {
  auto o = offset(a, 4);
  if (!o) return 0;
  const uint8_t* p = base_ + *o;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t GuestRam::read64(uint32_t a) const {
  if (!contains(a, 8)) return 0;
  return uint64_t(read32(a)) << 32 | read32(a + 4);
}
double GuestRam::read_f64(uint32_t a) const {
  uint64_t bits = read64(a);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void GuestRam::write8(uint32_t a, uint8_t v) {
  auto o = offset(a, 1);
  if (!o) return;
  if (write_watch) write_watch(*o, 1);
  base_[*o] = v;
}
void GuestRam::write16(uint32_t a, uint16_t v) {
  auto o = offset(a, 2);
  if (!o) return;
  if (write_watch) write_watch(*o, 2);
  base_[*o] = uint8_t(v >> 8);
  base_[*o + 1] = uint8_t(v);
}
void GuestRam::write32(uint32_t a, uint32_t v) {
  auto o = offset(a, 4);
  if (!o) return;
  if (write_watch) write_watch(*o, 4);
  uint8_t* p = base_ + *o;
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void GuestRam::write64(uint32_t a, uint64_t v) {
  // Checked for all 8 bytes first, so a value across the end of RAM is never half written. The
  // watch sees two 4-byte stores.
  if (!contains(a, 8)) return;
  write32(a, uint32_t(v >> 32));
  write32(a + 4, uint32_t(v));
}
void GuestRam::write_f64(uint32_t a, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  write64(a, bits);
}

}  // namespace zarn::os
