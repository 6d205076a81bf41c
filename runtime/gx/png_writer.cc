/*
 * Builds the whole zlib stream of an image in memory, then writes signature, IHDR, one IDAT and
 * IEND through a pending file. The stream's size is computed exactly beforehand, so the block loop
 * writes without bounds checks and must keep to that layout. The file is opened only once the
 * stream is complete, so a refused image or a failed allocation never touches the disk.
 */
#include "runtime/gx/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "portable/byte_order.h"

namespace zarn::gx {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kStoredBlockMax = 65535;
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, no preset dictionary
// PNG limits a chunk length to 2^31 - 1; this also keeps the IDAT length within the uint32_t it is
// cast to.
constexpr uint64_t kStreamMax = std::numeric_limits<int32_t>::max();

bool put(sys::PendingFile& f, const uint8_t* bytes, size_t n, std::string* error) {
  return f.append({bytes, n}, error) == n;
}

}  // namespace

bool write_png_chunk(sys::PendingFile& file, const char type[4], const uint8_t* data, uint32_t length,
                     std::string* error) {
  uint8_t head[8];
  portable::store_be(head, length);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  // zlib's crc32 returns its initial value for null data, which would lose the CRC of the type;
  // IEND comes here with no data.
  if (length) crc = crc32(crc, data, length);
  uint8_t tail[4];
  portable::store_be(tail, static_cast<uint32_t>(crc));
  return put(file, head, 8, error) && (length == 0 || put(file, data, length, error)) && put(file, tail, 4, error);
}

bool write_png(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride,
               std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!path || !*path || !pixels || width == 0 || height == 0) return fail("no image");
  const uint64_t row = 1 + 4 * uint64_t{width};
  const uint64_t raw_size = uint64_t{height} * row;
  const uint64_t blocks = (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
  // Five header bytes a block, plus two of zlib header and four of Adler-32. For 64 x 256 texels a
  // row is 257 bytes, the raw image 65792, so 2 blocks and 65808 bytes in all.
  const uint64_t stream_size = raw_size + 5 * blocks + 6;
  if (stream_size > kStreamMax) return fail("image too large");
  std::unique_ptr<uint8_t[]> stream(new (std::nothrow) uint8_t[stream_size]);
  if (!stream) return fail("out of memory");

  // The zlib stream: header, the rows (filter byte 0, then the texels) in stored blocks, and the
  // Adler-32 of the rows. The rows are written straight into the blocks.
  uint8_t* out = stream.get();
  std::memcpy(out, kZlibHeader, 2);
  out += 2;
  uLong adler = adler32(0, nullptr, 0);
  uint64_t y = 0, in_row = 0;  // position in the raw image
  for (uint64_t left = raw_size; left > 0;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kStoredBlockMax));
    left -= n;
    // The low bit marks the last block and the two type bits above it stay 0 for stored. The
    // length follows, then its complement.
    out[0] = left == 0 ? 1 : 0;
    portable::store_le(out + 1, static_cast<uint16_t>(n));
    portable::store_le(out + 3, static_cast<uint16_t>(~n));
    out += 5;
    // Kept so that the Adler-32 below covers the raw bytes without the block header.
    const uint8_t* block = out;
    for (uint32_t done = 0; done < n;) {
      if (in_row == 0) {
        *out++ = 0;  // no filter
        ++done;
        in_row = 1;
        continue;
      }
      // A row may straddle two blocks, so y and in_row outlive the block. At width 100 a row is
      // 401 bytes: the first block holds 163 rows and 172 bytes of the next, and the second block
      // resumes at texel byte 171, as in_row also counts the filter byte.
      const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n - done, row - in_row));
      std::memcpy(out, pixels + y * stride + (in_row - 1), take);
      out += take;
      done += take;
      in_row += take;
      if (in_row == row) {
        in_row = 0;
        ++y;
      }
    }
    adler = adler32(adler, block, n);
  }
  portable::store_be(out, static_cast<uint32_t>(adler));
  out += 4;

  uint8_t header[13];
  portable::store_be(header, width);
  portable::store_be(header + 4, height);
  header[8] = 8;   // bit depth
  header[9] = 6;   // RGBA
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (every row uses filter 0)
  header[12] = 0;  // not interlaced
  sys::PendingFile file;
  std::string why;
  if (!file.open(path, &why)) return fail(why.c_str());
  // The chain stops at the first failed write, so why keeps that failure's reason.
  const bool written = put(file, kSignature, sizeof kSignature, &why) &&
                       write_png_chunk(file, "IHDR", header, 13, &why) &&
                       write_png_chunk(file, "IDAT", stream.get(), static_cast<uint32_t>(out - stream.get()), &why) &&
                       write_png_chunk(file, "IEND", nullptr, 0, &why);
  if (!written) {
    file.discard();
    return fail(why.c_str());
  }
  if (!file.commit(&why)) return fail(why.c_str());
  return true;
}

}  // namespace zarn::gx
