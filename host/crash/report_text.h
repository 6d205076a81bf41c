// The text of one crash or hang report: built in fixed buffers and sent out in redacted pieces
// to the report file and standard error. Nothing allocates, so a report can be written after
// heap corruption or while a suspended thread holds the heap lock. Used only by the thread
// that writes the report, except `write_unflushed`, which the requester calls when the writer
// is stuck (it reads what the writer wrote and writes to the descriptors only).
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>

#include "host/crash/redaction.h"

namespace zarn::platform {

inline constexpr size_t kReportTextSize = 512 * 1024;
inline constexpr size_t kReportCommentSize = 1024 * 1024;
// The most one flush can write: the whole main buffer with every path marked.
inline constexpr size_t kRedactedSize = kReportTextSize - 32;

class ReportText {
 public:
  // Both positions back to 0, the main buffer current, no file.
  void start();
  // Formats at the current buffer's write position, cut to the room left; text beyond the last
  // byte is dropped silently.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* format, va_list args);
  // Appends `text` unchanged: the sink handed to the platform section's writer.
  static void sink(void* report_text, const char* text);

  // The comment buffer collects the whole event ring for the dump file.
  void use_comment(bool on);
  const char* comment() const { return comment_; }
  size_t comment_length() const { return comment_write_; }

  // Redacts what was written since the last flush and writes it to the report file (flushed to
  // the disk) and to standard error.
  void flush(const RedactionNames& names);
  // The requester's way out when the writer is stuck: the unflushed part, redacted into its
  // own buffer, to standard error.
  void write_unflushed(const RedactionNames& names);

  void set_file(int fd) { file_ = fd; }
  // Where flushes are echoed (standard error; -1: nowhere).
  void set_echo(int fd) { echo_ = fd; }
  int file() const { return file_; }
  // The main buffer's text so far (tests).
  const char* text() const { return main_; }
  size_t length() const { return write_.load(std::memory_order_acquire); }

 private:
  char* current() { return in_comment_ ? comment_ : main_; }

  char main_[kReportTextSize];
  // Published with release order: the requester reads the text below `write_` while the
  // writer goes on appending above it.
  std::atomic<size_t> write_{0}, flushed_{0};
  char comment_[kReportCommentSize];
  size_t comment_write_ = 0;
  bool in_comment_ = false;
  int file_ = -1;
  int echo_ = 2;
  char redacted_[kRedactedSize];
  char stuck_redacted_[kRedactedSize];  // the requester's, so that it never races the writer's
};

}  // namespace zarn::platform
