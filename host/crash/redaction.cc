#include "host/crash/redaction.h"

#include <cstring>

#include "portable/ascii_case.h"

namespace zarn::platform {
namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_separator(unsigned char c) { return c == '/' || c == '\\'; }

// A byte that continues a file or user name.
bool is_name_byte(unsigned char c) {
  return is_letter(c) || is_digit(c) || c >= 0x80 || c == '-' || c == '.' || c == '_' || c == '~';
}

// A byte after which a path cannot start (it would be the middle of a word or of a path).
bool continues_word(unsigned char c) { return is_name_byte(c) || c == '/' || c == ':' || c == '\\'; }

bool ends_path(const char* p, const char* end) {
  switch (*p) {
    case 0: case '\t': case '\n': case '\r': case '"': case '*': case '<': case '>': case '?': case '|':
      return true;
    case ',':
      return p + 1 < end && p[1] == ' ';
    default:
      return false;
  }
}

// Where the search for the separators of an absolute path starting at p begins (past its
// root: "/", "C:\", "\\"); 0 when no path starts at p.
size_t path_root(const char* p, const char* end) {
  const size_t left = size_t(end - p);
  const auto u = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  if (left >= 4 && is_letter(u(0)) && p[1] == ':' && is_separator(u(2))) return 2;
  if (left >= 3 && p[0] == '\\' && p[1] == '\\' && is_name_byte(u(2))) return 2;
  if (left >= 2 && p[0] == '/' && is_name_byte(u(1))) return 1;
  return 0;
}

// Whether the word at q (up to the next blank or the end of a path), which follows a blank
// inside a path, still belongs to it: a folder or file name with a blank goes on to a separator
// ("Program Files\Game"), while an option, another path or a plain word after a blank starts
// something else, so that each path of a command line is redacted alone.
bool continues_path(const char* q, const char* end) {
  if (q >= end || *q == '-' || path_root(q, end)) return false;
  for (; q < end && *q != ' ' && !ends_path(q, end); ++q)
    if (is_separator(static_cast<unsigned char>(*q))) return true;
  return false;
}

// The length of the absolute path at p, and in *last the offset of its last separator; 0 when
// no path starts at p.
size_t path_at(const char* p, const char* end, size_t* last) {
  const size_t search_from = path_root(p, end);
  if (!search_from) return 0;
  size_t length = 2;
  while (p + length < end && !ends_path(p + length, end) && !(p[length] == ' ' && !continues_path(p + length + 1, end)))
    ++length;
  size_t found = length;
  for (size_t i = search_from; i < length; ++i)
    if (is_separator(static_cast<unsigned char>(p[i]))) found = i;
  if (found == length) return 0;  // a path of one component ("/tmp") names no one's folder
  *last = found;
  return length;
}

// The length of `name` matched at p (case-blind letters, either separator), when the match is
// not followed by a name byte; 0 otherwise.
size_t name_at(const char* p, const char* end, const char* name) {
  const size_t n = std::strlen(name);
  if (n == 0 || size_t(end - p) < n) return 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(name[i]);
    if (is_separator(a) && is_separator(b)) continue;
    if (sys::lower_ascii(char(a)) != sys::lower_ascii(char(b))) return 0;
  }
  if (p + n < end && is_name_byte(static_cast<unsigned char>(p[n]))) return 0;
  return n;
}

}  // namespace

size_t redact(const char* text, size_t begin, size_t end_at, const RedactionNames& names, char* out,
              size_t out_capacity) {
  size_t written = 0;
  const auto emit = [&](const char* bytes, size_t n) {
    const size_t room = out_capacity - written;
    const size_t take = n < room ? n : room;
    std::memcpy(out + written, bytes, take);
    written += take;
  };
  const char* end = text + end_at;
  for (const char* p = text + begin; p < end && written < out_capacity;) {
    const bool word_before = p > text && continues_word(static_cast<unsigned char>(p[-1]));
    size_t last = 0;
    if (!word_before) {
      if (path_at(p, end, &last)) {
        emit("<path>", 6);
        emit(p + last, 1);
        p += last + 1;
        continue;
      }
    }
    size_t n = name_at(p, end, names.home);
    if (!n) n = name_at(p, end, names.real_home);
    if (n) {
      emit("$HOME", 5);
      p += n;
      continue;
    }
    if (p > text + begin && is_separator(static_cast<unsigned char>(p[-1])) && (n = name_at(p, end, names.user))) {
      emit("$USER", 5);
      p += n;
      continue;
    }
    emit(p, 1);
    ++p;
  }
  return written;
}

}  // namespace zarn::platform
