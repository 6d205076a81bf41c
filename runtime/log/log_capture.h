// Test support, header only: points the runtime log at a temporary file for the object's life
// and reads back what was written. Not thread-safe against a second capture. TraceOn switches a
// verbose kind's tracing on for its own life.
#pragma once
#include <cstdio>
#include <string>

#include "runtime/log/log.h"

namespace zarn::testing {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { zarn_log_reset_for_test(file_); }
  ~LogCapture() {
    zarn_log_reset_for_test(nullptr);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }
  // How often `part` occurs in what was written.
  int count(const std::string& part) {
    const std::string all = text();
    int n = 0;
    for (size_t at = 0; (at = all.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
  }

 private:
  FILE* file_;
};

class TraceOn {
 public:
  explicit TraceOn(LogKind kind) : saved_(zarn_trace_mask.fetch_or(1u << uint32_t(kind))) {}
  ~TraceOn() { zarn_trace_mask.store(saved_); }
  TraceOn(const TraceOn&) = delete;
  TraceOn& operator=(const TraceOn&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace zarn::testing
