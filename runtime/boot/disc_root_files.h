// The disc folder's system files as start-up uses them: sys/boot.bin (the disc header, 0x440
// bytes), sys/bi2.bin (0x2000 bytes) and sys/fst.bin (the file table, at most the size the disc
// header gives it). Each is read up to the bound of its use and never further, so that a huge
// or sparse file costs neither memory nor time: the bytes beyond are never used.
// Plain functions, main thread at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::boot {

// The first bytes of a file and the file's whole length.
struct FilePrefix {
  std::vector<uint8_t> bytes;
  uint64_t file_size = 0;
  bool longer() const { return file_size > bytes.size(); }
};

// The first `bound` bytes of the regular file `path` (all of it when shorter); nullopt when it
// cannot be opened or read (also a folder, a FIFO or a device), with the system's error in
// `code` (ENOENT or ENOTDIR: not there) and the refusal worded by sys::file_problem in `problem`
// ("not a regular file (a FIFO)", "not readable (Permission denied)").
std::optional<FilePrefix> read_file_prefix(const std::string& path, size_t bound, std::string* problem = nullptr,
                                           int* code = nullptr);

// sys/boot.bin at `path`: its first kDiscHeaderSize bytes (portable/disc_header.h), read as
// read_file_prefix reads. When they cannot be used, `problem` says why (read_file_prefix's words,
// or for a shorter file "N bytes, shorter than the 1088 bytes of a disc header"), and stderr
// "zarn: unreadable disc header: PATH: PROBLEM"; else `problem` is empty.
std::optional<FilePrefix> read_disc_header(const std::string& path, std::string* problem, int* code = nullptr);

// Says on stderr, once for the caller that uses the file, that only its first bytes are used:
// "zarn: PATH is N bytes: only its first M bytes are used". Nothing for a file within its bound.
void say_when_longer(const std::string& path, const FilePrefix& file);

// sys/fst.bin by the disc header's size rule: `size` is the larger of the header's FST size and
// maximum FST size, and the table is placed for the game when the file is not empty, at most
// `size` bytes long, and `size` is below kFstSizeLimit. At most `size` bytes are read.
struct FileTableFile {
  std::vector<uint8_t> bytes;  // the table when it is placed, else empty
  uint32_t size = 0;
  uint64_t file_size = 0;  // the file's length (0 when it cannot be read)
  bool placed = false;
  // Why it is not placed, for the line that says so: what the file is when it cannot be read
  // (with the system's reason), "empty", or how it breaks the size rule.
  std::string problem;
  bool longer() const { return file_size > size; }
};
// `disc_header` holds the header's first kDiscHeaderSize bytes.
FileTableFile read_file_table_file(const std::string& path, const uint8_t* disc_header);

// The file table of `disc_root` as the game will find it in RAM (the rule above, with the
// folder's own disc header); nullopt when none is placed. Read without a word: the loader
// says what is wrong with it.
std::optional<std::vector<uint8_t>> read_placed_file_table(const char* disc_root);

}  // namespace zarn::boot
