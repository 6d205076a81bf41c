/*
 * Converts between an `Image` and the bytes of a DOL file. Text and data slots are numbered as one
 * run of 18, so a slot number is also its index in the header's three parallel arrays of offsets,
 * addresses and sizes. `write_dol` checks the whole image in a first pass and lays out the file in
 * a second, so the output is replaced only on success. `parse_dol` likewise fills a local image
 * and hands it over at the end.
 */
#include "tools/dol/dol.h"

#include <algorithm>
#include <cstdio>

#include "runtime/cpu/guest_address.h"
#include "runtime/ppc/big_endian.h"
#include "tools/elf/checks.h"

namespace zarn::dol {
namespace {

using zarn::be::fail;

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Half-open address range of a used slot, with `end` including the padding; `what` names the slot
// in messages.
struct Range {
  uint64_t start, end;
  std::string what;
};

// Data slots count from 0 again in messages: slot 7 is "data section 0".
std::string slot_name(int slot) {
  return slot < kTextSlots ? "text section " + std::to_string(slot)
                           : "data section " + std::to_string(slot - kTextSlots);
}

// Loadable range: the console's RAM in the cached mirror, below the first REL module slot.
bool in_main_memory(uint64_t start, uint64_t end) { return start >= cpu::kCachedBase && end <= cpu::kConsoleRamEnd; }

const Section& slot(const Image& image, int i) {
  return i < kTextSlots ? image.text[i] : image.data[i - kTextSlots];
}

}  // namespace

bool write_dol(const Image& image, std::vector<uint8_t>* out, std::string* error) {
  std::vector<Range> ranges;
  bool entry_in_text = false;
  for (int i = 0; i < kTextSlots + kDataSlots; ++i) {
    const Section& s = slot(image, i);
    if (s.bytes.empty()) continue;
    // Added in 64 bits so that an address near the top of the 32-bit space cannot wrap. A section
    // of 0x24 bytes at 0x80003100 ends at 0x80003140.
    const uint64_t end = uint64_t(s.address) + be::align_up(uint32_t(s.bytes.size()), kAlignment);
    if (s.bytes.size() > cpu::kConsoleRamSize || !in_main_memory(s.address, end))
      return fail(error, slot_name(i) + " at " + hex(s.address) + " lies outside main memory");
    if (s.address % 4) return fail(error, slot_name(i) + " at " + hex(s.address) + " is not word aligned");
    ranges.push_back({s.address, end, slot_name(i)});
    // Uses the unpadded size, so an entry point that falls in the padding does not count as being
    // in text.
    if (i < kTextSlots && image.entry >= s.address && image.entry < s.address + s.bytes.size())
      entry_in_text = true;
  }
  if (ranges.empty()) return fail(error, "the DOL has no section");
  if (!entry_in_text) return fail(error, "entry point " + hex(image.entry) + " is not in a text section");
  if (image.bss_size) {
    uint64_t end = uint64_t(image.bss_address) + image.bss_size;
    if (!in_main_memory(image.bss_address, end))
      return fail(error, "BSS at " + hex(image.bss_address) + " lies outside main memory");
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  // Once sorted by start, any overlap shows up between some pair of neighbours. Ranges that only
  // touch are accepted.
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].start < ranges[i - 1].end)
      return fail(error, ranges[i - 1].what + " overlaps " + ranges[i].what +
                             " (sections are padded to 32 bytes)");

  std::vector<uint8_t> file(kHeaderSize, 0);
  for (int i = 0; i < kTextSlots + kDataSlots; ++i) {
    const Section& s = slot(image, i);
    if (s.bytes.empty()) continue;
    // Already a multiple of 32, since the header is 256 bytes and each earlier section was padded.
    const uint32_t offset = uint32_t(file.size());
    file.insert(file.end(), s.bytes.begin(), s.bytes.end());
    be::pad_to(file, kAlignment);
    be::store32(&file[0x00 + 4 * i], offset);
    be::store32(&file[0x48 + 4 * i], s.address);
    // Stores the padded size, so 0x24 bytes are recorded as 0x40.
    be::store32(&file[0x90 + 4 * i], uint32_t(file.size()) - offset);
  }
  be::store32(&file[0xD8], image.bss_size ? image.bss_address : 0);
  be::store32(&file[0xDC], image.bss_size);
  be::store32(&file[0xE0], image.entry);
  *out = std::move(file);
  return true;
}

bool parse_dol(std::span<const uint8_t> file, Image* out, std::string* error) {
  if (file.size() < kHeaderSize)
    return fail(error, "DOL too small (" + std::to_string(file.size()) + " bytes)");
  Image image;
  const uint8_t* h = file.data();
  for (int i = 0; i < kTextSlots + kDataSlots; ++i) {
    const uint32_t offset = be::load32(h + 4 * i);
    const uint32_t address = be::load32(h + 0x48 + 4 * i);
    const uint32_t size = be::load32(h + 0x90 + 4 * i);
    // A zero size marks an unused slot; its offset and address are ignored.
    if (size == 0) continue;
    // The offset is compared with the file size before the subtraction, which could otherwise
    // wrap.
    if (offset < kHeaderSize || offset > file.size() || size > file.size() - offset)
      return fail(error, slot_name(i) + " outside the file");
    Section& s = i < kTextSlots ? image.text[i] : image.data[i - kTextSlots];
    s.address = address;
    s.bytes.assign(file.begin() + offset, file.begin() + offset + size);
  }
  image.bss_address = be::load32(h + 0xD8);
  image.bss_size = be::load32(h + 0xDC);
  image.entry = be::load32(h + 0xE0);
  *out = std::move(image);
  return true;
}

}  // namespace zarn::dol
