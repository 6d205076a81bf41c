/*
 * Reads the disc header and file table from an extracted disc root, each up to a bound fixed
 * before the read. The readers go through read_file_prefix, which keeps the file's full length
 * beside the bytes taken, so excess can be noticed without loading it. The header has to come
 * first, because it gives the size that the file table may have.
 */
#include "runtime/boot/disc_root_files.h"

#include <algorithm>
#include <cstdio>

#include "portable/disc_header.h"
#include "portable/files.h"
#include "portable/printable_text.h"
#include "runtime/boot/file_table.h"
#include "runtime/boot/game_files.h"

namespace zarn::boot {

using portable::disc_layout::kDiscHeaderSize;

// A file longer than `bound` is no failure: the result holds its first bytes and its whole length.
// `code` is written on success too.
std::optional<FilePrefix> read_file_prefix(const std::string& path, size_t bound, std::string* problem, int* code) {
  FilePrefix file;
  int failure = 0;
  auto bytes = sys::read_file_prefix(path, bound, &file.file_size, nullptr, &failure);
  if (code) *code = failure;
  if (!bytes) {
    if (problem) *problem = sys::file_problem(path, failure, sys::FileUse::read);
    return std::nullopt;
  }
  file.bytes = std::move(*bytes);
  return file;
}

// `problem` must not be null here. A short header is still returned, with `problem` set, so a
// result alone does not mean a whole header.
std::optional<FilePrefix> read_disc_header(const std::string& path, std::string* problem, int* code) {
  problem->clear();
  std::optional<FilePrefix> header = read_file_prefix(path, kDiscHeaderSize, problem, code);
  if (header && header->bytes.size() < kDiscHeaderSize)
    *problem = std::to_string(header->bytes.size()) + " bytes, shorter than the " + std::to_string(kDiscHeaderSize) +
               " bytes of a disc header";
  if (!problem->empty())
    std::fprintf(stderr, "zarn: unreadable disc header: %s: %s\n", printable_text(path).c_str(), problem->c_str());
  return header;
}

void say_when_longer(const std::string& path, const FilePrefix& file) {
  if (!file.longer()) return;
  std::fprintf(stderr, "zarn: %s is %llu bytes: only its first %zu bytes are used\n", printable_text(path).c_str(),
               (unsigned long long)file.file_size, file.bytes.size());
}

// `disc_header` must point at kDiscHeaderSize readable bytes; the span takes that length on trust.
FileTableFile read_file_table_file(const std::string& path, const uint8_t* disc_header) {
  FileTableFile table;
  const auto fields = portable::disc_layout::read_disc_header_fields(std::span(disc_header, kDiscHeaderSize));
  // The larger of the two sizes is the bound: 0x1000 and 0x1800 allow 0x1800 bytes.
  table.size = std::max(fields.fst_size, fields.fst_max_size);
  const bool size_usable = table.size < kFstSizeLimit;
  // One byte more than the rule allows would only be refused: the file's length tells it.
  auto file = read_file_prefix(path, size_usable ? table.size : 0, &table.problem);
  if (!file) return table;
  table.file_size = file->file_size;
  char why[160] = "";
  // Tested first: an unusable size was read with a bound of 0, so the length test would blame the
  // file instead of the header. A file shorter than table.size passes all three tests, so `bytes`
  // may hold less than `size`.
  if (!size_usable) {
    std::snprintf(why, sizeof why, "the disc header gives the file table 0x%X bytes, at or above the limit of 0x%X",
                  table.size, unsigned(kFstSizeLimit));
  } else if (file->file_size == 0) {
    std::snprintf(why, sizeof why, "empty");
  } else if (file->longer()) {
    std::snprintf(why, sizeof why, "%llu bytes, longer than the %u bytes the disc header gives the file table",
                  (unsigned long long)file->file_size, table.size);
  }
  table.problem = why;
  table.placed = table.problem.empty();
  if (table.placed) table.bytes = std::move(file->bytes);
  return table;
}

// The quiet way to the table: every failure becomes nullopt, without its reason.
std::optional<std::vector<uint8_t>> read_placed_file_table(const char* disc_root) {
  const std::string root = disc_root ? disc_root : "";
  const auto header = read_file_prefix(root + "/sys/boot.bin", kDiscHeaderSize);
  // The length test protects the next call, which reads a full header from this pointer.
  if (!header || header->bytes.size() < kDiscHeaderSize) return std::nullopt;
  FileTableFile table = read_file_table_file(root + "/sys/fst.bin", header->bytes.data());
  if (!table.placed) return std::nullopt;
  return std::move(table.bytes);
}

}  // namespace zarn::boot
