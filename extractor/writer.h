// Writes the checked plan into the output folder and the optional JSON manifest. Each file
// is written under a temporary name and renamed when complete, so a failed run leaves no
// truncated file under a real name; symbolic links inside the output folder are never
// followed. Failures are code 7 (write) or 6 (path outside the folder).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/image_reader.h"
#include "extractor/node_table.h"
#include "extractor/options.h"

namespace ostrum {

// The output folder made absolute and lexically normal, without a trailing separator.
std::filesystem::path output_root(const std::filesystem::path& folder);

void write_plan(const ImageReader& image, const std::vector<FileEntry>& plan, const Options& options);

std::string json_escape(std::string_view text);
std::string manifest_text(const std::string& game_id, const std::string& image, const std::string& digest,
                          const std::string& disc_root, uint64_t file_count);
void write_manifest(const Options& options, const std::string& game_id, const std::string& digest,
                    uint64_t file_count);

}  // namespace ostrum
