/*
 * Converts text between code page 932 and UTF-8 with iconv, and judges whether a name can serve as
 * a file name. A ShiftJis object keeps one descriptor for each direction, and both directions run
 * through convert(). file_name_problem() converts the name, walks it character by character, then
 * tests it as a whole. The descriptors carry state, so two threads must not use one object at
 * once.
 */
#include "portable/file_names.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace zarn::sys {
namespace {

constexpr const char* kCodePage = "CP932";
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

bool is_lead_byte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail_byte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

bool convert(void* handle, std::string_view in, std::string* out) {
  const iconv_t cd = static_cast<iconv_t>(handle);
  if (cd == kNoHandle) return false;
  // Returns the descriptor to its initial state, so that a conversion that failed midway cannot
  // affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Room for the longest result either way (a code page 932 byte gives at most 3 UTF-8 bytes).
  std::string buffer(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buffer.data();
  size_t dst_left = buffer.size();
  // A text cut off after a lead byte fails here too; `*out` is left untouched on failure.
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0) return false;
  buffer.resize(buffer.size() - dst_left);
  *out = std::move(buffer);
  return true;
}

}  // namespace

ShiftJis::ShiftJis() : decoder_(iconv_open("UTF-8", kCodePage)), encoder_(iconv_open(kCodePage, "UTF-8")) {}

ShiftJis::~ShiftJis() {
  for (void* handle : {decoder_, encoder_})
    if (static_cast<iconv_t>(handle) != kNoHandle) iconv_close(static_cast<iconv_t>(handle));
}

bool ShiftJis::to_utf8(std::string_view text, std::string* utf8) { return convert(decoder_, text, utf8); }

bool ShiftJis::from_utf8(std::string_view utf8, std::string* text) { return convert(encoder_, utf8, text); }

size_t ShiftJis::character_size(std::string_view text) {
  if (text.size() < 2 || !is_lead_byte(text[0]) || !is_trail_byte(text[1])) return 1;
  std::string decoded;
  return to_utf8(text.substr(0, 2), &decoded) ? 2 : 1;
}

NameByte name_byte_kind(unsigned char c) {
  if (c >= 0x80) return NameByte::not_ascii;
  if (c < 0x20 || c == 0x7F) return NameByte::control;
  // The zero byte has to be caught by the control test above: strchr would find it as the string's
  // terminator.
  if (std::strchr("\"*/:<>?\\|", c)) return NameByte::reserved;
  return NameByte::allowed;
}

const char* file_name_problem(std::string_view name, ShiftJis& converter, std::string* utf8) {
  if (name.empty()) return "empty name";
  // Converted first: in a name that converts, every lead byte begins a two-byte character;
  // in one that does not, each lead byte and the byte after it are tried on their own.
  const bool ascii =
      std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string converted;
  const bool valid = ascii || converter.to_utf8(name, &converted);
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = name[i];
    // In the pair 83 5C the second byte equals a backslash; stepping over it keeps the character
    // from being refused as reserved.
    if (c >= 0x80) {
      // A two-byte character is one character, whatever its second byte is.
      if (valid ? is_lead_byte(c) : converter.character_size(name.substr(i)) == 2) ++i;
      continue;
    }
    switch (name_byte_kind(c)) {
      case NameByte::control: return "control character in a name";
      case NameByte::reserved: return "forbidden character in a name";
      default: break;
    }
  }
  if (name == "." || name == "..") return "relative name";
  // A trail byte is at least 0x40, so a final dot or space is never half of a two-byte character.
  if (name.back() == '.' || name.back() == ' ') return "name ending with a dot or a space";
  if (is_reserved_device_name(name)) return "reserved device name";
  // Bad encoding is reported last, so a more specific problem in the same name takes precedence.
  if (!valid) return "name that is not valid Shift-JIS";
  if (utf8) *utf8 = ascii ? std::string(name) : std::move(converted);
  return nullptr;
}

bool is_reserved_device_name(std::string_view name) {
  // The stem ends at the first dot: "nul.tar.gz" is reserved through "nul", while "com10" has five
  // characters and passes.
  const std::string stem = fold_ascii_case(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
    return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace zarn::sys
