/*
 * Checks level filtering, level names, both sinks and the abort after a fatal message. Fixture
 * tests install collect as the callback and inspect g_delivered, or redirect stderr and compare
 * the printed lines. The fatal tests run in a child process, because the call they make does not
 * return.
 */
#include "platform/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using corvane::log::Level;

// Keeps its own strings, because the text that emit hands to a callback is a local copy that is
// gone when emit returns.
struct Delivered {
  uint32_t level;
  std::string module;
  std::string text;
  uint32_t length;
};
std::vector<Delivered> g_delivered;

void collect(uint32_t level, const char* module, const char* text, uint32_t length) {
  g_delivered.push_back({level, module, text, length});
}

// Counts how often it is formatted: a filtered message must never format its arguments.
struct Counted {
  int* count;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_delivered.clear(); }
  // The sink is global to the process, so the default is put back for the tests that run after
  // this one.
  void TearDown() override { corvane::log::configure(nullptr, 0); }
};

// Runs f with stderr redirected to a temporary file and returns what was written.
template <typename F>
std::string capture_stderr(F&& f) {
  std::FILE* tmp = std::tmpfile();
  int saved = dup(STDERR_FILENO);
  // The swap is made on the descriptor, because emit writes to STDERR_FILENO directly and not
  // through the stderr stream.
  dup2(fileno(tmp), STDERR_FILENO);
  f();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  // Duplicated descriptors share one file offset, which stands after the captured text, so reading
  // has to start over from the beginning.
  std::rewind(tmp);
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace

// A specialization of an fmt template cannot be placed in the unnamed namespace, so that is closed
// above and opened again below.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  template <typename Context>
  auto format(const Counted& c, Context& ctx) const {
    // The argument arrives as const, so the count is kept behind a pointer. The new count is also
    // what gets printed: the first use gives "value 1".
    ++*c.count;
    return fmt::formatter<int>::format(*c.count, ctx);
  }
};

namespace {

TEST_F(LogTest, LevelFilterDeliversOnlyFromTheMinimumUp) {
  constexpr corvane::log::Module kModule{"corvane::test"};
  struct Case {
    int32_t minimum;
    Level level;
    bool delivered;
  };
  // The case with minimum -5 depends on the signed comparison: taken as unsigned, -5 would be a
  // huge minimum and debug messages would be dropped.
  const Case cases[] = {
      {0, Level::Debug, true},  {1, Level::Debug, false}, {1, Level::Info, true},
      {3, Level::Warning, false}, {3, Level::Error, true}, {-5, Level::Debug, true},
  };
  for (const Case& c : cases) {
    g_delivered.clear();
    corvane::log::configure(collect, c.minimum);
    int formatted = 0;
    corvane::log::message(kModule, c.level, "value {}", Counted{&formatted});
    EXPECT_EQ(g_delivered.size(), c.delivered ? 1u : 0u) << c.minimum << " " << static_cast<int>(c.level);
    // The argument's own counter shows that a filtered message returns before any formatting,
    // which an empty g_delivered alone would not prove.
    EXPECT_EQ(formatted, c.delivered ? 1 : 0) << "filtered messages are never formatted";
    if (c.delivered) {
      EXPECT_EQ(g_delivered[0].module, "corvane::test");
      EXPECT_EQ(g_delivered[0].text, "value 1");
      EXPECT_EQ(g_delivered[0].length, 7u);
      EXPECT_EQ(g_delivered[0].level, static_cast<uint32_t>(c.level));
    }
  }
}

TEST_F(LogTest, LevelNamesAndFormatter) {
  EXPECT_EQ(corvane::log::level_name(0), "debug");
  EXPECT_EQ(corvane::log::level_name(2), "warning");
  EXPECT_EQ(corvane::log::level_name(4), "fatal");
  EXPECT_EQ(corvane::log::level_name(7), "unknown");
  // The formatter inherits string width and alignment: "info" has 4 characters, so a width of 8
  // puts 4 spaces before it.
  EXPECT_EQ(fmt::format("[{:>8}]", Level::Info), "[    info]");
}

TEST_F(LogTest, NullModuleIsDeliveredAsEmptyName) {
  corvane::log::configure(collect, 0);
  constexpr corvane::log::Module kNull{nullptr};
  corvane::log::info(kNull, "hello {}", 3);
  ASSERT_EQ(g_delivered.size(), 1u);
  // collect builds a std::string from the module pointer, so emit must have replaced the null
  // before the call.
  EXPECT_EQ(g_delivered[0].module, "");
}

TEST_F(LogTest, StderrFormIsOneBracketedLine) {
  corvane::log::configure(nullptr, 0);
  std::string out = capture_stderr([] {
    corvane::log::emit(7, "corvane::gpu", "first", 5);
    corvane::log::emit(1, nullptr, "second line", 6);  // length cuts the text
  });
  EXPECT_EQ(out, "[unknown] [corvane::gpu] first\n[info] [] second\n");
}

// Prints to stderr, because a death test matches its pattern against the child's stderr. Entries
// added to g_delivered in the child would not reach the parent.
void returning_callback(uint32_t level, const char*, const char* text, uint32_t) {
  std::fprintf(stderr, "callback saw level %u: %s\n", level, text);
}

TEST(LogDeathTest, FatalAbortsAfterACallbackThatReturns) {
  // This style starts the test program anew for the child instead of going on from a plain fork,
  // which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr corvane::log::Module kModule{"corvane"};
  EXPECT_DEATH(
      {
        corvane::log::configure(returning_callback, 0);
        corvane::log::fatal(kModule, "Device lost: {}", "gone");
      },
      "callback saw level 4: Device lost: gone");
}

// A minimum of 99 is above Fatal, which is 4, so enabled would refuse the message. It arrives
// because fatal calls emit without asking.
TEST(LogDeathTest, FatalIsDeliveredEvenAboveTheMinimumLevel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr corvane::log::Module kModule{"corvane"};
  EXPECT_DEATH(
      {
        corvane::log::configure(returning_callback, 99);
        corvane::log::fatal(kModule, "Error creating window: {}", "none");
      },
      "callback saw level 4: Error creating window: none");
}

}  // namespace
