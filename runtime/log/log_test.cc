#include "runtime/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/log/diag.h"
#include "runtime/log/log_capture.h"

namespace {

using zarn::testing::LogCapture;

std::string tail(size_t capacity = kLogRingSize + 1) {
  std::string buf(capacity, '\0');
  size_t n = zarn_log_tail(buf.data(), capacity);
  buf.resize(n);
  return buf;
}

TEST(Log, LineHasTagAndGoesToFileAndRing) {
  LogCapture cap;
  zarn_log(LogKind::dvd, "read %d bytes", 32);
  zarn_log(static_cast<LogKind>(17), "dropped");
  zarn_log(static_cast<LogKind>(1000), "dropped");
  EXPECT_EQ(cap.text(), "[dvd] read 32 bytes\n");
  EXPECT_EQ(tail(), "[dvd] read 32 bytes\n");
}

TEST(Log, ClockPrefixOnlyWhileInstalled) {
  LogCapture cap;
  zarn_log(LogKind::os, "before");
  static double seconds = 12.5;
  zarn_log_set_clock([](void* user) { return *static_cast<double*>(user); }, &seconds);
  zarn_log(LogKind::os, "during");
  zarn_log_set_clock(nullptr, nullptr);
  zarn_log(LogKind::os, "after");
  EXPECT_EQ(cap.text(), "[os] before\n[   12.500] [os] during\n[os] after\n");
}

TEST(Log, LongLinesStayWholeInFileAndAreCutInRing) {
  // "[gx] " is 5 bytes: a text of 1529 makes exactly 1534 before the line feed.
  for (size_t text_len : {size_t(1529), size_t(1530), size_t(5000)}) {
    SCOPED_TRACE(text_len);
    LogCapture cap;
    std::string text(text_len, 'x');
    zarn_log(LogKind::gx, "%s", text.c_str());
    std::string whole = "[gx] " + text + "\n";
    EXPECT_EQ(cap.text(), whole);
    if (whole.size() - 1 <= kLogLineMax) {
      EXPECT_EQ(tail(), whole);
    } else {
      std::string ring = tail();
      EXPECT_EQ(ring, whole.substr(0, 1535) + " [...]\n");
    }
  }
}

// A log file that stops taking lines (a full disk): the log moves to stderr, and the line that
// failed is given there as it was, not followed by what the buffer held from a longer one.
TEST(Log, TheLineAFullFileRefusedIsGivenAgainOnStderrAsItWas) {
  LogCapture cap;
  zarn_log(LogKind::gx, "%s", std::string(1400, 'x').c_str());  // leaves its bytes in the line buffer
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  zarn_log_reset_for_test(full);
  testing::internal::CaptureStderr();
  zarn_log(LogKind::dvd, "short");
  const std::string err = testing::internal::GetCapturedStderr();
  zarn_log_reset_for_test(nullptr);
  std::fclose(full);
  EXPECT_NE(err.find(": log kept on stderr\n[dvd] short\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('x'), std::string::npos) << err;
}

TEST(Log, TailBeginsWithWholeLineAndHandlesSmallCapacities) {
  LogCapture cap;
  EXPECT_EQ(tail(), "");
  char one = 'z';
  EXPECT_EQ(zarn_log_tail(&one, 0), 0u);
  EXPECT_EQ(zarn_log_tail(&one, 1), 0u);
  EXPECT_EQ(one, '\0');

  zarn_log(LogKind::os, "first line");
  zarn_log(LogKind::os, "second");
  // 10 bytes: the window starts inside "[os] second\n" (12 bytes) and holds no whole line.
  EXPECT_EQ(tail(11), "");
  // A window that starts inside the log drops its first (possibly partial) line.
  EXPECT_EQ(tail(13), "");
  EXPECT_EQ(tail(14), "[os] second\n");
  EXPECT_EQ(tail(), "[os] first line\n[os] second\n");

  // Wrap the ring many times: the tail still starts at a line boundary and ends with the last.
  for (int i = 0; i < 5000; ++i) zarn_log(LogKind::os, "line %05d", i);
  std::string t = tail();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.rfind("[os] line 04999\n"), t.size() - 16);
  EXPECT_EQ(t.compare(0, 10, "[os] line "), 0);
  EXPECT_LE(t.size(), kLogRingSize);
  EXPECT_EQ(t.size() % 16, 0u);  // only whole 16-byte lines
}

TEST(Trace, TokensChangeTheMaskLeftToRight) {
  struct Case {
    const char* value;
    uint32_t start, expected;
  } cases[] = {
      {"none,dvd", kTraceMaskDefault, 1u << 9},
      {"all;-gx", 0, 0x1FFFF & ~1u},
      {"di -si", 1u << 10, 1u << 9},
      {"si", 0, 1u << 10},
      {"-native", kTraceMaskDefault, kTraceMaskDefault & ~(1u << 11)},
      {"audio,ax,-aidma,card", 0, 1u << 15},
      {"-all bogus", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    zarn_trace_mask = c.start;
    zarn_trace_apply(c.value);
    EXPECT_EQ(zarn_trace_mask.load(), c.expected);
  }
  EXPECT_FALSE(zarn_trace_parse_category("-all"));
  EXPECT_FALSE(zarn_trace_parse_category("-none"));
  EXPECT_FALSE(zarn_trace_parse_category("gxx"));
  EXPECT_TRUE(zarn_trace_parse_category("-di"));
  zarn_trace_mask = kTraceMaskDefault;
}

TEST(Trace, UnknownTokensAreReported) {
  testing::internal::CaptureStderr();
  zarn_trace_apply("-all,vi");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[trace] unknown category: -all\n");
  // A token is text from outside: its control bytes are shown, never sent to the terminal.
  testing::internal::CaptureStderr();
  zarn_trace_apply("vi,\x1b[2Jdvd\x7f");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[trace] unknown category: \\x1b[2Jdvd\\x7f\n");
  zarn_trace_mask = kTraceMaskDefault;
}

TEST(Diag, CapacityFromTheVariable) {
  struct Case {
    const char* value;
    uint32_t capacity;
  } cases[] = {{nullptr, 4096}, {"", 4096}, {"5", 16},       {"16", 16},
               {"4097", 8192},  {"0x20", 32}, {"2000000", 1u << 20}, {"0", 0},
               {"-3", 0},       {"010", 16},  {"0100000", 32768}, {"4294967296", 1u << 20},
               // Refused with the setting's line: the default ring, never a wrapped size or none.
               {"abc", 4096},   {"18446744073709551616", 4096}, {"12k", 4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(zarn_diag_capacity_for(c.value), c.capacity) << (c.value ? c.value : "(unset)");
  }
  EXPECT_STREQ(zarn_frame_event_name(4), "EFB->texture copy");
  EXPECT_STREQ(zarn_frame_event_name(16), "note");
  EXPECT_STREQ(zarn_frame_event_name(17), "?");
}

// Eight threads log and record events while a reader copies slots: every line in the ring
// stays whole, and every event a reader accepts is one that a writer wrote.
TEST(LogStress, EightThreadsLogAndRecordEvents) {
  LogCapture cap;
  zarn_diag_init();
  uint32_t capacity = 0;
  const DiagSlot* ring = zarn_diag_ring(&capacity, nullptr);
  ASSERT_NE(ring, nullptr);

  constexpr int kThreads = 8, kPerThread = 2000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0}, accepted{0};
  std::thread reader([&] {
    DiagEvent e;
    while (!done.load()) {
      for (uint32_t i = 0; i < capacity; ++i) {
        if (!zarn_diag_read(ring, i, &e)) continue;
        accepted.fetch_add(1);
        if (e.b != e.a * 3 + 1 || e.kind != uint32_t(DiagEventKind::note)) torn.fetch_add(1);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        uint64_t a = uint64_t(t) << 32 | uint64_t(i);
        zarn_diag_event(DiagEventKind::note, a, a * 3 + 1);
        zarn_log(LogKind::native, "thread %d line %04d", t, i);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0u);

  std::string text = cap.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kPerThread);
  std::string t = tail();
  size_t start = 0;
  while (start < t.size()) {
    size_t end = t.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = t.substr(start, end - start);
    ASSERT_EQ(line.size(), 27u) << line;
    EXPECT_EQ(line.compare(0, 16, "[native] thread "), 0) << line;
    start = end + 1;
  }
  uint64_t count = 0;
  zarn_diag_ring(nullptr, &count);
  EXPECT_GE(count, uint64_t(kThreads * kPerThread));
}

}  // namespace
