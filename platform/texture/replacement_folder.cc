/*
 * Walks a folder, turns file names into content keys and registers the files whose names parse.
 * Paths are gathered first, then sorted, and only then parsed and numbered, so ids do not depend
 * on the order in which the file system lists entries. A name that does not parse is skipped
 * without a message, and no image is opened here.
 */
#include "platform/texture/replacement_folder.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "platform/base/fs.h"
#include "portable/ascii_case.h"
#include "platform/texture/formats.h"

namespace corvane::texture {
namespace {

constexpr std::string_view kPrefix = "tex1";
constexpr size_t kHashDigits = 16;


// Accepts a field only when its digits reach the end: "64" gives 64, while an empty field, "64a",
// "-1" or a value too large for T gives nothing.
template <typename T>
std::optional<T> number(std::string_view s, int base) {
  T v{};
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> hash_field(std::string_view s, uint64_t wildcard) {
  if (s == "$") return wildcard;
  if (s.size() != kHashDigits) return std::nullopt;
  return number<uint64_t>(s, 16);
}

}  // namespace

std::optional<ReplacementKey> parse_replacement_name(std::string_view name) {
  if (zarn::sys::ends_with_ignoring_ascii_case(name, ".dds") || zarn::sys::ends_with_ignoring_ascii_case(name, ".png")) name.remove_suffix(4);
  else return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t next = name.find('_', at);
    parts.push_back(name.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  // "tex1_64x32_$_14.dds" has 4 parts, a paletted name 5. The level file
  // "tex1_64x32_$_14_mip1.dds" also has 5, but its last part is no number, so it does not become a
  // source of its own.
  if ((parts.size() != 4 && parts.size() != 5) || parts[0] != kPrefix) return std::nullopt;
  const size_t x = parts[1].find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = number<uint32_t>(parts[1].substr(0, x), 10), height = number<uint32_t>(parts[1].substr(x + 1), 10);
  const auto hash = hash_field(parts[2], kAnyTexture);
  const auto format = number<uint32_t>(parts.back(), 10);
  if (!width || !height || !hash || !format || *width == 0 || *height == 0) return std::nullopt;
  ReplacementKey key{*hash, 0, *width, *height, *format, parts.size() == 5};
  if (key.has_tlut) {
    const auto tlut = hash_field(parts[3], kAnyPalette);
    if (!tlut) return std::nullopt;
    key.tlut_hash = *tlut;
  }
  // A palette hash only names paletted formats, and every paletted format names one.
  if (key.has_tlut != gx::is_color_indexed(key.format)) return std::nullopt;
  return key;
}

size_t register_replacement_folder(const std::filesystem::path& folder, uint64_t first_id) {
  namespace sfs = std::filesystem;
  std::vector<sfs::path> files;
  // A missing folder or a failed step ends the walk without throwing; files found up to then are
  // still registered.
  std::error_code ec;
  // No link is followed: neither links to folders (the iterator's default) nor links to files.
  for (sfs::recursive_directory_iterator it(folder, sfs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code status_error;
    if (!sfs::is_regular_file(it->symlink_status(status_error))) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  size_t count = 0;
  for (const sfs::path& file : files) {
    const std::optional<ReplacementKey> key = parse_replacement_name(fs::path_text(file.filename()));
    if (!key) continue;
    ReplacementSource source;
    // `count` grows only with registered files, so skipped names leave no gaps. `first_id` must
    // not be 0, which is no valid source id.
    source.id = first_id + count;
    source.order = source.id;
    source.kind = kImageFile;
    source.name = fs::path_text(file.filename());
    source.path = file;
    register_source(*key, std::move(source));
    ++count;
  }
  // A folder without a matching file leaves the switch as it was.
  if (count != 0) set_replacement_enabled(true);
  return count;
}

}  // namespace corvane::texture
