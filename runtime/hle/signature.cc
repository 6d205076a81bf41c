/*
 * Reduces a function's code to a CRC-32 that stays the same wherever it is linked. The words are
 * visited in address order: each gets a mask chosen by its opcode, and what survives is fed to the
 * CRC. The masks depend on a register set that earlier lis instructions filled, so one set must
 * travel through the whole walk from the first word.
 */
#include "runtime/hle/signature.h"

#include <array>
#include <cstring>

#include "runtime/ppc/big_endian.h"
#include "runtime/ppc/instruction.h"

namespace {

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// r2 and r13 are the small-data base registers of the PowerPC EABI, so offsets from them depend on
// linking without any lis before.
bool small_data_or_base(uint32_t ra, uint32_t base_set) { return ra == 2 || ra == 13 || ((base_set >> ra) & 1); }

}  // namespace

uint32_t zarn_crc32_update(uint32_t crc, const uint8_t* bytes, size_t length) {
  const auto& t = crc_table();
  // Undoes the final complement of the previous call, so a buffer fed in pieces gives the same CRC
  // as in one go.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = t[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t zarn_crc32(const uint8_t* bytes, size_t length) { return zarn_crc32_update(0, bytes, length); }

uint32_t zarn_hle_word_mask(uint32_t word, uint32_t address, uint32_t start, uint32_t size, uint32_t* base_set) {
  using namespace zarn::ppc;
  const uint32_t op = opcode(word), rd = zarn::ppc::rd(word), ra = zarn::ppc::ra(word);
  switch (op) {
    case kAddis:  // lis when rA = 0
      if (ra == 0) {
        *base_set |= 1u << rd;
        return 0xFFFF0000;
      }
      [[fallthrough]];
    case kAddi:  // li when rA = 0
      return ra != 0 && small_data_or_base(ra, *base_set) ? 0xFFFF0000 : 0xFFFFFFFF;
    case kBc:  // AA set: absolute, nothing to mask
      if (word & 2) return 0xFFFFFFFF;
      // Unsigned subtraction tests both ends at once: with start 0x80010000 and size 0x40, target
      // 0x8000FFF0 gives 0xFFFFFFF0 and counts as outside, so its displacement is dropped.
      return bc_target(address, word) - start < size ? 0xFFFFFFFF : 0xFFFF0003;
    case kB:  // b, bl
      return 0xFC000003;
    case kOri:
    case kOris:  // rS is bits 21-25
      return rd != 2 && rd != 13 && ((*base_set >> rd) & 1) ? 0xFFFF0000 : 0xFFFFFFFF;
    case 56:
    case 57:
    case 60:
    case 61:  // psq_l, psq_lu, psq_st, psq_stu
      // These forms have a 12-bit displacement; the bits above it stay in the signature.
      return ra != 0 && small_data_or_base(ra, *base_set) ? 0xFFFFF000 : 0xFFFFFFFF;
    default:
      if (op >= 32 && op <= 55) return ra != 0 && small_data_or_base(ra, *base_set) ? 0xFFFF0000 : 0xFFFFFFFF;
      return 0xFFFFFFFF;
  }
}

uint32_t zarn_hle_masked_crc(const uint8_t* words, uint32_t start, uint32_t size) {
  if (size < 4) return 0;
  uint32_t base_set = 0;
  uint32_t crc = 0;
  // Trailing bytes that fill no word are ignored: size 10 hashes the words at 0 and 4.
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word = zarn::be::load32(words + i);
    uint32_t masked = word & zarn_hle_word_mask(word, start + i, start, size, &base_set);
    uint8_t b[4];
    // Back to big-endian bytes, so the CRC does not depend on the host's byte order.
    zarn::be::store32(b, masked);
    crc = zarn_crc32_update(crc, b, 4);
  }
  return crc;
}

uint32_t zarn_hle_first_word_mask(const char* name, uint32_t first_word, uint32_t start) {
  if (name && std::strcmp(name, "__start") == 0) return 0xF0000000;
  uint32_t base_set = 0;
  return zarn_hle_word_mask(first_word, start, start, 4, &base_set);
}
