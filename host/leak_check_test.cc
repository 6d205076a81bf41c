// The leak check of the sanitizer tree on a clean run of the test title: it passes whether or
// not the symbolizer can name the functions of the dynamic loader. Their names come only from
// the loader's separate debug file; a run that could not read it saw the loader's own blocks
// (its dependency lists, the blocks of a library's thread-local variables) as leaks with no
// names, and failed. The run here has that folder hidden, in a mount namespace of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::count_of;
using zarn::testing::quote;

constexpr const char* kDebugFolder = "/usr/lib/debug";
constexpr int kNoMount = 77;

TEST(LeakCheck, AQuietRunPassesWithoutTheLoadersSymbols) {
#ifndef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the leak check is the address sanitizer's";
#endif
  if (geteuid() != 0 || std::system("unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "hiding a system folder takes a mount namespace, which needs root here";
  zarn::testing::TempFolder user, scratch, empty;
  // An empty folder over the debug files; without that folder there is nothing to hide.
  const std::string hide = "if [ -d " + std::string(kDebugFolder) + " ]; then mount --bind " + quote(empty.path()) +
                           " " + kDebugFolder + " || exit " + std::to_string(kNoMount) + "; fi; exec \"$@\"";
  const zarn::testing::Outcome r = zarn::testing::run_clean(
      "ZARN_USER_DIR=" + quote(user.path()),
      "unshare --mount sh -c " + quote(hide) + " sh " +
          zarn::testing::title_on_cycle_clock(zarn::testing::kTitleRunLimitSeconds, "--max-blocks 200000000"),
      scratch.path());
  if (r.code == kNoMount) GTEST_SKIP() << "no folder can be mounted here";
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "ERROR: LeakSanitizer"), 0) << r.err;
  // The loader's blocks were there and matched by its file name.
  EXPECT_EQ(count_of(r.err, " ld-linux-\n"), 1) << r.err;
}

}  // namespace
