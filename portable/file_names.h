// The rules a file or folder name must meet to be created alike on every host file system the
// programs run on (Windows' are the strictest): no control or reserved characters, not "." or
// "..", no trailing dot or space, no device name; and the ASCII case folding such a file system
// compares names with. Both the extractor (names from the user's disc) and the test title's
// disc writer check names with these.
//
// Disc names are code page 932 (Windows Shift-JIS). The rules look at its characters, not its
// bytes: the second byte of a two-byte character may be 0x5C or 0x7C, the ASCII backslash and
// vertical bar (ソ, 表 and ポ end so), and is then part of that character, never a separator.
// Free functions, any thread; a ShiftJis converter belongs to one thread at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "portable/ascii_case.h"  // fold_ascii_case, with which names are compared

namespace zarn::sys {

// Strict conversions between code page 932 and UTF-8: any invalid or incomplete sequence, or a
// character the other side lacks, fails the conversion. Holds the system's conversion state,
// so a walk over many names makes one and reuses it.
class ShiftJis {
 public:
  ShiftJis();
  ~ShiftJis();
  ShiftJis(const ShiftJis&) = delete;
  ShiftJis& operator=(const ShiftJis&) = delete;

  bool to_utf8(std::string_view text, std::string* utf8);
  bool from_utf8(std::string_view utf8, std::string* text);
  // The bytes of the character that `text` (not empty) begins with: 2 for a lead byte and the
  // byte after it when the two form a valid character, else 1 (a byte that forms no character
  // stands alone).
  size_t character_size(std::string_view text);

 private:
  void* decoder_;  // the system's conversion handles
  void* encoder_;
};

// The one rule for the bytes a host file name cannot hold, whoever makes the name: the control
// bytes (below 0x20, and DEL, 0x7F) and the nine characters "*/:<>?\| that Windows keeps for
// itself. A byte of 0x80 or above is no ASCII character: the name's encoding says what it is
// (part of a Shift-JIS character in a disc name; a raw byte of a save name, which is escaped).
enum class NameByte : uint8_t { allowed, control, reserved, not_ascii };
NameByte name_byte_kind(unsigned char c);

// Why `name` (code page 932) cannot be a file name, or nullptr when it can. The rules, in order:
// "empty name"; then character by character, the first offending one decides, "control
// character in a name" (below 0x20, or 0x7F) or "forbidden character in a name" (one of
// "*/:<>?\|); "relative name"; "name ending with a dot or a space"; "reserved device name";
// "name that is not valid Shift-JIS". `utf8`, when not null, receives the UTF-8 form of an
// accepted name: a name of ASCII bytes unchanged, any other its strict conversion.
const char* file_name_problem(std::string_view name, ShiftJis& converter, std::string* utf8 = nullptr);

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 in any letter case, alone or
// before a dot.
bool is_reserved_device_name(std::string_view name);

}  // namespace zarn::sys
