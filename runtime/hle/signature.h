// SDK function signatures: the size, first word and CRC-32 of a function's body with every
// field that depends on where the code or its data was linked masked out. The catalog
// generator and the recognition scan share these rules, so one body gives one signature at
// any link address. Pure functions, any thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct CatalogEntry {
  const char* name;
  uint32_t size;  // bytes; 0 marks a name the catalog input lacked (never matches)
  uint32_t hash;  // masked CRC-32 of size / 4 words
  uint32_t first_word;
  uint32_t first_mask;
};

// Standard CRC-32 (reflected 0xEDB88320, initial and final complement).
uint32_t zarn_crc32(const uint8_t* bytes, size_t length);
uint32_t zarn_crc32_update(uint32_t crc, const uint8_t* bytes, size_t length);

// The bits of `word` (at guest `address`, inside a function [start, start + size)) that do not
// depend on linking. `base_set` carries the registers loaded by lis so far (bit per register).
uint32_t zarn_hle_word_mask(uint32_t word, uint32_t address, uint32_t start, uint32_t size,
                            uint32_t* base_set);
// Masked CRC-32 of size / 4 big-endian words at `words` that start at guest `start`.
uint32_t zarn_hle_masked_crc(const uint8_t* words, uint32_t start, uint32_t size);
// The first-word mask of a catalog entry (0xF0000000 for __start).
uint32_t zarn_hle_first_word_mask(const char* name, uint32_t first_word, uint32_t start);
