// The program end to end on the test title's extracted disc: boot, recognition summary, the
// run to its block limit, and the REL self-test on each of the title's modules.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/run_program.h"
#include "runtime/boot/test_disc.h"
#include "runtime/hle/recognition.h"

namespace {

using zarn::testing::Outcome;
using zarn::testing::required_env;

// The build passes the program and the title's files through the test's environment.
Outcome run_tamblin(const std::string& args) {
  zarn::testing::TempFolder tmp;
  return zarn::testing::run_program(required_env("TAMBLIN"), args, tmp.path());
}

// The native OS needs the SDK's scheduler variables; while the title's stand-in SDK lacks
// them, start-up ends there (exit 2) and the run itself cannot be checked.
bool native_os_missing(const Outcome& r) { return r.code == 2 && r.out.find("Stop:") == std::string::npos; }

TEST(TamblinTitle, BootsRecognizesAndRuns) {
  std::string disc = required_env("TITLE_DISC");
  if (disc.empty()) return;
  Outcome r = run_tamblin("--disc '" + disc + "' --clock cycles --max-blocks 20000");
  EXPECT_NE(r.out.find("Tamblin! (ZTTE01): "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("DOL: entry 80003100, loaded from 80003100 to "), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("matches the executable"), std::string::npos) << r.err;

  // The summary adds up to the catalog; recognition cannot find more than the stand-in SDK has.
  uint32_t count = 0, present = 0;
  const CatalogEntry* catalog = zarn_sdk_catalog_entries(&count);
  for (uint32_t i = 0; i < count; ++i) present += catalog[i].size ? 1 : 0;
  ASSERT_EQ(count, 766u);
  unsigned once = 0, several = 0, absent = 0, total = 0, active = 0;
  size_t at = r.err.find("HLE: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                        "HLE: %u catalog functions recognized once, %u several times, %u absent (%u in total); %u "
                        "active replacements",
                        &once, &several, &absent, &total, &active),
            5);
  EXPECT_EQ(total, 766u);
  EXPECT_EQ(once + several + absent, 766u);
  EXPECT_LE(once + several, present);
  EXPECT_GE(active, 2u);  // at least OSLink and OSUnlink
  EXPECT_EQ(r.err.find("zarn native: OSLink"), std::string::npos);

  if (native_os_missing(r)) GTEST_SKIP() << "the title's stand-in SDK lacks what the native OS needs";
  // The title may end on its own before the limit; the exit code follows the stop reason.
  size_t stop = r.out.find("Stop: ");
  ASSERT_NE(stop, std::string::npos) << r.out << r.err;
  std::string line = r.out.substr(stop, r.out.find('\n', stop) - stop);
  bool normal = line == "Stop: block limit reached" || line == "Stop: time limit reached" || line == "Stop: stop requested";
  EXPECT_EQ(r.code, normal ? 0 : 2) << line;
}

// ZARN_WATCH counts the blocks that start at each watched address (the DOL's entry runs once)
// and says which pieces it left out; the counts follow the native reports.
TEST(TamblinTitle, WatchedAddressesCountTheirBlockStarts) {
  std::string disc = required_env("TITLE_DISC");
  if (disc.empty()) return;
  zarn::testing::TempFolder tmp;
  Outcome r = zarn::testing::run_program(required_env("TAMBLIN"), "--disc '" + disc + "' --clock cycles --max-blocks 20000",
                                         tmp.path(), "ZARN_WATCH=80003100,zz");
  EXPECT_NE(r.err.find("zarn hle: ZARN_WATCH: 1 addresses watched\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zarn hle: ZARN_WATCH: not hexadecimal addresses, left out: zz\n"), std::string::npos) << r.err;
  if (native_os_missing(r)) GTEST_SKIP() << "the title's stand-in SDK lacks what the native OS needs";
  EXPECT_NE(r.out.find("\nhits: 80003100=1\n"), std::string::npos) << r.out;
}

TEST(TamblinTitle, RelSelfTestOnEachModule) {
  std::string disc = required_env("TITLE_DISC");
  std::stringstream rels(required_env("TITLE_RELS"));
  if (disc.empty()) return;
  std::string rel;
  while (std::getline(rels, rel, ',')) {
    SCOPED_TRACE(rel);
    Outcome r = run_tamblin("--disc '" + disc + "' --clock cycles --rel-test '" + rel + "' --rel-test-warmup 2000");
    if (native_os_missing(r)) GTEST_SKIP() << "the title's stand-in SDK lacks what the native OS needs";
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("REL test: passed\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[FAIL]"), std::string::npos) << r.out;
    // No game loop ran: the exit line gives no time.
    EXPECT_NE(r.err.find("exit: code 0, no game loop ran\n"), std::string::npos) << r.err;

    // One changed byte: the link fails and the run stops with an error.
    zarn::testing::TempFolder tmp;
    std::ifstream in(rel, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x100u);
    bytes[bytes.size() / 2] ^= 0x40;
    std::string changed = tmp.path() + "/changed.rel";
    zarn::testing::write_file(changed, bytes);
    r = run_tamblin("--disc '" + disc + "' --clock cycles --rel-test '" + changed + "' --rel-test-warmup 2000");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("[FAIL] file identical to the one that was recompiled (size, CRC-32)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("REL test: FAIL\n"), std::string::npos) << r.out;
  }
}

}  // namespace
