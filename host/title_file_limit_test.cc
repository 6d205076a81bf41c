// The test title started by the real program at open-file limits too low for everything its
// start-up opens: what it can do without is left out, with the system's reason, what it cannot
// ends the start through the fatal-error routine with the limit named, and nothing ends it by a
// signal. Headless, on the Vulkan backend (lavapipe), as a player's launch without a display
// has it, recording its sound and capturing images as the run command does, so that the
// descriptors run out at each step in turn (the graphics library, the caches, controls.ini, the
// card's folder, SDL's input, the recording, the captures).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/refusal_lines.h"
#include "portable/testing/temp_dir.h"

namespace {

using zarn::testing::count_of;
using zarn::testing::expect_in_order;
using zarn::testing::quote;
using zarn::testing::required_env;

// At each limit the program either plays on without what it could not open, to its normal
// end, or ends through the fatal-error routine (exit code 1) with a message that names the
// limit; never by a signal (an abort, a fault). Every loss is said with the system's reason: a
// folder that is there and readable is never called unreadable for want of a descriptor. SDL's haptic subsystem, which needs descriptors
// of its own (udev), fails at some of these limits: the game then plays on with one warning
// that says so. Each limit is set in the child before the program starts.
TEST(TitleFileLimit, ALowOpenFileLimitNeverEndsTheProgramBySignal) {
  const std::string warning = "SDL input subsystems could not start (haptic: ";
  int played = 0, refused = 0, without_haptic = 0, short_of_descriptors = 0;
  std::string sweep;  // what each limit gave, for the messages below
  for (int limit = 6; limit <= 28; ++limit) {
    const std::string n = std::to_string(limit);
    SCOPED_TRACE("open-file limit " + n);
    zarn::testing::TempDir tmp;
    const std::string limited = "120 prlimit --nofile=" + n + ":" + n + " " + quote(required_env("TAMBLIN"));
    const std::string args = "--disc " + quote(required_env("TITLE_DISC")) + " --clock cycles";
    const zarn::testing::Outcome r = zarn::testing::run_program(
        "timeout", limited + " " + args, tmp.path(),
        "ZARN_BACKEND=auto ZARN_USER_DIR=" + quote(tmp.path() + "/user") + " ZARN_DATA_DIR=" +
            quote(tmp.path() + "/data") + " ZARN_AUDIO_WAV=" +
            quote(tmp.path() + "/audio.wav") + " ZARN_CAPTURE_DIR=" + quote(tmp.path() + "/frames") +
            " ZARN_CAPTURE_FRAMES=1,2,46,91");
    ASSERT_TRUE(r.code == 0 || r.code == 1) << "exit code " << r.code << " (128 + N: ended by signal N)\n" << r.err;
    for (const std::string& line : zarn::testing::unexplained_refusals(r.err))
      ADD_FAILURE() << "no reason given: " << line;
    if (r.code == 1) {
      ++refused;
      sweep += " " + n + ":refused";
      expect_in_order(
          r.err, {"zarn: fatal error: ", "the process's open-file limit, " + n + ", is too low (Too many open files)"});
      continue;
    }
    ++played;
    expect_in_order(r.err, {"FINAL REPORT t=", "exit: code 0, "});
    short_of_descriptors += count_of(r.err, "Too many open files") > 0;
    EXPECT_EQ(count_of(r.err, "unreadable"), 0) << r.err;
    if (r.err.find(warning) == std::string::npos) {
      sweep += " " + n + ":played";
      continue;
    }
    ++without_haptic;
    sweep += " " + n + ":played-without-haptic";
    EXPECT_EQ(count_of(r.err, warning), 1) << r.err;
    EXPECT_NE(r.err.find("; the game plays on without haptic devices"), std::string::npos) << r.err;
  }
  // The sweep reaches both ends, a run that played on short of descriptors, and the haptic
  // subsystem's failure, for real.
  EXPECT_GT(refused, 0) << sweep;
  EXPECT_GT(played, 0) << sweep;
  EXPECT_GT(short_of_descriptors, 0) << sweep;
  EXPECT_GT(without_haptic, 0) << sweep;
}

}  // namespace
