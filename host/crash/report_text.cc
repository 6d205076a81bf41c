/*
 * Collects report text in fixed buffers and sends the main text out in redacted pieces, each flush
 * passing on what was added since the last. The two positions are atomic so that write_unflushed
 * can echo the remainder while another thread is still writing the report.
 */
#include "host/crash/report_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "portable/write_all.h"

namespace zarn::platform {
namespace {

bool usable(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

}  // namespace

void ReportText::start() {
  // Reset before `flushed_`: otherwise a concurrent write_unflushed could see the old length with
  // nothing flushed and echo the previous text.
  write_.store(0, std::memory_order_release);
  flushed_.store(0, std::memory_order_release);
  comment_write_ = 0;
  main_[0] = comment_[0] = 0;
  in_comment_ = false;
  file_ = -1;
}

void ReportText::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void ReportText::vprintf(const char* format, va_list args) {
  const size_t size = in_comment_ ? kReportCommentSize : kReportTextSize;
  size_t at = in_comment_ ? comment_write_ : write_.load(std::memory_order_relaxed);
  if (at >= size - 1) return;
  const int n = std::vsnprintf(current() + at, size - at, format, args);
  if (n <= 0) return;
  at += size_t(n);
  // vsnprintf returns the untruncated length: with size 100 and 90 used, a 30-character text
  // stores 9, and `at` drops from 120 to 99.
  if (at > size - 1) at = size - 1;
  if (in_comment_) comment_write_ = at;
  else write_.store(at, std::memory_order_release);
}

void ReportText::sink(void* report_text, const char* text) { static_cast<ReportText*>(report_text)->printf("%s", text); }

void ReportText::use_comment(bool on) {
  in_comment_ = on;
  if (on) {
    comment_write_ = 0;
    comment_[0] = 0;
  }
}

void ReportText::flush(const RedactionNames& names) {
  const size_t from = flushed_.load(std::memory_order_relaxed), to = write_.load(std::memory_order_relaxed);
  if (from >= to) return;
  const size_t n = redact(main_, from, to, names, redacted_, sizeof redacted_);
  // Advanced before the writes, so a write_unflushed starting during them does not echo this piece
  // again.
  flushed_.store(to, std::memory_order_release);
  if (file_ >= 0) {
    sys::write_all(file_, redacted_, n);
    fdatasync(file_);
  }
  if (usable(echo_)) sys::write_all(echo_, redacted_, n);
}

void ReportText::write_unflushed(const RedactionNames& names) {
  const size_t from = flushed_.load(std::memory_order_acquire), to = write_.load(std::memory_order_acquire);
  if (from >= to || !usable(echo_)) return;
  // Uses its own buffer because flush may be working in `redacted_` at the same time.
  const size_t n = redact(main_, from, to, names, stuck_redacted_, sizeof stuck_redacted_);
  sys::write_all(echo_, stuck_redacted_, n);
}

}  // namespace zarn::platform
