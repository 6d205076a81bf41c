// The program's numeric and choice settings on runs of the test title: each number fed junk, a
// negative and a value past its type (and each real a finite value too close to 0 for a double,
// and a subnormal one),
// and each choice fed a word that is none of its own, is
// refused with its one line (read once, at start-up) and the run goes on with the default, shown
// where the log reports the value; set empty, each counts as unset. A value that reaches a line
// is shown escaped, whatever bytes it holds.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "host/run_program.h"
#include "host/testing/background_run.h"
#include "host/testing/forged_text.h"
#include "runtime/boot/test_disc.h"
#include "portable/testing/temp_dir.h"

namespace {

using zarn::testing::count_of;
using zarn::testing::expect_nothing_forged;
using zarn::testing::kForged;
using zarn::testing::kForgedShown;
using zarn::testing::Outcome;
using zarn::testing::quote;
using zarn::testing::required_env;

struct NumericSetting {
  const char* name;
  const char* junk;
  const char* negative;
  const char* past;          // just past what the setting's type holds
  const char* past_problem;  // the reader's words for it
  const char* instead;       // what the refusal line says is used
  const char* in_use;        // a log text that shows the default at work, or null
  const char* tiny = nullptr;  // for a real: a finite value too close to 0 for a double
  const char* subnormal = nullptr;          // for a real: one a double holds, as a subnormal
  const char* subnormal_problem = nullptr;  // the reader's words for it
};

// A subnormal within a range from 0: a number, too small to compute with.
constexpr const char* kTooSmallToUse = "is too small to use (below 2.22507e-308)";

// Every number the program reads from its environment during a run of the title. The list
// settings (ZARN_CAPTURE*, ZARN_INPUT*, ZARN_WATCH, ZARN_FORCE_ARG, the GX stream's entries)
// and ZARN_CRASH_TEST_HANG, which only a crash test reads, are checked on their own readers.
const NumericSetting kSettings[] = {
    {"ZARN_RTC", "zz", "-5", "99999999999999999999", "is too large", "the wall clock is used", ", RTC host, "},
    {"ZARN_LANGUAGE", "zz", "-1", "256", "is outside 0-255", "0 used", "hardware connected (language 0, "},
    {"ZARN_DVD_RATE", "zz", "-1", "4294967296", "is outside 0-4294967295", "3145728 used", ", rate 3145728 B/s"},
    {"ZARN_CARD_MBIT", "zz", "-1", "4294967300", "is outside 0-4294967295", "16 used", "native CARD: 16 Mbit card"},
    {"ZARN_GUEST_HISTORY", "zz", "-1", "4294967296", "is outside 0-4294967295", "1024 used", nullptr},
    {"ZARN_DIAG_EVENTS", "zz", "-1", "18446744073709551616", "is too large", "4096 used",
     "diagnostic event ring: 4096 events (ZARN_DIAG_EVENTS)"},
    {"ZARN_HLE_STACK_FILL", "zz", "CC:-4", "CC:4294967296", "is outside 0-4294967295", "no stack fill", nullptr},
    {"ZARN_GX_PUBLISH_BATCH", "zz", "-5", "18446744073709551616", "is too large", "1 used",
     "GX bridge: frozen copies of pointer data on (ZARN_GX_FREEZE), publish batch 1"},
    {"ZARN_AUDIO_LATENCY_MS", "zz", "-100", "4294967296", "is outside 10-1000", "64 used", nullptr},
    {"ZARN_WATCHDOG", "zz", "-1", "4294967296", "is outside 0-4294967295", "60 used", nullptr},
    {"ZARN_WATCHDOG_STARTUP", "zz", "-1", "4294967296", "is outside 0-4294967295", "60 used", nullptr},
    {"ZARN_CRASH_SUSPEND_LIMIT", "zz", "-1", "4294967296", "is outside 0-4294967295", "5 used",
     "crash handler: suspension guard 5000 ms\n"},
    {"ZARN_CRASH_TEST_SUSPENDED", "zz", "-1", "4294967296", "is outside 0-4294967295", "no test", nullptr},
    {"ZARN_STOP_AT", "zz", "-1", "1e400", "is too large to represent", "no stop time", nullptr, "1e-400", "1e-320",
     kTooSmallToUse},
    {"ZARN_STOP_FRAME", "zz", "-1", "18446744073709551616", "is too large", "no stop frame", nullptr},
    {"ZARN_REPORT", "zz", "-1", "1e400", "is too large to represent", "5 used", nullptr, "1e-400", "4.9e-324",
     kTooSmallToUse},
    {"ZARN_MAX_LAG", "zz", "-1", "1e400", "is too large to represent", "0.1 used", nullptr, "1e-400", "1e-320",
     kTooSmallToUse},
    {"ZARN_RENDER_SCALE", "zz", "-1", "1e400", "is too large to represent", "1 used", nullptr, "1e-400", "4.9e-324",
     "is outside 0.5-4"},
};

enum class Kind { junk, negative, past, tiny, subnormal };

// The value of that kind, or null when the setting has none (only reals have a tiny one or a
// subnormal one).
const char* value_of(const NumericSetting& s, Kind kind) {
  switch (kind) {
    case Kind::junk: return s.junk;
    case Kind::negative: return s.negative;
    case Kind::past: return s.past;
    case Kind::tiny: return s.tiny;
    default: return s.subnormal;
  }
}

const char* problem_of(const NumericSetting& s, Kind kind) {
  switch (kind) {
    case Kind::junk: return "is not a number";
    case Kind::negative: return "is negative";
    case Kind::past: return s.past_problem;
    case Kind::tiny: return "is too small to represent";
    default: return s.subnormal_problem;
  }
}

// The title run to its own end on the cycle clock, in a clean environment with `vars` added.
Outcome run_title(const std::string& vars) {
  zarn::testing::TempDir tmp;
  return zarn::testing::run_clean("ZARN_USER_DIR=" + quote(tmp.path() + "/user") + " " + vars,
                                  quote(required_env("TAMBLIN")) + " --disc " + quote(required_env("TITLE_DISC")) +
                                      " --clock cycles",
                                  tmp.path());
}

TEST(TitleSettings, EachNumberThatIsNoneOfItsTypeIsRefusedWithItsLineAndTheDefaultRuns) {
  for (Kind kind : {Kind::junk, Kind::negative, Kind::past, Kind::tiny, Kind::subnormal}) {
    std::string vars;
    for (const NumericSetting& s : kSettings)
      if (value_of(s, kind)) vars += std::string(s.name) + "=" + quote(value_of(s, kind)) + " ";
    SCOPED_TRACE(vars);
    const Outcome r = run_title(vars);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out;
    for (const NumericSetting& s : kSettings) {
      SCOPED_TRACE(s.name);
      if (!value_of(s, kind)) {
        EXPECT_EQ(count_of(r.err, std::string("setting ") + s.name + ":"), 0) << r.err;
        continue;
      }
      if (kind == Kind::negative && std::string(s.name) == "ZARN_DIAG_EVENTS") {
        // A negative count switches the event ring off, as 0 does, and says so.
        EXPECT_EQ(count_of(r.err, "[platform] diagnostic event ring disabled (ZARN_DIAG_EVENTS=0)\n"), 1) << r.err;
        EXPECT_EQ(count_of(r.err, "setting ZARN_DIAG_EVENTS:"), 0) << r.err;
        continue;
      }
      const std::string line = std::string("[platform] setting ") + s.name + ": \"" + value_of(s, kind) + "\" " +
                               problem_of(s, kind) + ": " + s.instead + "\n";
      EXPECT_EQ(count_of(r.err, line), 1) << r.err;
      EXPECT_EQ(count_of(r.err, std::string("setting ") + s.name + ":"), 1) << r.err;
      if (s.in_use) {
        EXPECT_NE(r.err.find(s.in_use), std::string::npos) << r.err;
      }
    }
  }
}

struct ChoiceSetting {
  const char* name;
  const char* junk;
  const char* words;     // as the refusal line lists them
  const char* instead;   // what the refusal line says is used
  const char* in_use;    // a log text that shows the default at work, or null
};

// Every setting that chooses from words and is read on a run of the title (ZARN_CRASH_TEST_CHURN,
// read by a crash test only, is checked on its own reader). Each junk value is a near miss of a
// word: another letter case, a blank, a word of another setting.
const ChoiceSetting kChoices[] = {
    {"ZARN_PIPELINES", "Async", "sync, frame, async", "sync used", "pipelines awaited before each render pass ends"},
    {"ZARN_EFB_HEIGHT", "528", "console, display", "console used", nullptr},
    {"ZARN_COPY_FILTER", "none", "unblended, off, full", "unblended used", nullptr},
    {"ZARN_WINDOW", "hidden", "normal, background, minimized", "normal used", "640x480, normal, in "},
    {"ZARN_VIEWPORT", "4:3", "stretch, fit", "stretch used", nullptr},
    {"ZARN_SETUP_MENU", "off", "auto, 0, 1", "auto used", "setup menu none"},
    {"ZARN_AUDIO", "OFF", "sdl, wav, off, 0, null", "sdl used", "audio: speakers no (SDL's audio driver is \"dummy\""},
    {"ZARN_AUDIO_DRIFT", "off", "0, 1", "1 used", nullptr},
    {"ZARN_DSP_POLYPHASE", "00", "0, 1", "1 used", nullptr},
    {"ZARN_GX_FREEZE", "off", "0, 1", "1 used", "frozen copies of pointer data on (ZARN_GX_FREEZE)"},
    {"ZARN_GX_FREEZE_CHECK", "yes", "0, 1", "0 used", nullptr},
    {"ZARN_GX_STALE_COPIES", "Keep", "keep", "stale copies are evicted", nullptr},
    {"ZARN_IDLE_SKIP", "on", "0, 1", "1 used", nullptr},
    {"ZARN_EXIT_BOOST", "no", "0, 1", "1 used", "exit: priority raised for the end of the process"},
    {"ZARN_CRASH_TEST_DUMP", "true", "false, fault", "no minidump test", nullptr},
};

TEST(TitleSettings, EachWordThatIsNoneOfItsSettingIsRefusedOnceWithItsLineAndTheDefaultRuns) {
  std::string vars;
  for (const ChoiceSetting& s : kChoices) vars += std::string(s.name) + "=" + quote(s.junk) + " ";
  SCOPED_TRACE(vars);
  const Outcome r = run_title(vars);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out;
  for (const ChoiceSetting& s : kChoices) {
    SCOPED_TRACE(s.name);
    const std::string line = std::string("[platform] setting ") + s.name + ": \"" + s.junk + "\" is " +
                             (std::string(s.words).find(',') == std::string::npos ? "not " : "not one of ") + s.words +
                             ": " + s.instead + "\n";
    EXPECT_EQ(count_of(r.err, line), 1) << r.err;
    EXPECT_EQ(count_of(r.err, std::string("setting ") + s.name + ":"), 1) << r.err;
    if (s.in_use) {
      EXPECT_NE(r.err.find(s.in_use), std::string::npos) << r.err;
    }
  }
}

struct GxSetting {
  int run;            // the settings of one run go together
  const char* name;
  const char* value;
  const char* line;   // the line that says what is ignored or clamped, or null
  const char* in_use;  // a log text that shows what the run used, or null
};

// The GX bridge's count and the GX stream's entry lists (read with the fingerprint file, which
// every run here writes), each fed what it cannot take: a count outside 1-4096 is clamped with
// its line, and a list says where it stops and what it ignores.
const GxSetting kGxSettings[] = {
    {0, "ZARN_GX_PUBLISH_BATCH", "5000", "\"5000\" is outside 1-4096: 4096 used", "publish batch 4096\n"},
    {0, "ZARN_GX_SKIP_DRAWS", "junk",
     "\"junk\" is not FRAME:FIRST or FRAME:FIRST-LAST: this and the next entries are ignored", nullptr},
    {0, "ZARN_GX_DRAW_DUMP", "1:x", "\"1:x\" is not FRAME:DRAW: this and the next entries are ignored", nullptr},
    {0, "ZARN_GX_STREAM_DUMP", "all", "\"all\" holds no frame number: no frame is dumped", nullptr},
    {1, "ZARN_GX_PUBLISH_BATCH", "4294967296", "\"4294967296\" is outside 1-4096: 4096 used", "publish batch 4096\n"},
    {1, "ZARN_GX_SKIP_DRAWS", "1:5;2:3",
     "\";2:3\" is not FRAME:FIRST or FRAME:FIRST-LAST: this and the next entries are ignored",
     "zarn gx: ZARN_GX_SKIP_DRAWS: frame 1, draws 5 to 5 not drawn\n"},
    {1, "ZARN_GX_DRAW_DUMP", "5", "\"5\" is not FRAME:DRAW: this and the next entries are ignored", nullptr},
    {1, "ZARN_GX_STREAM_DUMP", ", ;", "\", ;\" holds no frame number: no frame is dumped", nullptr},
    {2, "ZARN_GX_PUBLISH_BATCH", "0", "\"0\" is outside 1-4096: 1 used", "publish batch 1\n"},
    {2, "ZARN_GX_SKIP_DRAWS", "2:1-3, 4:2-", "\"4:2-\" is not FRAME:FIRST or FRAME:FIRST-LAST: this and the next "
     "entries are ignored", "zarn gx: ZARN_GX_SKIP_DRAWS: frame 2, draws 1 to 3 not drawn\n"},
    // What each takes says nothing.
    {2, "ZARN_GX_DRAW_DUMP", "3:0, 3:1", nullptr, nullptr},
    {2, "ZARN_GX_STREAM_DUMP", "2x3", nullptr, nullptr},
};

TEST(TitleSettings, EachGxValueThatIsIgnoredOrClampedIsSaidOnce) {
  for (int run = 0; run < 3; ++run) {
    zarn::testing::TempDir tmp;
    std::string vars = "ZARN_GX_STREAM=" + quote(tmp.path() + "/gx-stream.txt") + " ";
    for (const GxSetting& s : kGxSettings)
      if (s.run == run) vars += std::string(s.name) + "=" + quote(s.value) + " ";
    SCOPED_TRACE(vars);
    const Outcome r = run_title(vars);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("GX stream fingerprint: "), std::string::npos) << r.err;
    for (const GxSetting& s : kGxSettings) {
      if (s.run != run) continue;
      SCOPED_TRACE(s.name);
      const std::string prefix = std::string("[platform] setting ") + s.name + ": ";
      EXPECT_EQ(count_of(r.err, prefix), s.line ? 1 : 0) << r.err;
      if (s.line) {
        EXPECT_EQ(count_of(r.err, prefix + s.line + "\n"), 1) << r.err;
      }
      if (s.in_use) {
        EXPECT_NE(r.err.find(s.in_use), std::string::npos) << r.err;
      }
    }
  }
}

// Where a setting's value is read: on a run of the title, at a start that fails (the fatal-error
// routine), or in the setup menu.
enum class Launch { title, failed_start, menu };

struct ShownSetting {
  const char* name;
  const char* word;  // the value before kForged
  Launch launch;
  const char* line;  // the line that names the value, "VALUE" standing for it shown escaped
};

// Every setting whose value, when refused, is quoted in a line.
const ShownSetting kShownSettings[] = {
    {"ZARN_CARD", "present", Launch::title, "zarn: ZARN_CARD=VALUE ignored (only value: absent)\n"},
    {"ZARN_SAVE_FAULT", "rename", Launch::title,
     "zarn: ZARN_SAVE_FAULT=VALUE ignored (mid-write:N or before-rename:N)\n"},
    {"ZARN_BACKEND", "nul", Launch::title, "[platform] graphics backend: ZARN_BACKEND \"VALUE\" ignored, unknown name"},
    {"ZARN_CRASH_TEST", "write", Launch::title,
     "[platform] ZARN_CRASH_TEST: \"VALUE\" is not KIND:FRAME (the kind and the frame it fires at); no crash test\n"},
    {"ZARN_FATAL_DIALOG", "yes", Launch::failed_start,
     "zarn: ZARN_FATAL_DIALOG=VALUE ignored (auto, log, off or show)\n"},
    {"ZARN_SETUP_MENU_AUTO", "begin", Launch::menu, "[unhandled] ZARN_SETUP_MENU_AUTO=VALUE ignored (start|close[:N])\n"},
};

std::string shown_line(const ShownSetting& s) {
  std::string line = s.line;
  return line.replace(line.find("VALUE"), 5, s.word + std::string(kForgedShown));
}

TEST(TitleSettings, EachValueFromOutsideIsShownEscapedInItsLine) {
  std::string vars[3];
  for (const ShownSetting& s : kShownSettings)
    vars[int(s.launch)] += std::string(s.name) + "=" + quote(s.word + std::string(kForged)) + " ";
  // ZARN_TRACE's tokens end at blanks and line feeds: the other control bytes are what it shows.
  vars[int(Launch::title)] += "ZARN_TRACE=" + quote("vi,bogus\x1b[2J\x7f") + " ";
  std::string text[3];

  const Outcome title = run_title(vars[int(Launch::title)]);
  EXPECT_EQ(title.code, 0) << title.err;
  EXPECT_NE(title.out.find("ZTTE01 test title: end\n"), std::string::npos) << title.out;
  EXPECT_EQ(count_of(title.err, "[trace] unknown category: bogus\\x1b[2J\\x7f\n"), 1) << title.err;
  text[int(Launch::title)] = title.out + title.err;

  zarn::testing::TempDir tmp;
  const Outcome failed = zarn::testing::run_clean(
      "ZARN_USER_DIR=" + quote(tmp.path() + "/user") + " " + vars[int(Launch::failed_start)],
      quote(required_env("TAMBLIN")) + " --disc " + quote(tmp.path() + "/no-disc"), tmp.path());
  EXPECT_EQ(failed.code, 1) << failed.err;
  text[int(Launch::failed_start)] = failed.out + failed.err;

  // The menu waits for the player (its automatic mode refused): the line is read, then the run is
  // stopped. Its game_config.ini names a backend with terminal controls and a bare CR.
  zarn::testing::TempDir menu_folder;
  std::filesystem::create_directories(menu_folder / "user");
  zarn::testing::write_text(menu_folder / "user/game_config.ini", "backend=vulk\x1b[2J\ran\n");
  {
    zarn::testing::BackgroundRun menu(required_env("TAMBLIN"), "--disc " + quote(required_env("TITLE_DISC")),
                                      menu_folder.path(),
                                      "ZARN_USER_DIR=" + quote(menu_folder / "user") +
                                          " ZARN_SETUP_MENU=1 " + vars[int(Launch::menu)]);
    ASSERT_TRUE(menu.started());
    EXPECT_TRUE(menu.wait_for("setup menu: shown")) << menu.err();
    menu.signal(SIGTERM);
    EXPECT_TRUE(menu.wait_end()) << menu.err();
    text[int(Launch::menu)] = menu.out() + menu.err();
  }
  EXPECT_EQ(count_of(text[int(Launch::menu)],
                     "graphics backend: game_config.ini has backend=vulk\\x1b[2J\\x0dan, unknown name"),
            1)
      << text[int(Launch::menu)];

  for (const ShownSetting& s : kShownSettings) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(count_of(text[int(s.launch)], shown_line(s)), 1) << text[int(s.launch)];
  }
  for (const std::string& t : text) expect_nothing_forged(t);
}

// Numbers read as C reads them: "0x" hexadecimal, a leading 0 octal, as each one's log line shows.
TEST(TitleSettings, ALeadingZeroIsOctal) {
  const Outcome r =
      run_title("ZARN_LANGUAGE=010 ZARN_INPUT_FRAMES=010:A:0x10 ZARN_CRASH_TEST=hang:010 ZARN_CRASH_TEST_HANG=0");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("hardware connected (language 8, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("frame-scripted input: frame 8, buttons 0100, 16 frames"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ZARN_CRASH_TEST: deliberate hang fault at frame 8"), std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "setting "), 0) << r.err;
}

TEST(TitleSettings, AnEmptyValueCountsAsUnsetButForTheGxPublishBatch) {
  std::string vars;
  for (const NumericSetting& s : kSettings) vars += std::string(s.name) + "= ";
  for (const ChoiceSetting& s : kChoices) vars += std::string(s.name) + "= ";
  // Paths too; the audio warnings are traced, so that an empty coefficient file would be named.
  for (const char* name : {"ZARN_DSP_COEF", "ZARN_TRACE_FILE", "ZARN_TIMELINE", "ZARN_DISC_IMAGE",
                           "ZARN_HW_COUNT_FILE", "ZARN_AUDIO_WAV", "ZARN_TIMING_LOG", "ZARN_CRASH_DIR"})
    vars += std::string(name) + "= ";
  const Outcome r = run_title(vars + "ZARN_TRACE=audiowarn");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ZTTE01 test title: end\n"), std::string::npos) << r.out;
  // All but the GX publish batch, a decimal count whenever it is set: empty, it is none.
  EXPECT_EQ(count_of(r.err, "[platform] setting ZARN_GX_PUBLISH_BATCH: \"\" is not a number: 1 used\n"), 1) << r.err;
  EXPECT_EQ(count_of(r.err, "setting ZARN_"), 1) << r.err;
  EXPECT_EQ(r.err.find("ZARN_DSP_COEF"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
  // The defaults at work; the event ring names its variable only when it was given one.
  for (const NumericSetting& s : kSettings) {
    if (s.in_use && std::string(s.name) != "ZARN_DIAG_EVENTS") {
      EXPECT_NE(r.err.find(s.in_use), std::string::npos) << s.name << "\n" << r.err;
    }
  }
  for (const ChoiceSetting& s : kChoices) {
    if (s.in_use) {
      EXPECT_NE(r.err.find(s.in_use), std::string::npos) << s.name << "\n" << r.err;
    }
  }
  EXPECT_NE(r.err.find("audio: speakers no (SDL's audio driver is \"dummy\", which plays nothing), WAV recording no"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(manifest "), std::string::npos) << r.err;  // the disc image the manifest names
}

}  // namespace
