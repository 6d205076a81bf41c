// File operations that keep the user's files whole: a replaced file is either the old one or
// the complete new one, never a mix. Safe from any thread (each call works on its own paths).
// Every error text shows its paths escaped (printable_path): a line quotes it as it stands, and
// a newline or a control byte in a user's path can neither forge a line nor reach the terminal.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::sys {

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over `target` and
// flushes the folder. `target` is taken through write_target: a link stays and the file it
// leads to is replaced; what is no regular file is never replaced (a failure at the writing
// step, EINVAL). The temporary file is always created afresh: a stale one is removed
// first and the new one is opened exclusively without following a link, so a link planted
// under that name never redirects the write. On failure the old file is unchanged, the
// temporary file is removed, and `error` (when given) says what failed.
//
// `at_link` replace instead puts the file in the place of a link at `target` itself (the rename
// replaces the link; what it led to is never touched): for a file that must land where it was
// named and nowhere else, such as a manifest written beside an extraction.
enum class AtLink : uint8_t { follow, replace };
bool replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                  std::string* error = nullptr, AtLink at_link = AtLink::follow);

// The same, telling which step failed and the system's error code.
struct ReplaceOutcome {
  enum Step : uint8_t { done, writing, moving } failed = done;
  int code = 0;       // errno of the failed step
  std::string error;  // what failed, with the system's message
  explicit operator bool() const { return failed == done; }
};
ReplaceOutcome replace_file_steps(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                                  AtLink at_link = AtLink::follow);

// The temporary file that `replace_file` writes for `target` ("<target>.tmp").
std::filesystem::path replace_temp_path(const std::filesystem::path& target);

// Renames `from` over `to` (replacing it) and flushes the folder of `to`.
bool move_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error = nullptr);

// The writes of a file open for writing, shared by PendingFile and GrowingFile. Each call
// reports what the system accepted; a short write leaves the file as far as it got.
class FileWrites {
 public:
  bool is_open() const { return fd_ >= 0; }
  // Appends at the end; returns the bytes the system took (fewer only on failure, then with
  // `error` set).
  size_t append(std::span<const uint8_t> bytes, std::string* error = nullptr);
  // Writes at `offset` without moving the end (a header rewritten in place).
  bool write_at(uint64_t offset, std::span<const uint8_t> bytes, std::string* error = nullptr);
  // Cuts the file to `size` bytes; appends continue from there.
  bool truncate(uint64_t size, std::string* error = nullptr);
  // The system's error of the last step that failed (the open included), 0 when none has: for
  // a line that words it with file_problem.
  int failure() const { return failure_; }

 protected:
  FileWrites() = default;
  ~FileWrites() = default;
  // Flushes the file to the disk and closes it; false (the file closed all the same) when
  // either fails.
  bool flush_and_close(std::string* error);

  void note_failure(std::string* error, const std::string& what, int code);

  int fd_ = -1;
  int failure_ = 0;
  std::filesystem::path written_;  // the file the descriptor writes
};

// A file that grows while the program runs (a recording) and is written under "<target>.tmp",
// then moved over `target` once it is finished, so that the target never holds a partial file.
// The temporary file is created afresh as replace_file creates it, beside the write_target of
// the path; the target is checked again when the file is moved. One thread at a time.
class PendingFile : public FileWrites {
 public:
  PendingFile() = default;
  ~PendingFile() { discard(); }  // an unfinished file is removed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file (an open one is discarded first); false with `error` set.
  bool open(const std::filesystem::path& target, std::string* error = nullptr);
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp() const { return written_; }

  // Flushes the file to the disk, closes it and moves it over the target. When the move fails
  // the finished file stays under the temporary name (and `error` says so).
  bool commit(std::string* error = nullptr);
  // Closes and removes the temporary file.
  void discard();

 private:
  std::filesystem::path target_;
};

// A file that grows while the program runs and must be found at its name however far it got,
// a crash included (a recording whose header is kept current as it grows). `open` takes the
// write_target of the path as replace_file does (a link stays and the file it leads to is
// written; what is no regular file is never opened, nor emptied) and empties or creates it.
// One thread at a time.
class GrowingFile : public FileWrites {
 public:
  GrowingFile() = default;
  ~GrowingFile() { close(); }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Opens the file at its name, emptied (an open one is closed first); false with `error` set.
  bool open(const std::filesystem::path& path, std::string* error = nullptr);
  // The file written: the name reached through the path's links.
  const std::filesystem::path& path() const { return written_; }
  // Flushes the file to the disk and closes it; false (the file closed all the same) when
  // either fails.
  bool close(std::string* error = nullptr) { return flush_and_close(error); }
};

// ---- What a named file may be ----
// The program reads and writes regular files only. Opening a FIFO would wait for a writer for
// ever, a device can be endless (/dev/zero) or act when opened, and a folder has no bytes:
// each is refused with a message that names what the path is.
//
// Symbolic links, one rule for every named file: a link is followed to the name it leads to,
// which must hold a regular file or nothing. A write replaces (or creates) the file the link
// leads to, and the link itself stays the user's, never replaced or removed; a link that leads
// to something that is not a regular file, or round in a loop, is left alone and the write
// refused. Where the system
// keeps companion files beside a file (a database's journal), the file must be no link at all
// (file_kind_problem with `refuse_links`), so that nothing is written outside its folder.

// What `path` is when it is something else than a regular file: "a folder", "a FIFO",
// "a device", "a socket", "a symbolic link" (only with `refuse_links`; else links are
// followed); nullptr for a regular file or a name not in use (nor for a path that cannot be
// examined: opening it then tells why).
const char* file_kind_problem(const std::filesystem::path& path, bool refuse_links = false);

// Whether a failed open's error `code` says that the file is not there at all (ENOENT, or
// ENOTDIR for a folder on its path that is a file), rather than there and unusable.
inline bool is_absent(int code) { return code == ENOENT || code == ENOTDIR; }

// A descriptor reading the regular file `path` (opened without waiting, then checked), or -1
// with `error` ("cannot open P: REASON" or "P is a folder, not a file") and `code` (the
// system's error, EISDIR for a folder, EINVAL for any other kind; ENOENT for a missing file).
int open_for_reading(const std::filesystem::path& path, std::string* error = nullptr, int* code = nullptr);

// The largest file read_file takes unless told otherwise.
inline constexpr uint64_t kDefaultReadLimit = 0x7FFFFFFF;

// The whole regular file, at most `max_bytes` long; nullopt when it cannot be opened or read,
// is no regular file, or is longer (EFBIG, "P is larger than N bytes"); `error` and `code` as
// open_for_reading gives them.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path, uint64_t max_bytes = kDefaultReadLimit,
                                              std::string* error = nullptr, int* code = nullptr);

// The first `max_bytes` bytes of the regular file (all of it when shorter), never more, with the
// file's whole length in `file_size`: for a file of which only a known part is used, however
// long it is. Failures as read_file gives them, but for the length.
std::optional<std::vector<uint8_t>> read_file_prefix(const std::filesystem::path& path, uint64_t max_bytes,
                                                     uint64_t* file_size, std::string* error = nullptr,
                                                     int* code = nullptr);

// Where a write of `path` lands under the rule above: `path` itself when it is a regular file
// or not in use, else the name its links lead to (a regular file or nothing); nullopt when it
// is something else (a folder, a device, a FIFO, a link loop or a link to such a thing), with `error`
// saying so ("P is a device, not a file: it is left alone") and `code` (EISDIR for a folder,
// ELOOP for a loop, EINVAL for any other kind).
std::optional<std::filesystem::path> write_target(const std::filesystem::path& path, std::string* error = nullptr,
                                                  int* code = nullptr);

// A descriptor writing the write_target of `path`, created or emptied, and that name in
// `written`; -1 with `error` and `code` (the system's error, or write_target's) when it cannot
// be had. Never waits: a FIFO is refused (EINVAL) as the open finds it.
int open_for_writing(const std::filesystem::path& path, std::filesystem::path* written, std::string* error = nullptr,
                     int* code = nullptr);

// ---- What a line that refuses a named file says ----
// One wording for every file the program is told to read or write: the words that follow the
// file's name, with the system's reason, from the `code` that the readers and writers above
// give. For a read: "not found (No such file or directory)", "not readable (Permission
// denied)", "not a regular file (a FIFO)", "a link loop (Too many levels of symbolic links)",
// "larger than N bytes" (EFBIG, with `max_bytes`), "not readable (Input/output error)". For a
// write: "not a regular file (a folder)", "not writable (Permission denied)", "cannot be
// created (No such file or directory)", "cannot be written (No space left on device)". Either
// way, "not opened (Too many open files)" when no descriptor was left for the open (a phrase
// that reads after "is" as well, as the platform's lines put it). The kind of a file that is not
// a regular one is looked up at `path`.
enum class FileUse : uint8_t { read, write };
std::string file_problem(const std::filesystem::path& path, int code, FileUse use, uint64_t max_bytes = 0);

// read_file with the refusal worded as file_problem words it in `problem`.
std::optional<std::vector<uint8_t>> read_input_file(const std::filesystem::path& path, uint64_t max_bytes,
                                                    std::string* problem, int* code = nullptr);
// Whether `path` can be read as read_input_file would read it, without reading it: for a file
// that another library opens (a shared library). False with `problem` worded as above.
bool input_file_usable(const std::filesystem::path& path, std::string* problem);

// ---- Folders ----
// Makes `path` and the folders above it that are missing; true when it is a folder afterwards.
// False with the system's error in `code`: that of the first step that failed (a name on the way
// that is a file gives ENOTDIR, a folder that may not be written EACCES), EINVAL for an empty
// path.
bool create_folders(const std::filesystem::path& path, int* code = nullptr);

// ---- Writing to a FIFO ----
// Whether `path` names a FIFO (links followed).
bool is_fifo(const std::filesystem::path& path);
// One attempt at opening the FIFO `path` for writing, without waiting: a stream whose writes
// block as on any file when a reader has it open, else null with errno (ENXIO: no reader
// yet). Whoever waits for a reader tries again, and can look at anything (a stop signal)
// between the tries.
std::FILE* open_fifo_writer_now(const std::filesystem::path& path);

// The running program's own file.
std::filesystem::path executable_path();

}  // namespace zarn::sys
