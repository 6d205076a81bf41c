/*
 * Turns a disc image into a list of files to extract, each with an output path, an offset and a
 * size, and reads only headers and tables to do so. build_plan lists the five system files first,
 * checks them against the image size, then appends the file tree and the contents of the requested
 * U8 archives. Name clashes are looked for last, over the complete list. Bad input ends in fail,
 * and the code after such calls relies on it not returning.
 */
#include "extractor/plan.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "extractor/report.h"
#include "portable/byte_order.h"
#include "portable/disc_header.h"

namespace ostrum {

using zarn::portable::load_be32;
using namespace zarn::portable::disc_layout;

namespace {

// Finds where the last segment ends, as the header holds no total that this code reads. 18
// big-endian offsets start at byte 0 and their 18 sizes at 0x90, so the caller must supply at
// least 216 bytes. A result of 0 means that no segment has a size.
uint64_t dol_extent(const uint8_t* header) {
  uint64_t extent = 0;
  for (int i = 0; i < 18; ++i) {
    const uint64_t offset = load_be32(header + 4 * i);
    const uint64_t size = load_be32(header + 0x90 + 4 * i);
    // An empty slot is skipped so that a leftover offset cannot stretch the extent. The sum is
    // 64-bit, so two large 32-bit values do not wrap.
    if (size != 0) extent = std::max(extent, offset + size);
  }
  return extent;
}

std::vector<uint8_t> read_table(const ImageReader& image, uint64_t offset, uint64_t size, const std::string& label) {
  // The size comes from the image, so it is limited before memory is allocated for it.
  if (size > kMaxTableBytes) {
    fail(Exit::inconsistent_data, label + ": table of " + std::to_string(size) + " bytes exceeds the limit of " +
                                      std::to_string(kMaxTableBytes) + " bytes");
  }
  std::vector<uint8_t> table(size);
  image.read(offset, table.data(), size);
  return table;
}

// Looks up an archive among the files already planned and lists its contents. The table offset
// counts from the archive's start, hence the added file->offset; the walk gets the archive's own
// offset and size where the FST walk gets 0 and the image size.
std::vector<FileEntry> walk_archive(const ImageReader& image, const std::vector<FileEntry>& planned,
                                    const std::string& value, bool system_only) {
  const FileEntry* file = nullptr;
  for (const FileEntry& entry : planned) {
    if (entry.path == value) file = &entry;
  }
  if (!file)
    fail(Exit::usage, "--u8 " + value + ": no such file in the image" + (system_only ? " (--system-only)" : ""));
  if (file->size < 32) fail(Exit::inconsistent_data, value + ": too small for a U8 archive");
  uint8_t header[32];
  image.read(file->offset, header, sizeof header);
  if (load_be32(header) != 0x55AA382D) fail(Exit::inconsistent_data, value + ": not a U8 archive");
  const uint64_t table_offset = load_be32(header + 4);
  const uint64_t table_size = load_be32(header + 8);
  // The first test keeps the unsigned subtraction from wrapping. With a size of 100, an offset of
  // 40 and a table of 70 bytes, 60 are left and the archive is refused.
  if (file->size < table_offset || file->size - table_offset < table_size) {
    fail(Exit::inconsistent_data, value + ": U8 node table outside the archive");
  }
  const std::vector<uint8_t> table = read_table(image, file->offset + table_offset, table_size, value);
  const size_t slash = value.rfind('/');
  // Only the last path component is kept: files/a/b.arc unpacks below unpacked/b.arc. Archives of
  // one name from different folders therefore share a folder, and refuse_twins stops any files
  // that collide there.
  const std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
  return walk_node_table(table, "unpacked/" + name, file->offset, file->size, value);
}

// Two planned paths equal but for ASCII letter case would land in one file where names ignore
// case; a file and a folder of one name cannot both be written. Either is found here, before
// anything is written, and said with both names as the image has them.
void refuse_twins(const std::vector<FileEntry>& plan) {
  std::vector<std::pair<std::string, size_t>> folded;  // lower-cased path, place in the plan
  folded.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) folded.emplace_back(fold_ascii_case(plan[i].path), i);
  // Sorting puts equal paths side by side, which adjacent_find needs, and orders them by place in
  // the plan, so the message names the earlier file first.
  std::sort(folded.begin(), folded.end());
  const auto twin = std::adjacent_find(folded.begin(), folded.end(),
                                       [](const auto& a, const auto& b) { return a.first == b.first; });
  if (twin != folded.end()) {
    const std::string& first = plan[twin->second].path;
    const std::string& second = plan[std::next(twin)->second].path;
    fail(Exit::inconsistent_data, first == second ? "two files of the image have the same path: " + first
                                                  : "two files of the image have the same path but for letter case: " +
                                                        first + " and " + second);
  }
  const PlannedNames names = planned_names(plan);
  for (const auto& [path, index] : folded) {
    if (!names.folders.contains(path)) continue;
    const std::string& file = plan[index].path;
    std::string folder = file;
    // The folder set holds folded names only, so a file below the folder is sought to recover its
    // spelling. For files/Data and files/data/x the folder is reported as files/data. The slash
    // test keeps files/database from matching.
    for (const FileEntry& entry : plan) {
      if (entry.path.size() > path.size() && entry.path[path.size()] == '/' &&
          fold_ascii_case(std::string_view(entry.path).substr(0, path.size())) == path) {
        folder = entry.path.substr(0, path.size());
        break;
      }
    }
    fail(Exit::inconsistent_data, file == folder ? "a file and a folder of the image have the same path: " + file
                                                 : "a file and a folder of the image have the same path but for letter "
                                                   "case: " + file + " (the file) and " + folder + " (the folder)");
  }
}

}  // namespace

std::vector<FileEntry> build_plan(const ImageReader& image, bool system_only,
                                  const std::vector<std::string>& u8_archives) {
  uint8_t header[kDiscHeaderSize];
  image.read(0, header, sizeof header);
  uint8_t apploader[kApploaderHeaderSize];
  image.read(kApploaderOffset, apploader, sizeof apploader);
  const DiscHeaderFields fields = read_disc_header_fields(header);
  const uint64_t dol_offset = fields.dol_offset;
  const uint64_t fst_offset = fields.fst_offset;
  const uint64_t fst_size = fields.fst_size;
  uint8_t dol[256];
  image.read(dol_offset, dol, sizeof dol);
  const uint64_t extent = dol_extent(dol);
  if (extent == 0) fail(Exit::inconsistent_data, "main DOL without any segment");

  std::vector<FileEntry> plan{
      {"sys/boot.bin", 0, kDiscHeaderSize},
      {"sys/bi2.bin", kBi2Offset, kBi2Size},
      {"sys/apploader.img", kApploaderOffset,
       kApploaderHeaderSize + uint64_t{load_be32(apploader + kApploaderSizeField)} +
           load_be32(apploader + kApploaderTrailerSizeField)},
      {"sys/main.dol", dol_offset, extent},
      {"sys/fst.bin", fst_offset, fst_size},
  };
  const uint64_t size = image.size();
  for (const FileEntry& entry : plan) {
    if (size < entry.offset || size - entry.offset < entry.size) {
      fail(Exit::inconsistent_data, entry.path + " (" + hex_text(entry.offset) + ", " + std::to_string(entry.size) +
                                        " bytes) lies outside the image: truncated image?");
    }
  }

  // With system_only the FST is never parsed, so the table limit does not apply to it and an
  // archive can only be sought among the system files.
  if (!system_only) {
    const std::vector<uint8_t> fst = read_table(image, fst_offset, fst_size, "FST");
    std::vector<FileEntry> tree = walk_node_table(fst, "files", 0, size, "FST");
    plan.insert(plan.end(), std::make_move_iterator(tree.begin()), std::make_move_iterator(tree.end()));
  }

  // Results are held back until every archive is found, so each lookup sees only the image's own
  // files and never one unpacked from another archive.
  std::vector<std::vector<FileEntry>> archives;
  for (const std::string& value : u8_archives) archives.push_back(walk_archive(image, plan, value, system_only));
  for (auto& files : archives) {
    plan.insert(plan.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }

  refuse_twins(plan);
  return plan;
}

// Collects the case-folded paths of all files and of every folder above them, so lookups must use
// folded names too.
PlannedNames planned_names(const std::vector<FileEntry>& plan) {
  PlannedNames names;
  for (const FileEntry& entry : plan) {
    std::string path = fold_ascii_case(entry.path);
    // Deepest folder first: once one is known, so are all above it, and each folder's path is
    // hashed about once whatever the depth of the tree.
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
      // files/a/b.bin adds files/a, then files; a following files/a/c.bin stops at files/a. The
      // slash > 0 condition in the loop matters because slash - 1 would wrap at 0 and restart the
      // search from the end.
      if (!names.folders.insert(path.substr(0, slash)).second) break;
    }
    // Moved only here, since the loop above still reads the path.
    names.files.insert(std::move(path));
  }
  return names;
}

}  // namespace ostrum
