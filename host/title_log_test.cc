// The log of a default run of the test title through the real program: the disc, memory-card,
// video and OS natives say once what they set up and nothing per call, whatever ZARN_TRACE
// clears; ZARN_TRACE=dvd,card brings back one line per disc read, callback and CARD call. A
// game reads its disc thousands of times: without the mask those lines bury every other one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/title_constants.h"
#include "runtime/boot/test_disc.h"

namespace {

using zarn::testing::count_of;
using zarn::testing::lines_of;
using zarn::testing::Outcome;
using zarn::testing::quote;

using zarn::testing::kTitleRunLimitSeconds;

// A log line's kind and text, without the emulated time that lines after the clock's set-up
// carry; false for a line that is not the runtime log's (the program's own stderr lines).
bool split_line(const std::string& line, std::string* tag, std::string* text) {
  size_t at = 0;
  if (line.rfind("[ ", 0) == 0 || (line.size() > 1 && line[0] == '[' && line[1] >= '0' && line[1] <= '9')) {
    at = line.find("] ");
    if (at == std::string::npos) return false;
    at += 2;
  }
  if (line.compare(at, 1, "[") != 0) return false;
  const size_t end = line.find("] ", at);
  if (end == std::string::npos) return false;
  *tag = line.substr(at + 1, end - at - 1);
  *text = line.substr(end + 2);
  return true;
}

// The texts of the log's lines of kind `tag`, in their order.
std::vector<std::string> lines_of_kind(const std::string& log, const std::string& tag) {
  std::vector<std::string> found;
  std::string t, text;
  for (const std::string& line : lines_of(log))
    if (split_line(line, &t, &text) && t == tag) found.push_back(text);
  return found;
}

class TitleLog : public ::testing::Test {
 protected:
  // The title on the cycle clock in a clean environment with its own user folder.
  Outcome run(const std::string& vars) const {
    zarn::testing::TempFolder user, scratch;
    return zarn::testing::run_clean("ZARN_USER_DIR=" + quote(user.path()) + " " + vars,
                                    zarn::testing::title_on_cycle_clock(kTitleRunLimitSeconds,
                                                                        "--max-blocks 200000000"),
                                    scratch.path());
  }
};

// What a run says of its disc and card whether or not they are traced.
void expect_once_per_run_lines(const std::string& log) {
  const std::vector<std::string> dvd = lines_of_kind(log, "dvd");
  ASSERT_FALSE(dvd.empty()) << log;
  EXPECT_EQ(dvd.front().rfind("native DVDInit (image ", 0), 0u) << dvd.front();
  const std::vector<std::string> card = lines_of_kind(log, "card");
  ASSERT_GE(card.size(), 2u) << log;
  EXPECT_EQ(card.front(), "native CARDInit (game ZTTE01)");
  EXPECT_EQ(count_of(log, "[card] CARDMount -> 0\n"), 1) << log;
  EXPECT_EQ(count_of(log, "] save folder: "), 1) << log;
  EXPECT_EQ(count_of(log, ": 0 files loaded, 251 free blocks out of 251, 127 free entries\n"), 1) << log;
}

TEST_F(TitleLog, ADefaultRunSaysOnceWhatItSetsUpAndNothingPerCall) {
  // Clearing the kinds that are off from the start changes nothing.
  for (const char* vars : {"", "ZARN_TRACE=none", "ZARN_TRACE=-dvd,-card"}) {
    SCOPED_TRACE(vars);
    const Outcome r = run(vars);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    expect_once_per_run_lines(r.err);
    EXPECT_EQ(lines_of_kind(r.err, "dvd").size(), 1u) << r.err;
    EXPECT_EQ(lines_of_kind(r.err, "card"), (std::vector<std::string>{"native CARDInit (game ZTTE01)", "CARDMount -> 0"}))
        << r.err;
    // The whole log: a line of a kind that the mask starts without is one of these, once.
    const std::map<std::string, std::vector<std::string>> once = {
        {"dvd", {"native DVDInit (image "}},
        {"card", {"native CARDInit (game ", "CARDMount -> "}},
        {"vin", {"native VIInit: ", "native OSGetFontEncode: "}},
        {"os", {"native __OSInitAudioSystem: "}},
    };
    std::map<std::string, int> seen;
    std::string tag, text;
    for (const std::string& line : lines_of(r.err)) {
      if (!split_line(line, &tag, &text)) continue;
      if (tag == "native" || tag == "platform" || tag == "unhandled" || tag == "osreport") continue;
      const auto kind = once.find(tag);
      bool known = false;
      if (kind != once.end()) {
        for (const std::string& prefix : kind->second) {
          if (text.rfind(prefix, 0) != 0) continue;
          known = true;
          EXPECT_EQ(++seen[prefix], 1) << "said twice: " << line;
        }
      }
      EXPECT_TRUE(known) << "a per-call line in the default log: " << line;
    }
    // Nothing is said twice, whatever its kind (a set-up that runs again must not repeat itself).
    std::map<std::string, int> said;
    for (const std::string& line : lines_of(r.err))
      if (split_line(line, &tag, &text)) {
        EXPECT_EQ(++said["[" + tag + "] " + text], 1) << "said twice: " << line;
      }
  }
}

TEST_F(TitleLog, TracingDvdAndCardBringsBackTheirLinePerCall) {
  const Outcome r = run("ZARN_TRACE=dvd,card");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  expect_once_per_run_lines(r.err);
  // One line per read that the final report counts, each ended and called back.
  const size_t report = r.err.find("FINAL REPORT t=");
  ASSERT_NE(report, std::string::npos) << r.err;
  const size_t reads_at = r.err.find("disc reads ", report);
  ASSERT_NE(reads_at, std::string::npos) << r.err.substr(report, 300);
  const int reads = std::atoi(r.err.c_str() + reads_at + 11);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(count_of(r.err, "[dvd] disc read 0x"), reads) << r.err;
  EXPECT_EQ(count_of(r.err, "[dvd] end of command 1 (block "), reads) << r.err;
  EXPECT_GE(count_of(r.err, "[dvd] callback "), reads) << r.err;
  EXPECT_EQ(count_of(r.err, "[dvd] DVDCancelAsync(block "), 1) << r.err;
  // Each CARD call of the title's two saves, with its result, in the order of the calls.
  const std::vector<std::string> card = lines_of_kind(r.err, "card");
  const std::vector<std::string> calls = {
      "CARDMount -> 0",
      "CARDOpen(0, \"ztte_save\"): entry -1",
      "CARDOpen -> -4",
      "CARDCreate(0, \"ztte_save\", 0x2000): 0 (entry 0)",
      "CARDCreate -> 0",
      "CARDWrite(entry 0, 0x2000 bytes at 0x0 <- ",
      "CARDWrite -> 0",
      "CARDClose -> 0",
      "CARDOpen(0, \"ztte_game\"): entry -1",
      "CARDCreate(0, \"ztte_game\", 0x2000): 0 (entry 1)",
      "CARDWrite(entry 1, 0x2000 bytes at 0x0 <- ",
      "CARDClose -> 0",
      "CARDUnmount -> 0",
  };
  size_t next = 0;
  for (const std::string& call : calls) {
    size_t at = next;
    while (at < card.size() && card[at].rfind(call, 0) != 0) ++at;
    EXPECT_LT(at, card.size()) << "missing, or out of order: " << call << "\n" << r.err;
    if (at < card.size()) next = at + 1;
  }
}

}  // namespace
