#include "runtime/hle/signature.h"

#include <array>
#include <cstring>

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

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool small_data_or_base(uint32_t ra, uint32_t base_set) { return ra == 2 || ra == 13 || ((base_set >> ra) & 1); }

}  // namespace

uint32_t zarn_crc32_update(uint32_t crc, const uint8_t* bytes, size_t length) {
  const auto& t = crc_table();
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = t[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t zarn_crc32(const uint8_t* bytes, size_t length) { return zarn_crc32_update(0, bytes, length); }

uint32_t zarn_hle_word_mask(uint32_t word, uint32_t address, uint32_t start, uint32_t size, uint32_t* base_set) {
  uint32_t op = word >> 26;
  uint32_t rd = (word >> 21) & 31;
  uint32_t ra = (word >> 16) & 31;
  switch (op) {
    case 15:  // addis; lis when rA = 0
      if (ra == 0) {
        *base_set |= 1u << rd;
        return 0xFFFF0000;
      }
      [[fallthrough]];
    case 14:  // addi; li when rA = 0
      return ra != 0 && small_data_or_base(ra, *base_set) ? 0xFFFF0000 : 0xFFFFFFFF;
    case 16: {  // bc
      if (word & 2) return 0xFFFFFFFF;
      int32_t displacement = int32_t(int16_t(word & 0xFFFC));
      uint32_t target = address + uint32_t(displacement);
      return target - start < size ? 0xFFFFFFFF : 0xFFFF0003;
    }
    case 18:  // b, bl
      return 0xFC000003;
    case 24:
    case 25:  // ori, oris: rS is bits 21-25
      return rd != 2 && rd != 13 && ((*base_set >> rd) & 1) ? 0xFFFF0000 : 0xFFFFFFFF;
    case 56:
    case 57:
    case 60:
    case 61:  // psq_l, psq_lu, psq_st, psq_stu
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
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word = be32(words + i);
    uint32_t masked = word & zarn_hle_word_mask(word, start + i, start, size, &base_set);
    uint8_t b[4] = {uint8_t(masked >> 24), uint8_t(masked >> 16), uint8_t(masked >> 8), uint8_t(masked)};
    crc = zarn_crc32_update(crc, b, 4);
  }
  return crc;
}

uint32_t zarn_hle_first_word_mask(const char* name, uint32_t first_word, uint32_t start) {
  if (name && std::strcmp(name, "__start") == 0) return 0xF0000000;
  uint32_t base_set = 0;
  return zarn_hle_word_mask(first_word, start, start, 4, &base_set);
}
