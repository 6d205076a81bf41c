// Writes the checked plan into the output folder and the optional JSON manifest. Each file
// is written under a temporary name and renamed when complete, so a failed run leaves no
// truncated file under a real name; symbolic links inside the output folder are never
// followed. Failures are code 7 (write), 6 (path outside the folder) or 8 (a manifest path
// that the extraction writes).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/image_reader.h"
#include "extractor/node_table.h"
#include "extractor/options.h"
#include "portable/json_escape.h"

namespace ostrum {

// The output folder made absolute and lexically normal, without a trailing separator.
std::filesystem::path output_root(const std::filesystem::path& folder);

void write_plan(const ImageReader& image, const std::vector<FileEntry>& plan, const Options& options);

// Refuses (code 8), before anything is written, a --manifest path that the plan writes: one of
// its files or folders, the output folder itself, a path below one of its files, or one whose
// temporary file is any of these. Paths are compared as the plan's are, ignoring ASCII case,
// after following the links that already exist.
void refuse_manifest_in_plan(const Options& options, const std::vector<FileEntry>& plan);

// Refuses (code 2), before the image is read, a --manifest when the disc image's path or the
// output folder's is not UTF-8: JSON holds only UTF-8 text, and tamblin reads the image's path
// back byte for byte, so no escape would give it the same path.
void refuse_manifest_of_other_bytes(const Options& options);

// Refuses (code 7), before the image is read, a --manifest that cannot be written: a folder, a
// device or a FIFO in its place, or a folder that does not exist or takes no file; with the
// system's reason.
void refuse_unwritable_manifest(const Options& options);

// The manifest's strings are escaped by the one JSON string escaping.
using zarn::sys::json_escape;
std::string manifest_text(const std::string& game_id, const std::string& image, const std::string& digest,
                          const std::string& disc_root, uint64_t file_count);
void write_manifest(const Options& options, const std::string& game_id, const std::string& digest,
                    uint64_t file_count);

}  // namespace ostrum
