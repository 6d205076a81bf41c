// Where the disc image is: $ZARN_DISC_IMAGE, else the "image" field of manifest.json one
// folder above the disc root (written by the extractor). Shared by boot and the DVD drive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::dvd {

enum DiscImageSource : int {
  kImageFromVariable = 0,
  kImageFromManifest = 1,
  kImageNoManifest = 2,
  kImageBadManifest = 3,
};

// The largest manifest read. The extractor's own are a few KiB (a path's control characters,
// escaped six-fold, stay far below); a larger file is refused as too large, never cut.
inline constexpr uint64_t kMaxManifestBytes = 1 << 20;
// The longest "image" value, in bytes; the drive opens no longer path.
inline constexpr size_t kMaxImageValueBytes = 1023;
// The longest path the start-up forms in the disc root, for the check of its length: the
// manifest in the folder above it (its sys/ files are shorter).
inline constexpr size_t kDiscRootRoom = sizeof("/../manifest.json") - 1;

// On failure `path` holds the manifest's path so that messages can name it, and `problem`
// (when given, for a manifest that exists) what is wrong with it, as the rest of a sentence
// about the manifest ("cannot be read: it is a folder, not a file", "names no image (it has no
// \"image\" field)"). An image path that the drive cannot open for its length (more than
// kMaxImageValueBytes, or a name the system refuses) fails too, with `source` saying where it
// came from and `problem` the quoted path (escaped) and why ("\"P\" is too long: ...").
// `say_choice` logs where the image was found (the start-up's check does; the drive, which looks
// again, names its image in its own registration line).
bool locate_disc_image(const char* disc_root, char* path, size_t capacity, int* source = nullptr,
                       std::string* problem = nullptr, bool say_choice = true);
// The one stderr line of a disc image that is not there, for the start-up's checks and the
// drive alike: "zarn: disc image not found (WHAT): set ZARN_DISC_IMAGE, or the "image" field of
// manifest.json next to the disc folder", where WHAT says what was looked for (the quoted path,
// or the manifest that named none).
void print_disc_image_not_found(const std::string& what);

// The "image" string of a manifest, JSON escapes decoded, at most kMaxImageValueBytes; on
// refusal `problem` (when given) says why, as above.
bool read_manifest_field(std::string_view json, char* value, size_t capacity, std::string* problem = nullptr);

}  // namespace zarn::dvd
