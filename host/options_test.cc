#include "host/options.h"

#include <gtest/gtest.h>

namespace {

zarn::Options parse(std::vector<const char*> args, bool* ok, std::string* error) {
  args.insert(args.begin(), "tamblin");
  zarn::Options o;
  *ok = zarn::parse_options(int(args.size()), const_cast<char**>(args.data()), &o, error);
  return o;
}

TEST(Options, ValuesAndErrors) {
  bool ok = false;
  std::string error;
  auto o = parse({"--disc", "/d", "--dol", "x.dol", "--max-blocks", "0x10", "--max-seconds", "1.5", "--clock",
                  "cycles", "--io-log", "4", "--stop-on-io", "--trace", "t.txt", "--trace-limit", "9", "--rel-test",
                  "r.rel", "--rel-test-warmup", "7", "--hle-trace"},
                 &ok, &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(o.disc, "/d");
  EXPECT_EQ(o.dol, "x.dol");
  EXPECT_EQ(o.max_blocks, 16u);
  EXPECT_DOUBLE_EQ(o.max_seconds, 1.5);
  EXPECT_TRUE(o.cycle_clock);
  EXPECT_EQ(o.io_log, 4u);
  EXPECT_TRUE(o.stop_on_io);
  EXPECT_EQ(o.trace, "t.txt");
  EXPECT_EQ(o.trace_limit, 9u);
  EXPECT_EQ(o.rel_test, "r.rel");
  EXPECT_EQ(o.rel_test_warmup, 7u);
  EXPECT_TRUE(o.hle_trace);

  o = parse({}, &ok, &error);
  EXPECT_TRUE(ok);
  EXPECT_EQ(o.trace_limit, 1000000u);
  EXPECT_EQ(o.io_log, 32u);
  EXPECT_EQ(o.rel_test_warmup, 30000u);
  EXPECT_FALSE(o.cycle_clock);

  for (std::vector<const char*> bad : {std::vector<const char*>{"--max-blocks"}, {"--max-blocks", "-1"},
                                       {"--max-blocks", "12x"}, {"--max-seconds", "soon"}, {"--disc"}}) {
    parse(bad, &ok, &error);
    EXPECT_FALSE(ok) << bad[0];
  }
}

}  // namespace
