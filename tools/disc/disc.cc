/*
 * Builds disc images and U8 archives in memory by appending to a byte vector. Both writers make
 * the node table twice: a probe with zero offsets gives its size and the file order, then the file
 * positions are worked out from these and the table is made again with them. The vector's length
 * is the current position in the output, so parts must be appended in the order in which their
 * offsets were computed. Failures return false with a message, and the output arguments are
 * assigned only after the last check has passed.
 */
#include "tools/disc/disc.h"

#include "portable/disc_header.h"
#include "runtime/cpu/guest_address.h"
#include "runtime/ppc/big_endian.h"
#include "tools/disc/node_table.h"
#include "tools/dol/dol.h"
#include "tools/elf/checks.h"

namespace zarn::disc {
namespace {

using zarn::be::fail;
using namespace portable::disc_layout;

// Must be a power of two, because the offset rounding below masks with ~(kAlign - 1).
constexpr uint32_t kAlign = 32;

// Keeps the order of `files`, so an index from NodeTable::order is valid for both lists.
std::vector<TreeFile> tree(const std::vector<File>& files, std::string* error, bool* ok) {
  std::vector<TreeFile> out;
  *ok = true;
  for (const File& f : files) {
    if (f.bytes.size() > 0xFFFFFFFFu) {
      *ok = fail(error, "file " + f.path + " is too large");
      break;
    }
    out.push_back({f.path, uint32_t(f.bytes.size())});
  }
  return out;
}

}  // namespace

uint32_t country_code(const std::string& game_id) {
  // An ID shorter than four characters has no region letter and gets 2, like an unlisted letter.
  const char region = game_id.size() >= 4 ? game_id[3] : 0;
  return region == 'J' ? 0 : region == 'E' ? 1 : 2;
}

bool write_image(const Spec& spec, std::vector<uint8_t>* image, Layout* layout, std::string* error) {
  if (spec.game_id.size() != 6) return fail(error, "the game ID must have 6 characters");
  for (char c : spec.game_id)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return fail(error, "the game ID may hold only A-Z and 0-9");
  if (spec.title.size() >= kTitleCapacity)
    return fail(error, "the title is longer than " + std::to_string(kTitleCapacity - 1) + " bytes");
  // The parsed form serves only as a check; the bytes copied into the image are spec.dol
  // unchanged.
  dol::Image dol_image;
  std::string dol_error;
  if (!dol::parse_dol(spec.dol, &dol_image, &dol_error)) return fail(error, "main DOL: " + dol_error);

  Layout out;
  // Zeros up to the apploader, so the title's terminator needs no write of its own and the
  // apploader's append lands at kApploaderOffset.
  std::vector<uint8_t> img(kApploaderOffset, 0);
  // Disc header.
  std::copy(spec.game_id.begin(), spec.game_id.end(), img.begin());
  std::copy(spec.title.begin(), spec.title.end(), img.begin() + kTitleField);
  // bi2.bin: the memory size and the country.
  be::store32(&img[kBi2Offset + kBi2MemorySizeField], cpu::kConsoleRamSize);
  be::store32(&img[kBi2Offset + kBi2CountryField], country_code(spec.game_id));
  // Apploader: header and a body that only returns; the port loads the DOL itself.
  static const char kDate[] = "2026/01/01";
  std::vector<uint8_t> apploader(kApploaderHeaderSize, 0);
  std::copy(kDate, kDate + sizeof kDate - 1, apploader.begin());
  be::store32(&apploader[0x10], 0x81200000);
  be::store32(&apploader[kApploaderSizeField], kAlign);
  be::store32(&apploader[kApploaderTrailerSizeField], 0);
  be::append32(apploader, 0x4E800020);  // blr
  // The blr is the first word after the header; zeros fill the body up to the kAlign bytes given
  // in the size field.
  apploader.resize(kApploaderHeaderSize + kAlign, 0);
  img.insert(img.end(), apploader.begin(), apploader.end());
  out.apploader_size = uint32_t(apploader.size());

  be::pad_to(img, kAlign);
  out.dol_offset = uint32_t(img.size());
  out.dol_size = uint32_t(spec.dol.size());
  img.insert(img.end(), spec.dol.begin(), spec.dol.end());
  be::pad_to(img, kAlign);

  bool ok = true;
  std::vector<TreeFile> files = tree(spec.files, error, &ok);
  if (!ok) return false;
  // First pass for the FST's size, second with the real offsets (the size does not change).
  NodeTable probe;
  if (!build_node_table(files, false, [](size_t) { return 0u; }, &probe, error)) return false;
  out.fst_offset = uint32_t(img.size());
  out.fst_size = uint32_t(probe.bytes.size());
  uint64_t cursor = be::align_up(out.fst_offset + out.fst_size, kAlign);
  std::vector<uint64_t> offsets;
  for (size_t index : probe.order) {
    offsets.push_back(cursor);
    // Rounds up to the next multiple of 32: cursor 0x2500 and 100 bytes give 0x2583, masked to
    // 0x2580. An empty file leaves cursor unchanged and shares its offset with the next file.
    cursor = (cursor + files[index].size + kAlign - 1) & ~uint64_t(kAlign - 1);
    if (cursor > kMaxImageSize) return fail(error, "the files do not fit on a disc");
  }
  NodeTable fst;
  // The callback gets a position in table order, not an index into `files`, which is how offsets
  // was filled.
  if (!build_node_table(files, false, [&](size_t i) { return uint32_t(offsets[i]); }, &fst, error))
    return false;
  img.insert(img.end(), fst.bytes.begin(), fst.bytes.end());
  for (size_t i = 0; i < fst.order.size(); ++i) {
    const File& f = spec.files[fst.order[i]];
    // Fills the gap after the previous part with zeros. It cannot cut data off, since each offset
    // lies at or past the end of the part before.
    img.resize(offsets[i], 0);
    img.insert(img.end(), f.bytes.begin(), f.bytes.end());
    out.file_offsets.push_back({f.path, uint32_t(offsets[i])});
  }
  be::pad_to(img, kAlign);
  DiscHeaderFields header;
  header.magic = kDiscMagic;
  header.dol_offset = out.dol_offset;
  header.fst_offset = out.fst_offset;
  header.fst_size = header.fst_max_size = out.fst_size;
  write_disc_header_fields(header, std::span(img).first<kDiscHeaderSize>());
  *image = std::move(img);
  if (layout) *layout = std::move(out);
  return true;
}

bool write_u8(const std::vector<File>& files, std::vector<uint8_t>* out, std::string* error) {
  bool ok = true;
  std::vector<TreeFile> tree_files = tree(files, error, &ok);
  if (!ok) return false;
  NodeTable probe;
  if (!build_node_table(tree_files, true, [](size_t) { return 0u; }, &probe, error)) return false;
  const uint32_t table_size = uint32_t(probe.bytes.size());
  const uint32_t data_start = be::align_up(0x20 + table_size, kAlign);
  std::vector<uint32_t> offsets;
  uint64_t cursor = data_start;
  for (size_t index : probe.order) {
    // The narrowing loses nothing: cursor started from a 32-bit value and passed the check below
    // in the previous round.
    offsets.push_back(uint32_t(cursor));
    cursor = (cursor + tree_files[index].size + kAlign - 1) & ~uint64_t(kAlign - 1);
    if (cursor > 0xFFFFFFFFu) return fail(error, "the archive is too large");
  }
  NodeTable table;
  if (!build_node_table(tree_files, true, [&](size_t i) { return offsets[i]; }, &table, error)) return false;
  // The header takes 32 bytes, of which the four words below are set and the rest stay zero.
  std::vector<uint8_t> u8(0x20, 0);
  be::store32(&u8[0x00], kU8Magic);
  be::store32(&u8[0x04], 0x20);
  be::store32(&u8[0x08], table_size);
  be::store32(&u8[0x0C], data_start);
  u8.insert(u8.end(), table.bytes.begin(), table.bytes.end());
  for (size_t i = 0; i < table.order.size(); ++i) {
    const File& f = files[table.order[i]];
    u8.resize(offsets[i], 0);
    u8.insert(u8.end(), f.bytes.begin(), f.bytes.end());
  }
  be::pad_to(u8, kAlign);
  *out = std::move(u8);
  return true;
}

}  // namespace zarn::disc
