// Where the disc image is: $ZARN_DISC_IMAGE, else the "image" field of manifest.json one
// folder above the disc root (written by the extractor). Shared by boot and the DVD drive.
#pragma once
#include <cstddef>

namespace zarn::dvd {

enum DiscImageSource : int {
  kImageFromVariable = 0,
  kImageFromManifest = 1,
  kImageNoManifest = 2,
  kImageBadManifest = 3,
};

// On failure `path` holds the manifest's path so that messages can name it.
bool locate_disc_image(const char* disc_root, char* path, size_t capacity, int* source = nullptr);
// The "image" string of a manifest, JSON escapes decoded, at most 1023 bytes.
bool read_manifest_field(const char* json, char* value, size_t capacity);

}  // namespace zarn::dvd
