// Test support for recognition and the registry: guest functions written into the RAM of a
// test context, and a small catalog made from their bodies by the real masking rules.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "portable/testing/text_stream.h"
#include "runtime/cpu/test_support.h"
#include "runtime/hle/recognition.h"
#include "runtime/hle/registry.h"

namespace zarn::hle::test {

// What zarn_hle_report prints, whatever its length.
inline std::string hle_report(CpuContext* ctx) {
  return zarn::testing::written_by([&](FILE* f) { zarn_hle_report(ctx, f); });
}

inline void write_words(CpuContext* ctx, uint32_t address, const std::vector<uint32_t>& words) {
  for (size_t i = 0; i < words.size(); ++i) mem_write32(ctx, address + uint32_t(4 * i), words[i]);
}

// A bl at `from` to `to`.
inline uint32_t bl(uint32_t from, uint32_t to) { return 0x48000001 | ((to - from) & 0x03FFFFFC); }

// A catalog entry for the body at `address` (its words already in RAM).
inline CatalogEntry entry_for(CpuContext* ctx, const char* name, uint32_t address, uint32_t size) {
  // Straight into RAM: the REL slots above the console's 24 MiB count too.
  const uint8_t* p = ctx->state.ram_base + (address & 0x7FFFFFFF);
  uint32_t first = mem_read32(ctx, address);
  uint32_t mask = zarn_hle_first_word_mask(name, first, address);
  return {name, size, zarn_hle_masked_crc(p, address, size), first & mask, mask};
}

// A test context with its own HLE state, as the runtime main attaches one.
class HleTest : public zarn::cpu::test::CpuTest {
 protected:
  void SetUp() override {
    CpuTest::SetUp();
    ctx->subsystems.hle = &hle_;
    zarn_hle_init(ctx, false);
  }
  // Makes `catalog_` the scans' catalog.
  void use_catalog() { zarn_hle_set_catalog(ctx, catalog_.data(), uint32_t(catalog_.size())); }
  std::string hle_report() { return zarn::hle::test::hle_report(ctx); }
  std::vector<CatalogEntry> catalog_;
  Hle hle_;
};

}  // namespace zarn::hle::test
