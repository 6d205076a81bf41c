#include "runtime/boot/disc_image.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/boot/game_files.h"
#include "runtime/log/log.h"
#include "runtime/user/user.h"

namespace zarn::dvd {

namespace {

bool copy_out(const std::string& text, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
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

bool read_hex4(const char* p, uint32_t* v) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    r = r << 4 | uint32_t(d);
  }
  *v = r;
  return true;
}

std::string last_component(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool read_manifest_field(const char* json, char* value, size_t capacity) {
  if (value && capacity) value[0] = 0;
  if (!json || !value || capacity == 0) return false;
  const char* key = std::strstr(json, "\"image\"");
  if (!key) return false;
  const char* colon = std::strchr(key + 7, ':');
  if (!colon) return false;
  const char* p = std::strchr(colon + 1, '"');
  if (!p) return false;
  ++p;
  std::string out;
  while (*p && *p != '"') {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    ++p;
    char e = *p;
    if (!e) break;
    ++p;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!read_hex4(p, &cp)) return false;
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low;
          if (p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, &low) || low < 0xDC00 || low > 0xDFFF) return false;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        zarn_append_utf8(out, cp);
        break;
      }
      default: out += e; break;
    }
    if (out.size() >= 1024) return false;
  }
  if (out.empty() || out.size() >= 1024) return false;
  return copy_out(out, value, capacity);
}

bool locate_disc_image(const char* disc_root, char* path, size_t capacity, int* source) {
  char variable[4096];
  if (zarn_getenv_utf8("ZARN_DISC_IMAGE", variable, sizeof variable)) {
    if (source) *source = kImageFromVariable;
    zarn_log(LogKind::native, "disc image: %s (ZARN_DISC_IMAGE)", variable);
    return copy_out(variable, path, capacity);
  }
  std::string folder = std::string(disc_root ? disc_root : "") + "/..";
  std::string manifest = folder + "/manifest.json";
  copy_out(manifest, path, capacity);
  const int fd = zarn_open_regular_file(manifest.c_str());
  if (fd < 0) {
    bool exists = zarn_file_exists(manifest.c_str());
    zarn_log(LogKind::native, "disc image: %s %s", manifest.c_str(), exists ? "unreadable manifest" : "no manifest");
    if (source) *source = exists ? kImageBadManifest : kImageNoManifest;
    return false;
  }
  std::vector<char> buffer(16384);
  char* text = buffer.data();
  size_t n = 0;
  while (n < buffer.size() - 1) {
    const ssize_t got = ::read(fd, text + n, buffer.size() - 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += size_t(got);
  }
  ::close(fd);
  text[n] = 0;
  char image[1024];
  if (!read_manifest_field(text, image, sizeof image)) {
    zarn_log(LogKind::native, "disc image: no \"image\" field in %s", manifest.c_str());
    if (source) *source = kImageBadManifest;
    return false;
  }
  std::string chosen;
  if (zarn_path_is_absolute(image)) {
    chosen = image;
    std::string beside = folder + "/" + last_component(image);
    if (!zarn_file_exists(image) && zarn_file_exists(beside.c_str())) {
      chosen = beside;
      zarn_log(LogKind::native, "disc image: %s missing, %s used (next to the manifest)", image, chosen.c_str());
    } else {
      zarn_log(LogKind::native, "disc image: %s (manifest %s)", image, manifest.c_str());
    }
  } else {
    chosen = folder + "/" + image;
    zarn_log(LogKind::native, "disc image: %s (manifest %s, relative)", chosen.c_str(), manifest.c_str());
  }
  if (source) *source = kImageFromManifest;
  return copy_out(chosen, path, capacity);
}

}  // namespace zarn::dvd
