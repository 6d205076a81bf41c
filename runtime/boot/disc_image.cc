/*
 * Resolves the path of the disc image and decodes the manifest field that may name it.
 * locate_disc_image takes the ZARN_DISC_IMAGE variable first and then never looks at the manifest;
 * otherwise it reads the manifest, hands the text to read_manifest_field and turns the decoded
 * value into a path. Either way the chosen path leaves through one length check and one bounded
 * copy into the caller's buffer. Failures come back as a source and a sentence for the caller to
 * print.
 */
#include "runtime/boot/disc_image.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "portable/files.h"
#include "portable/printable_text.h"
#include "portable/utf16.h"
#include "runtime/boot/game_files.h"
#include "runtime/log/log.h"
#include "runtime/log/setting_path.h"
#include "runtime/user/user.h"

namespace zarn::dvd {

namespace {

bool copy_out(const std::string& text, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  // One byte is kept for the terminator: 1023 bytes fit a capacity of 1024, 1024 do not. Text that
  // is too long leaves an empty string, since a shortened path could name another file.
  if (text.size() >= capacity) {
    out[0] = 0;
    return false;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the first four characters, most significant first, and ignores what follows: "00e9" gives
// 0xE9. `v` is written only on success.
bool read_hex4(std::string_view p, uint32_t* v) {
  if (p.size() < 4) return false;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    r = r << 4 | uint32_t(d);
  }
  *v = r;
  return true;
}

// Cuts at either kind of slash, so a path written on another platform still yields its file name:
// "C:\games\a.iso" gives "a.iso".
std::string last_component(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Searches the text instead of parsing the JSON: the first quoted "image", the next colon, then
// the next quote. The value is cleared up front, so a refusal leaves an empty string.
bool read_manifest_field(std::string_view json, char* value, size_t capacity, std::string* problem) {
  if (value && capacity) value[0] = 0;
  const auto refuse = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return false;
  };
  if (!value || capacity == 0) return false;
  const size_t key = json.find("\"image\"");
  if (key == std::string_view::npos) return refuse("names no image (it has no \"image\" field)");
  const size_t colon = json.find(':', key + 7);
  // A missing colon is passed on as npos, so the one test below covers both a missing colon and a
  // missing quote.
  const size_t quote = colon == std::string_view::npos ? colon : json.find('"', colon + 1);
  if (quote == std::string_view::npos) return refuse("names no image (its \"image\" field has no text)");
  // Decoded to its end even past the bound, so that a refusal can say how long it is.
  std::string out;
  for (size_t p = quote + 1; p < json.size() && json[p] != '"';) {
    if (json[p] != '\\') {
      out += json[p++];
      continue;
    }
    // A backslash that ends the text has no character to read after it.
    if (++p == json.size()) break;
    const char e = json[p++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto malformed = [&] { return refuse("names no image (its \"image\" holds a malformed \\u escape)"); };
        uint32_t cp;
        if (!read_hex4(json.substr(p), &cp)) return malformed();
        p += 4;
        if (zarn::sys::is_high_surrogate(cp)) {
          uint32_t low;
          if (json.substr(p, 2) != "\\u" || !read_hex4(json.substr(p + 2), &low) || !zarn::sys::is_low_surrogate(low)) {
            return malformed();
          }
          p += 6;
          cp = zarn::sys::join_surrogates(cp, low);
        } else if (zarn::sys::is_low_surrogate(cp)) {
          // A low half with no high half before it stands for no character.
          return malformed();
        }
        zarn_append_utf8(out, cp);
        break;
      }
      // Quote, backslash and slash stand for themselves, so "\/" gives "/"; an unknown escape just
      // loses its backslash.
      default: out += e; break;
    }
  }
  if (out.empty()) return refuse("names no image (its \"image\" field is empty)");
  // A path is a C string for every call that opens it: a NUL would silently cut it.
  if (out.find('\0') != std::string::npos) {
    return refuse("names an image path with a NUL character (\\u0000) in it, which no file name can hold");
  }
  if (out.size() > kMaxImageValueBytes) {
    return refuse("names an image path of " + std::to_string(out.size()) + " bytes, longer than the " +
                  std::to_string(kMaxImageValueBytes) + " bytes a disc image path may have");
  }
  if (!copy_out(out, value, capacity)) return refuse("names an image path too long for this use");
  return true;
}

void print_disc_image_not_found(const std::string& what) {
  std::fprintf(stderr,
               "zarn: disc image not found (%s): set ZARN_DISC_IMAGE, or the \"image\" field of manifest.json next "
               "to the disc folder\n",
               what.c_str());
}

// True means that a path was chosen and fits the buffer, not that the image exists.
bool locate_disc_image(const char* disc_root, char* path, size_t capacity, int* source, std::string* problem,
                       bool say_choice) {
  // A path the drive cannot open is refused here, by its length, before any other check can
  // call it missing.
  const auto fits = [&](const std::string& chosen) {
    const std::string why = path_length_problem(chosen, 0, kMaxImageValueBytes, "the disc reader");
    // A buffer smaller than kMaxImageValueBytes + 1 can still fail here, and then `problem` is not
    // set.
    if (why.empty()) return copy_out(chosen, path, capacity);
    if (path && capacity) path[0] = 0;
    if (problem) *problem = "\"" + printable_text(chosen) + "\" " + why;
    return false;
  };
  if (const std::optional<std::string> variable = env_bytes("ZARN_DISC_IMAGE")) {
    // Set before the length check, so that a refused path still tells where it came from. There is
    // no fallback to the manifest after a refusal.
    if (source) *source = kImageFromVariable;
    if (say_choice) zarn_log(LogKind::native, "disc image: %s (ZARN_DISC_IMAGE)", printable_text(*variable).c_str());
    return fits(*variable);
  }
  std::string folder = std::string(disc_root ? disc_root : "") + "/..";
  std::string manifest = folder + "/manifest.json";
  const std::string shown = printable_text(manifest);
  // Filled in early so that the manifest failures below can return with its path in place; a
  // chosen image overwrites it.
  copy_out(manifest, path, capacity);
  const auto bad_manifest = [&](const std::string& why) {
    if (say_choice) zarn_log(LogKind::native, "disc image: manifest %s %s", shown.c_str(), why.c_str());
    if (source) *source = kImageBadManifest;
    if (problem) *problem = why;
    return false;
  };
  int code = 0;
  const std::optional<std::vector<uint8_t>> bytes = zarn::sys::read_file(manifest, kMaxManifestBytes, nullptr, &code);
  if (!bytes) {
    // An absent manifest has a source of its own and leaves `problem` untouched, unlike one that
    // exists but cannot be used.
    if (zarn::sys::is_absent(code)) {
      if (say_choice) zarn_log(LogKind::native, "disc image: %s no manifest", shown.c_str());
      if (source) *source = kImageNoManifest;
      return false;
    }
    if (code == EFBIG) {
      return bad_manifest("is too large (more than " + std::to_string(kMaxManifestBytes) +
                          " bytes), not a manifest that the extractor wrote");
    }
    // Asked only after the read has failed, to give a plainer reason than the system's error text.
    if (const char* kind = zarn::sys::file_kind_problem(manifest)) {
      return bad_manifest(std::string("cannot be read: it is ") + kind + ", not a file");
    }
    return bad_manifest(std::string("cannot be read (") + std::strerror(code) + ")");
  }
  char image[kMaxImageValueBytes + 1];
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!read_manifest_field(text, image, sizeof image, &why)) return bad_manifest(why);
  std::string chosen;
  if (zarn_path_is_absolute(image)) {
    chosen = image;
    std::string beside = folder + "/" + last_component(image);
    // The recorded path wins while it exists. If both are missing it is kept too, so later
    // messages name the path from the manifest.
    if (!zarn_file_exists(image) && zarn_file_exists(beside.c_str())) {
      chosen = beside;
      if (say_choice) {
        zarn_log(LogKind::native, "disc image: %s missing, %s used (next to the manifest)",
                 printable_text(image).c_str(), printable_text(chosen).c_str());
      }
    } else {
      if (say_choice) {
        zarn_log(LogKind::native, "disc image: %s (manifest %s)", printable_text(image).c_str(), shown.c_str());
      }
    }
  } else {
    // Relative to the manifest's folder, not the working directory: "a.iso" with disc root
    // "/g/disc" gives "/g/disc/../a.iso".
    chosen = folder + "/" + image;
    if (say_choice) {
      zarn_log(LogKind::native, "disc image: %s (manifest %s, relative)", printable_text(chosen).c_str(),
               shown.c_str());
    }
  }
  if (source) *source = kImageFromManifest;
  // Checked again because the folder in front can push a value that passed the manifest's bound
  // over the limit.
  return fits(chosen);
}

}  // namespace zarn::dvd
