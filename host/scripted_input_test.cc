// The scripted-input variables: their parsing, the log lines, and how each acts on port 0.
#include "host/scripted_input.h"

#include <gtest/gtest.h>

#include "platform/input/input_test_support.h"
#include "runtime/log/log_capture.h"

namespace {

using namespace zarn::pad;
using zarn::testing::FakeDevices;
using zarn::testing::LogCapture;

// A table of texts and the bits each must give. The parser splits at plus signs and takes each
// part literally, so "A+ B" yields A alone because the space belongs to the second name.
// "SUP+CLEFT" gives 0 since stick names are known but carry no button bits.
TEST(ScriptedInput, ButtonListsAreExactAndCaseSensitive) {
  LogCapture log;
  const std::pair<const char*, uint16_t> cases[] = {
      {"A+START", kButtonA | kButtonStart},
      {"UP+DOWN+LEFT+RIGHT", kButtonUp | kButtonDown | kButtonLeft | kButtonRight},
      {"X+Y+Z+L+R+B", kButtonX | kButtonY | kButtonZ | kButtonL | kButtonR | kButtonB},
      {"++A++", kButtonA},
      {"SUP+CLEFT", 0},
      {"A+ B", kButtonA},
      {"a", 0},
  };
  for (const auto& [text, bits] : cases) EXPECT_EQ(zarn_input_parse_buttons(text), bits) << text;
  // One capture spans the whole table, so these counts are totals. The final 2 shows that the
  // empty parts of "++A++" and the stick names add no line of their own.
  EXPECT_EQ(log.count("ZARN_INPUT: unknown button ' B' ignored\n"), 1) << log.text();
  EXPECT_EQ(log.count("ZARN_INPUT: unknown button 'a' ignored\n"), 1);
  EXPECT_EQ(log.count("unknown button"), 2);
}

TEST(ScriptedInput, TimedEntries) {
  LogCapture log;
  // Five pieces lie between the semicolons: two good entries, an empty one that is skipped without
  // a line, "2" with no buttons field, and "junk" whose time is no number. Only the first two
  // survive, in the order written.
  const std::vector<TimedInputScript> s = zarn_input_parse_timed_scripts("1.5:A+START;2:B:0;;2;junk:X:1");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].start, 1.5);
  EXPECT_EQ(s[0].duration, 0.2);
  EXPECT_EQ(s[0].buttons, kButtonA | kButtonStart);
  // The buttons are logged in hexadecimal: A is 0100 and START 1000, together 1100. The missing
  // seconds field appears as its default, 0.20.
  EXPECT_EQ(log.count("scripted input: t=1.50 s, buttons 1100, 0.20 s\n"), 1) << log.text();
  EXPECT_EQ(log.count("scripted input: t=2.00 s, buttons 0200, 0.00 s\n"), 1);
  // The prefix is counted alone to prove that a refused entry is not also announced as accepted.
  EXPECT_EQ(log.count("scripted input: "), 2);
  EXPECT_EQ(log.count("ZARN_INPUT: \"2\" invalid (T:BUTTONS[:SECONDS]): ignored\n"), 1);
  EXPECT_EQ(log.count("setting ZARN_INPUT: \"junk\" is not a number: that entry is ignored\n"), 1);

  // Fields after the third are ignored, in both scripts.
  const std::vector<TimedInputScript> more = zarn_input_parse_timed_scripts("3:X:0.5:extra:more");
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].start, 3.0);
  EXPECT_EQ(more[0].duration, 0.5);
  EXPECT_EQ(more[0].buttons, kButtonX);
  const std::vector<FrameInputScript> frames = zarn_input_parse_frame_scripts("7:Y+SUP:2:extra");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first_frame, 7u);
  EXPECT_EQ(frames[0].frame_count, 2u);
  EXPECT_EQ(frames[0].buttons, kButtonY);
  EXPECT_EQ(frames[0].stick_y, 127);
  EXPECT_EQ(log.count("invalid"), 1) << log.text();  // "2" above, nothing of these

  // The interval includes its start and excludes its end: 1.5 s plus 0.2 s holds at 1.69 and is
  // over at 1.7. The row at 2.0 meets the second entry, whose duration of 0 keeps it from acting
  // even at its own start.
  const std::pair<double, bool> times[] = {{1.49, false}, {1.5, true}, {1.69, true}, {1.7, false}, {2.0, false}};
  for (const auto& [t, down] : times) {
    PadStatus pad;
    // X stands for a button held on the real pad. It must survive in each row, which shows that
    // the script adds bits and does not replace the live ones.
    pad.buttons = kButtonX;
    uint8_t connected = 0;
    zarn_input_apply_timed_scripts({s[0], s[1]}, t, &pad, &connected);
    EXPECT_EQ(pad.buttons, down ? (kButtonX | kButtonA | kButtonStart) : kButtonX) << t;
    EXPECT_EQ(connected, down ? 1 : 0) << t;  // connected in the interval even without a device
  }
}

// Entries that used to be dropped in silence, read as time 0 or wrapped to a frame near 2^64:
// each is ignored with one line, and the entries around it stand.
TEST(ScriptedInput, MalformedEntriesAreSaidAndIgnored) {
  struct Case {
    const char* value;
    bool frames;       // ZARN_INPUT_FRAMES, else ZARN_INPUT
    const char* line;  // the one line said
  } cases[] = {
      {"1.5", false, "ZARN_INPUT: \"1.5\" invalid (T:BUTTONS[:SECONDS]): ignored"},
      {"A+START", false, "ZARN_INPUT: \"A+START\" invalid (T:BUTTONS[:SECONDS]): ignored"},
      {"1.5:", false, "ZARN_INPUT: \"1.5:\" invalid (T:BUTTONS[:SECONDS]): ignored"},
      {":A", false, "ZARN_INPUT: \":A\" invalid (T:BUTTONS[:SECONDS]): ignored"},
      {"abc:A", false, "setting ZARN_INPUT: \"abc\" is not a number: that entry is ignored"},
      {"nan:A", false, "setting ZARN_INPUT: \"nan\" is not a finite number: that entry is ignored"},
      {"1:A:-2", false, "setting ZARN_INPUT: \"-2\" is negative: that entry is ignored"},
      {"1:A::3", false, "ZARN_INPUT: \"1:A::3\" invalid (T:BUTTONS[:SECONDS]): ignored"},
      {"-5:A", true, "setting ZARN_INPUT_FRAMES: \"-5\" is negative: that entry is ignored"},
      {"5:A:-1", true, "setting ZARN_INPUT_FRAMES: \"-1\" is negative: that entry is ignored"},
      {"5x:A", true, "setting ZARN_INPUT_FRAMES: \"5x\" is not a number: that entry is ignored"},
      {"5", true, "ZARN_INPUT_FRAMES: \"5\" invalid (N:BUTTONS[:COUNT]): ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new capture for each case, so that the count of "ignored" below covers this value alone.
    LogCapture log;
    // Both neighbours are valid in either syntax, so one string serves both parsers. Keeping 2
    // means the bad entry went and nothing else did: 3 would mean it was accepted, 1 or 0 that it
    // took a neighbour with it.
    const std::string value = std::string("1:B;") + c.value + ";2:X";  // good entries around it
    const size_t kept = c.frames ? zarn_input_parse_frame_scripts(value).size() : zarn_input_parse_timed_scripts(value).size();
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    EXPECT_EQ(log.count("ignored"), 1) << log.text();
  }
}

// The value of a variable reaches the log escaped, whichever of the three script variables it
// is: ESC, a carriage return or a line feed in an entry cannot forge a log line or drive the
// terminal.
TEST(ScriptedInput, EntriesAreQuotedEscaped) {
  enum Variable { kTimed, kFrames, kKeys };
  struct Case {
    Variable variable;
    const char* value;
    const char* line;
  } cases[] = {
      {kKeys, "5:\x1b[2J\r\n[    0.000] [platform] forged", "ZARN_INPUT_KEYS: \"5:\\x1b[2J\\x0d\\x0a[    0.000] "
                                                           "[platform] forged\" invalid (READ:KEY+KEY[:COUNT]): ignored\n"},
      {kKeys, "5:\rRETURN", "ZARN_INPUT_KEYS: keys \\x0dRETURN held at reads 5 to 14\n"},
      {kTimed, "\x1b[2J\n", "ZARN_INPUT: \"\\x1b[2J\\x0a\" invalid (T:BUTTONS[:SECONDS]): ignored\n"},
      {kFrames, "\x1b[2J\n", "ZARN_INPUT_FRAMES: \"\\x1b[2J\\x0a\" invalid (N:BUTTONS[:COUNT]): ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    // The parsed entries are dropped, as only the log matters here. The second key case is
    // accepted, not refused, so its line shows that the key names of a good entry are escaped too;
    // reads 5 to 14 are the default count of 10.
    if (c.variable == kKeys) zarn_input_parse_key_scripts(c.value);
    if (c.variable == kTimed) zarn_input_parse_timed_scripts(c.value);
    if (c.variable == kFrames) zarn_input_parse_frame_scripts(c.value);
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    // The whole log is searched for the raw bytes, because a match of the escaped line alone would
    // not reveal an unescaped copy elsewhere. A line feed cannot be searched for this way, since
    // it ends the log's own lines.
    EXPECT_EQ(log.text().find('\x1b'), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find('\r'), std::string::npos) << log.text();
  }
}

TEST(ScriptedInput, FrameEntries) {
  LogCapture log;
  // All five entries are kept, even the one whose only button name is unknown and the one with a
  // count of 0. Numbers follow C prefixes: 0x10 is 16 and 010 is 8.
  std::vector<FrameInputScript> s =
      zarn_input_parse_frame_scripts("100:A+SUP:3;100:SLEFT+SRIGHT;0x10:a;2:CDOWN+CUP:0;010:B:010");
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].buttons, kButtonA);
  EXPECT_EQ(s[0].stick_y, 127);
  EXPECT_EQ(s[0].frame_count, 3u);
  EXPECT_EQ(s[1].stick_x, 127);  // the later name wins
  EXPECT_EQ(s[1].buttons, 0);
  EXPECT_EQ(s[2].first_frame, 16u);
  EXPECT_EQ(s[2].frame_count, 10u);
  EXPECT_EQ(s[3].cstick_y, 127);
  EXPECT_EQ(s[4].first_frame, 8u);  // a leading 0 is octal, in the count too
  EXPECT_EQ(s[4].frame_count, 8u);
  EXPECT_EQ(log.count("ZARN_INPUT: unknown button 'a' ignored\n"), 1);
  EXPECT_EQ(log.count("frame-scripted input: frame 100, buttons 0100, 3 frames\n"), 1) << log.text();
  EXPECT_EQ(log.count("frame-scripted input: frame 16, buttons 0000, 10 frames\n"), 1);

  // A copy of the first entry alone, because applying writes the applied mark into the vector it
  // is given.
  std::vector<FrameInputScript> one = {s[0]};
  std::vector<uint64_t> pressed;
  // The range reaches two images past either end of the entry, which starts at 100 and lasts 3, so
  // the last image held is 102.
  for (uint64_t image = 98; image <= 104; ++image) {
    PadStatus pad;
    // The sticks start away from 0, so that an axis left alone can be told from one that was
    // reset.
    pad.stick_x = -5;
    pad.stick_y = -5;
    uint8_t connected = 0;
    // The field number is the image number plus 1000, so the 1100 in the log line can only come
    // from the first image held, 100.
    zarn_input_apply_frame_scripts(one, image, 1000 + image, &pad, &connected);
    if (pad.buttons == kButtonA) {
      pressed.push_back(image);
      EXPECT_EQ(pad.stick_y, 127);
      EXPECT_EQ(pad.stick_x, -5);  // 0 leaves the live value
      EXPECT_EQ(connected, 1);
    }
  }
  EXPECT_EQ(pressed, (std::vector<uint64_t>{100, 101, 102}));
  EXPECT_EQ(log.count("scripted input applied (no. 1, frame 100, VI field 1100): buttons 0100\n"), 1);
  EXPECT_EQ(log.count("scripted input applied"), 1);  // once per entry
}

}  // namespace
