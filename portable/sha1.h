// SHA-1 (FIPS 180-4) over a byte stream: the extractor checks a disc image against the known
// dumps with it, the crash reports name the executable by it. Plain value type; one instance
// per stream, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::portable {

class Sha1 {
 public:
  void update(const void* bytes, size_t length);
  // Pads, and returns the digest as 40 lower-case hexadecimal digits. Call once.
  std::string finish_hex();

 private:
  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint64_t total_ = 0;
  uint8_t block_[64] = {};
  size_t waiting_ = 0;
};

// The block function over `blocks` consecutive 64-byte blocks.
void sha1_compress(uint32_t h[5], const uint8_t* data, size_t blocks);

}  // namespace zarn::portable
