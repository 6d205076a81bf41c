// The command line: what each argument vector gives (exit code, stdout, stderr), the values a
// run takes from it, and the usage text against its golden copy.
#include "host/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "portable/testing/text_stream.h"

namespace {

// One parse: its exit code, the text of each stream and the options it filled. `options` starts at
// the defaults, so a field that the arguments leave alone still holds its default.
struct Parsed {
  int code = 0;
  std::string out, err;
  zarn::Options options;
};

// Takes the arguments without the program's name and puts "tamblin" at index 0, as in a real argv.
// Unlike main's argv, the array has no null pointer after its last entry, so the parser must stop
// by argc. The const_cast only fits the signature: the strings are literals and must not be
// written to.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "tamblin");
  Parsed p;
  zarn::testing::TextStream out, err;
  p.code = zarn::parse_command_line(int(args.size()), const_cast<char**>(args.data()), &p.options, out.file(),
                                    err.file());
  p.out = out.text();
  p.err = err.text();
  return p;
}

// The golden copy is read from the source tree, so ZARN_SOURCE_DIR must be set when the tests run.
std::string usage() {
  return zarn::testing::slurp(std::string(std::getenv("ZARN_SOURCE_DIR")) + "/host/testdata/usage.txt");
}

// The golden text holds the program name "tamblin", the same name parse() puts first, so one copy
// serves this test and the table below. The check for an empty golden keeps an empty usage text
// from matching it.
TEST(CommandLine, UsageTextIsTheGoldenOne) {
  const std::string golden = usage();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(zarn::testing::written_by([](FILE* f) { zarn::print_usage(f, "tamblin"); }), golden);
}

TEST(CommandLine, ArgumentVectorsToExitCodeAndStreams) {
  const std::string golden = usage();
  // The tail of a message: each case puts its option's name in front.
  const std::string count = " expects an unsigned integer (decimal, 0x hexadecimal or 0 octal)\n";
  const std::string seconds = " expects a number of seconds (decimal, e.g. 1.5)\n";
  // One message covers a malformed dump and one dump too many.
  const std::string dump = "--dump expects HEX_ADDRESS:LENGTH (e.g. 80000C00:0x40), at most 8\n";
  struct Case {
    std::vector<const char*> args;
    int code;
    std::string out, err;
  };
  // Nine well-formed dumps, one more than kMaxDumps, so only their number can cause the refusal.
  std::vector<const char*> nine_dumps;
  for (int i = 0; i < 9; ++i) nine_dumps.insert(nine_dumps.end(), {"--dump", "80000C00:0x40"});
  // Code -1 means the run goes on. The usage is expected on stdout for help and unknown options,
  // but not for a bad value. Help ends the parse: "--bogus" after "-h" is never reported. Two
  // values sit just outside 32 bits: 0x100000000 is 2^32, one above the largest --io-log, and the
  // dump address 180000000 is read as hexadecimal.
  const std::vector<Case> cases = {
      {{}, -1, "", ""},
      {{"--help"}, 0, golden, ""},
      {{"-h", "--bogus"}, 0, golden, ""},
      {{"--bogus"}, 1, golden, "Unknown option: --bogus\n"},
      {{"--Disc", "/d"}, 1, golden, "Unknown option: --Disc\n"},
      // A value option needs a next argument; a flag is known as the last one.
      {{"--max-blocks"}, 1, golden, "Unknown option: --max-blocks\n"},
      {{"--backend"}, 1, golden, "Unknown option: --backend\n"},
      {{"--hle-trace"}, -1, "", ""},
      {{"--clock", "cycles", "--clock", "real"}, -1, "", ""},
      {{"--clock", "fast"}, 1, "", "Unknown clock: fast (real or cycles)\n"},
      {{"--max-blocks", "12x"}, 1, "", "--max-blocks" + count},
      {{"--max-blocks", "-1"}, 1, "", "--max-blocks" + count},
      {{"--max-blocks", ""}, 1, "", "--max-blocks" + count},
      {{"--max-blocks", "0x1FFFFFFFFFFFFFFFF"}, 1, "", "--max-blocks" + count},
      {{"--trace-limit", " 5"}, 1, "", "--trace-limit" + count},
      {{"--rel-test-warmup", "many"}, 1, "", "--rel-test-warmup" + count},
      {{"--io-log", "0x100000000"}, 1, "", "--io-log expects an unsigned 32-bit integer (decimal, 0x hexadecimal or 0 octal)\n"},
      {{"--max-seconds", "soon"}, 1, "", "--max-seconds" + seconds},
      {{"--max-seconds", "1.5s"}, 1, "", "--max-seconds" + seconds},
      {{"--max-seconds", "nan"}, 1, "", "--max-seconds" + seconds},
      {{"--profile-period", "-2"}, 1, "", "--profile-period" + seconds},
      {{"--profile-from", "1e30"}, 1, "", "--profile-from" + seconds},
      {{"--profile-period", "1e300"}, 1, "",
       "--profile-period expects a number of seconds (decimal, e.g. 1.5) of at most a year\n"},
      // An empty folder or file name is refused, never taken as "not given".
      {{"--disc", ""}, 1, "", "--disc expects the folder of the extracted disc: an empty value is refused\n"},
      {{"--dol", ""}, 1, "", "--dol expects a file: an empty value is refused\n"},
      {{"--trace", ""}, 1, "", "--trace expects a file: an empty value is refused\n"},
      {{"--guest-log", ""}, 1, "", "--guest-log expects a file: an empty value is refused\n"},
      {{"--rel-test", ""}, 1, "", "--rel-test expects a file: an empty value is refused\n"},
      {{"--hw-count", ""}, 1, "", "--hw-count expects a file: an empty value is refused\n"},
      {{"--dump", "80000C00-40"}, 1, "", dump},
      {{"--dump", "80000C00:"}, 1, "", dump},
      {{"--dump", "G0000C00:4"}, 1, "", dump},
      {{"--dump", "180000000:4"}, 1, "", dump},
      {nine_dumps, 1, "", dump},
  };
  // Each case gets fresh options, and EXPECT lets the later cases run after a failure. The trace
  // names the failing arguments.
  for (const Case& c : cases) {
    std::string name;
    for (const char* a : c.args) name += std::string(a) + " ";
    SCOPED_TRACE(name);
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.code, c.code);
    EXPECT_EQ(p.out, c.out);
    EXPECT_EQ(p.err, c.err);
  }
}

// One long line sets many options at once, so it also shows that they do not disturb each other.
TEST(CommandLine, ValuesOfARun) {
  Parsed p = parse({"--disc", "/d", "--dol", "x.dol", "--max-blocks", "0x100", "--max-blocks", "010", "--max-seconds",
                    "1.5", "--clock", "cycles", "--io-log", "4", "--stop-on-io", "--stop-on-fault", "--trace", "t.txt",
                    "--trace-limit", "9", "--rel-test", "r.rel", "--rel-test-warmup", "7", "--dump", "80000C00:0x40",
                    "--dump", "8000ABCD:12", "--profile-from", "2", "--guest-log", "g.txt", "--hw-count", "hw.json",
                    "--no-console", "--console", "--backend", "Vulkan", "--host-profile", "--hle-trace"});
  ASSERT_EQ(p.code, -1) << p.err;
  const zarn::Options& o = p.options;
  EXPECT_EQ(o.disc, "/d");
  EXPECT_EQ(o.dol, "x.dol");
  EXPECT_EQ(o.max_blocks, 8u);  // the last value wins, read as octal
  EXPECT_DOUBLE_EQ(o.max_seconds, 1.5);
  EXPECT_TRUE(o.cycle_clock);
  EXPECT_EQ(o.io_log, 4u);
  EXPECT_TRUE(o.stop_on_io);
  // The one stop flag left out of the line: its neighbours must not set it.
  EXPECT_FALSE(o.stop_on_exception);
  EXPECT_TRUE(o.stop_on_fault);
  EXPECT_EQ(o.trace, "t.txt");
  EXPECT_EQ(o.trace_limit, 9u);
  EXPECT_EQ(o.rel_test, "r.rel");
  EXPECT_EQ(o.rel_test_warmup, 7u);
  // Fatal on a wrong count, since the lines below index the entries.
  ASSERT_EQ(o.dumps.size(), 2u);
  // The address is hexadecimal without a prefix, while the length follows its own prefix: 0x40 is
  // 64, but 12 is decimal.
  EXPECT_EQ(o.dumps[0].address, 0x80000C00u);
  EXPECT_EQ(o.dumps[0].length, 0x40u);
  EXPECT_EQ(o.dumps[1].address, 0x8000ABCDu);
  EXPECT_EQ(o.dumps[1].length, 12u);
  EXPECT_TRUE(o.profile);  // --profile-from alone turns the profile on
  // Given in seconds but kept in ticks: 2 s at 40,500,000 ticks a second.
  EXPECT_EQ(o.profile_from_ticks, 81000000u);
  EXPECT_EQ(o.guest_log, "g.txt");
  EXPECT_EQ(o.hw_count, "hw.json");
  // --no-console set 0 first, then --console replaced it.
  EXPECT_EQ(o.console_request, 1);
  EXPECT_EQ(o.backend, "Vulkan");
  EXPECT_TRUE(o.host_profile);
  EXPECT_TRUE(o.hle_trace);

  // No arguments: the defaults must come through the parser unchanged.
  p = parse({});
  EXPECT_EQ(p.options.trace_limit, 1000000u);
  EXPECT_EQ(p.options.io_log, 32u);
  EXPECT_EQ(p.options.rel_test_warmup, 30000u);
  EXPECT_EQ(p.options.console_request, -1);
  EXPECT_FALSE(p.options.backend.has_value());
  EXPECT_FALSE(p.options.cycle_clock);
  EXPECT_FALSE(p.options.profile);
}

}  // namespace
