// The controls.ini parser on small texts: what each line sets, and the exact problem texts
// for every kind of faulty line.
#include "platform/input/controls_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/input/controls_text.h"
#include "platform/input/input_names.h"

namespace {

using namespace std::string_literals;

// Passes the string's size instead of relying on a terminating NUL, so a text with a zero byte in
// the middle reaches the parser whole.
ControlsParse parse(const std::string& text) { return zarn_input_parse_controls_ini(text.data(), text.size()); }

ControlInput key(int16_t code) { return {kInputKey, code, 1}; }
ControlInput button(int16_t code) { return {kInputButton, code, 1}; }

constexpr int16_t kC = 6, kD = 7, kS = 22, kX = 27;

// The tail shared by the problems for an unknown name. It has to match the parser's wording
// character for character, and it differs by section: [keyboard] offers port, while [gamepad] and
// its per-type sections offer the dead zones and thresholds.
std::string commands_hint(bool keyboard) {
  return std::string(" (commands: A, B, X, Y, Z, L, R, START, DPAD_*, STICK_*, CSTICK_*, TRIGGER_L, TRIGGER_R") +
         (keyboard ? "; setting: port" : "; settings: *_dead_zone, *_button_threshold") + "): ignored";
}

// One text and what parsing it must give. The problems are compared as a whole list, in order, so
// an empty list asserts that there are none; check looks at the configuration and may be left out
// when only the problems matter.
struct Case {
  const char* what;
  std::string text;
  std::vector<ControlsProblem> problems;
  std::function<void(const ControlsConfig&)> check = nullptr;
};

// Parses each text from scratch, so no case sees what another one set. Notes are not compared: a
// line such as "A =" may add one and still expect an empty problem list.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ControlsParse r = parse(c.text);
    EXPECT_EQ(r.problems, c.problems);
    if (c.check) c.check(r.config);
  }
}

TEST(ControlsParser, LinesThatSetBindings) {
  run({
      {"empty", "", {}, [](const ControlsConfig& c) { EXPECT_EQ(c, zarn_input_empty_config()); }},
      {"comments and blanks", "# one\n\n   ; two\n\t\n", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c, zarn_input_empty_config()); }},
      {"comment cut from a value", "[keyboard]\nA = X ; jump\n", {},
       [](const ControlsConfig& c) {
         // The flag says that the file assigned the command, the list says to what. Both are
         // needed, because an empty list with the flag set means unassigned, while a clear flag
         // leaves the built-in default in force.
         EXPECT_TRUE(c.keyboard.input_set[kCmdA]);
         EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kX)});
       }},
      {"case-insensitive names, order kept", "[keyboard]\na = x, c\n", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], (InputList{key(kX), key(kC)})); }},
      {"a repeated input is dropped silently", "[keyboard]\nA = X, x\n", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kX)}); }},
      {"nothing, a lone comma and NONE unassign", "[keyboard]\nA =\nB = ,\nX = none\n", {},
       [](const ControlsConfig& c) {
         // All three spellings must end in the same state: flag set, list empty. Y has no line in
         // the text, so its flag stays clear and its default is not lost.
         for (int cmd : {kCmdA, kCmdB, kCmdX}) {
           EXPECT_TRUE(c.keyboard.input_set[cmd]);
           EXPECT_TRUE(c.keyboard.inputs[cmd].empty());
         }
         EXPECT_FALSE(c.keyboard.input_set[kCmdY]);
       }},
      {"a header in any case; its comment is cut", "[ Keyboard ] # keys\nY = s\n", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdY], InputList{key(kS)}); }},
      {"per-type sections and repeated sections", "[gamepad.xbox]\nA = NORTH\n[gamepad]\nA = EAST\n[gamepad.XBOX]\nB = left_stick_up\n",
       {},
       [](const ControlsConfig& c) {
         // The [gamepad] section in between must not disturb the Xbox bindings, and the second
         // Xbox header, in another case, adds B to the A = NORTH already read. Buttons are
         // numbered SOUTH 0, EAST 1, WEST 2, NORTH 3.
         EXPECT_EQ(c.types[kTypeXbox].inputs[kCmdA], InputList{button(3)});
         EXPECT_EQ(c.types[kTypeXbox].inputs[kCmdB], (InputList{{kInputAxis, kAxisLeftY, -1}}));
         EXPECT_EQ(c.gamepad.inputs[kCmdA], InputList{button(1)});
       }},
      {"a file written for the old GameCube defaults still reads", "[gamepad.gamecube]\nL = MISC3\nR = misc4\n", {},
       [](const ControlsConfig& c) {
         EXPECT_EQ(c.types[kTypeGamecube].inputs[kCmdL], InputList{button(22)});
         EXPECT_EQ(c.types[kTypeGamecube].inputs[kCmdR], InputList{button(23)});
       }},
      {"carriage returns change nothing", "[keyboard]\r\nA = C\r\nport = 2\r\n", {},
       [](const ControlsConfig& c) {
         EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kC)});
         // Ports are stored counting from 0, so the file's port = 2 becomes 1; the carriage return
         // after the 2 must not spoil the number.
         EXPECT_EQ(c.keyboard_port, 1);
       }},
      {"a UTF-8 byte-order mark is skipped", "\xEF\xBB\xBF[keyboard]\nA = D\n", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kD)}); }},
      {"the last line needs no line feed", "[keyboard]\nA = D", {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kD)}); }},
      {"version 1 before the first section", "version = 1\n[keyboard]\n", {}},
      {"'=' inside a value belongs to it", "[gamepad]\nA = SOUTH=\n",
       {{2, "A: unknown button or axis \"SOUTH=\": default value kept"}}},
  });
}

TEST(ControlsParser, SettingsAndPort) {
  // Returns a check for the stored form of a percentage, which is p x 32767 / 100 rounded: 24.415
  // gives 8000.06 and so 8000, 10 gives 3276.7 and so 3277. The expected value is captured by copy
  // because the returned function outlives this call.
  auto dead_zone = [](int32_t expected) {
    return [expected](const ControlsConfig& c) {
      EXPECT_TRUE(c.gamepad.setting_set[kStickDeadZone]);
      EXPECT_EQ(c.gamepad.settings[kStickDeadZone], expected);
    };
  };
  // The one problem expected for a bad percentage. The setting's name comes out in capitals
  // although the file has it in lower case, and the value is quoted as written; 101 is refused,
  // not cut to 100.
  auto invalid = [](const char* value) {
    return std::vector<ControlsProblem>{
        {2, std::string("\"STICK_DEAD_ZONE\": invalid value \"") + value +
                "\" (percentage from 0 to 100): default value kept"}};
  };
  // Takes the stored port, not the written one: 1 to 4 become 0 to 3, and 0, which disables the
  // keyboard, becomes -1.
  auto port = [](int32_t expected) {
    return [expected](const ControlsConfig& c) { EXPECT_EQ(c.keyboard_port, expected); };
  };
  // The 1 in parentheses is the built-in default. What the configuration holds afterwards is the
  // previous value: in the "port 1.0" case below, port = 3 has already been read, so 2 stays
  // stored.
  auto bad_port = [](const char* value) {
    return std::vector<ControlsProblem>{{2, std::string("invalid keyboard port \"") + value +
                                                "\" (1 to 4, or 0 to disable the keyboard): default value kept (1)"}};
  };
  // A port takes whole numbers only: 1.0 is refused while -0 counts as 0, and a number too large
  // for 64 bits must be reported like another bad value, not wrap into the valid range.
  run({
      {"decimal comma and percent sign", "[gamepad]\nstick_dead_zone = 24,415 %\n", {}, dead_zone(8000)},
      {"exponent notation", "[gamepad]\nstick_dead_zone = 1e1\n", {}, dead_zone(3277)},
      {"the ends of the range", "[gamepad]\nstick_dead_zone = 100\n", {}, dead_zone(32767)},
      {"minus zero", "[gamepad]\nstick_dead_zone = -0\n", {}, dead_zone(0)},
      {"above 100", "[gamepad]\nstick_dead_zone = 101\n", invalid("101")},
      {"a plus sign", "[gamepad]\nstick_dead_zone = +5\n", invalid("+5")},
      {"not a number at all", "[gamepad]\nstick_dead_zone = half\n", invalid("half")},
      {"trailing text", "[gamepad]\nstick_dead_zone = 5x\n", invalid("5x")},
      {"two percent signs", "[gamepad]\nstick_dead_zone = 5%%\n", invalid("5%%")},
      {"infinity", "[gamepad]\nstick_dead_zone = inf\n", invalid("inf")},
      {"not a number", "[gamepad]\nstick_dead_zone = nan\n", invalid("nan")},
      {"empty", "[gamepad]\nstick_dead_zone =\n", invalid("")},
      {"a setting in [keyboard]", "[keyboard]\ntrigger_dead_zone = 5\n",
       {{2, "\"TRIGGER_DEAD_ZONE\": setting without effect on the keyboard (put it in [gamepad]): ignored"}}},
      {"port 0 disables the keyboard", "[keyboard]\nport = 0\n", {}, port(-1)},
      {"-0 is 0", "[keyboard]\nport = -0\n", {}, port(-1)},
      {"port 4", "[keyboard]\nport = 4\n", {}, port(3)},
      {"port 5", "[keyboard]\nport = 5\n", bad_port("5"), port(0)},
      {"port 1.0", "[keyboard]\nport = 3\nport = 1.0\n",
       {{3, "\"PORT\" already defined in [keyboard] line 2: this line wins"},
        {3, "invalid keyboard port \"1.0\" (1 to 4, or 0 to disable the keyboard): default value kept (1)"}},
       port(2)},
      {"a negative port", "[keyboard]\nport = -1\n", bad_port("-1")},
      {"a sign alone", "[keyboard]\nport = -\n", bad_port("-")},
      {"a port beyond 64 bits", "[keyboard]\nport = 99999999999999999999\n", bad_port("99999999999999999999")},
      {"a port in [gamepad]", "[gamepad]\nport = 1\n",
       {{2, "\"PORT\" unknown in [gamepad] (the gamepad port cannot be set: automatic assignment): ignored"}}},
      {"another version", "version = 2\n[keyboard]\nA = C\n",
       {{1, "unknown version \"2\": the file is read as version 1"}},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kC)}); }},
      {"version inside a section", "[keyboard]\nversion = 1\n", {{2, "\"VERSION\" unknown in [keyboard]" + commands_hint(true)}}},
  });
}

TEST(ControlsParser, FaultyLinesAndTheirProblems) {
  // The limit of 16 inputs counts distinct ones. The first text names buttons 0 to 16, which is 17
  // different inputs and one too many; the second names 0 to 15 and then repeats the first as
  // "south", so its 17 pieces leave 16 inputs and are accepted.
  std::string seventeen = "[gamepad]\nA = ", sixteen_and_a_repeat = "[gamepad]\nA = ";
  for (int b = 0; b < 17; ++b) seventeen += std::string(b ? ", " : "") + std::string(zarn_input_button_name(b));
  for (int b = 0; b < 16; ++b) sixteen_and_a_repeat += std::string(zarn_input_button_name(b)) + ", ";
  sixteen_and_a_repeat += "south";
  // A value is read from left to right and stored only when every input in it is valid, so "C,
  // Foo, SOUTH" reports Foo alone and START stays unset. A repeated name is reported before the
  // value is judged, which is why one line can give two problems, in that order.
  run({
      {"unknown key name in [keyboard], with the section's name in lower case", "[KEYBOARD]\nfoo = X\n",
       {{2, "\"FOO\" unknown in [keyboard]" + commands_hint(true)}}},
      {"unknown key name in [gamepad.other]", "[gamepad.other]\nfoo = X\n",
       {{2, "\"FOO\" unknown in [gamepad.other]" + commands_hint(false)}}},
      {"an unclosed header ignores lines up to the next header", "[gamepad\nA = SOUTH\nnonsense\n[keyboard]\nB = Z\n",
       {{1, "section header \"[gamepad\" not closed (missing \"]\"): lines ignored until the next section"}},
       [](const ControlsConfig& c) {
         // The line must not fall into the section that the broken header seems to mean. It
         // belongs to none, and neither it nor "nonsense" gives a problem of its own; the next
         // proper header resumes reading.
         EXPECT_FALSE(c.gamepad.input_set[kCmdA]);
         EXPECT_TRUE(c.keyboard.input_set[kCmdB]);
       }},
      {"a comment inside the brackets leaves the header open", "[keyboard # x]\n",
       {{1, "section header \"[keyboard\" not closed (missing \"]\"): lines ignored until the next section"}}},
      {"unknown section", "[Gamepad.PS]\nA = X\nwhatever\n",
       {{1, "unknown section [gamepad.ps]: its lines are ignored (known sections: [keyboard], [gamepad], "
            "[gamepad.xbox], [gamepad.playstation], [gamepad.switch], [gamepad.gamecube], [gamepad.other])"}}},
      {"NONE among other inputs", "[keyboard]\nA = NONE, X\n", {{2, "A: unknown key \"NONE\": default value kept (X)"}}},
      {"a gamepad name in [keyboard]", "[keyboard]\nA = South\n",
       {{2, "A: \"South\" is a gamepad name (put it in [gamepad]): default value kept (X)"}}},
      {"a key name in [gamepad]", "[gamepad]\nA = x\n",
       {{2, "A: \"x\" is a key name (put it in [keyboard]): default value kept"}}},
      {"the first error stops the line and nothing is stored", "[keyboard]\nSTART = C, Foo, SOUTH\n",
       {{2, "START: unknown key \"Foo\": default value kept (RETURN)"}},
       [](const ControlsConfig& c) { EXPECT_FALSE(c.keyboard.input_set[kCmdStart]); }},
      {"an unknown button", "[gamepad.switch]\nTRIGGER_R = RIGHT_TRIGGER, Paddle\n",
       {{2, "TRIGGER_R: unknown button or axis \"Paddle\": default value kept"}}},
      {"17 inputs", seventeen, {{2, "A: more than 16 inputs: default value kept"}}},
      {"17 pieces, two of them equal", sixteen_and_a_repeat, {},
       [](const ControlsConfig& c) { EXPECT_EQ(c.gamepad.inputs[kCmdA].size(), 16u); }},
      {"a line outside any section", "A = X\n", {{1, "\"A\" outside any section (before [keyboard]): ignored"}}},
      {"no '='", "[keyboard]\njust words\n", {{2, "\"just words\": missing \"=\" (line ignored)"}}},
      {"no name", "[keyboard]\n = X\n", {{2, "missing name before \"=\" (line ignored)"}}},
      {"repeats name the first line; the last one wins", "[keyboard]\nA = C\n\nA = S\na = D\n",
       {{4, "\"A\" already defined in [keyboard] line 2: this line wins"},
        {5, "\"A\" already defined in [keyboard] line 2: this line wins"}},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kD)}); }},
      {"a faulty repeat still counts as a repeat and keeps the earlier value", "[keyboard]\nA = C\nA = Foo\n",
       {{3, "\"A\" already defined in [keyboard] line 2: this line wins"},
        {3, "A: unknown key \"Foo\": default value kept (X)"}},
       [](const ControlsConfig& c) { EXPECT_EQ(c.keyboard.inputs[kCmdA], InputList{key(kC)}); }},
      {"the same key in [gamepad] and [gamepad.xbox] is no repeat", "[gamepad]\nA = EAST\n[gamepad.xbox]\nA = WEST\n",
       {}},
      {"UTF-16 little-endian", "\xFF\xFE[keyboard]\nA = C\n", {{0, "file saved as UTF-16: save it again as UTF-8; default values for the whole file"}},
       [](const ControlsConfig& c) { EXPECT_EQ(c, zarn_input_empty_config()); }},
      {"UTF-16 big-endian", "\xFE\xFF[keyboard]\nA = C\n",
       {{0, "file saved as UTF-16: save it again as UTF-8; default values for the whole file"}},
       [](const ControlsConfig& c) { EXPECT_EQ(c, zarn_input_empty_config()); }},
  });
}

// Length is measured on the raw line, before comments, spaces or a carriage return are cut; only
// the line feed is left out.
TEST(ControlsParser, LongLinesAreSkippedWholeInEveryState) {
  // 4096 bytes are read; one more is a problem, also where lines are otherwise ignored.
  const std::string fits = "A = C #" + std::string(4096 - 7, 'x');
  const std::string too_long = "A = C #" + std::string(4097 - 7, 'x');
  ASSERT_EQ(fits.size(), 4096u);
  const std::string problem = "line too long (more than 4096 characters): ignored";
  // In "a header made long" the skipped line leaves [keyboard] current, so A = C is still a
  // keyboard line. In the ignored section the long line has no line feed after it, and its length
  // is reported all the same.
  run({
      {"4096 bytes", "[keyboard]\n" + fits + "\n", {},
       [](const ControlsConfig& c) { EXPECT_TRUE(c.keyboard.input_set[kCmdA]); }},
      {"4097 bytes", "[keyboard]\n" + too_long + "\n", {{2, problem}},
       [](const ControlsConfig& c) { EXPECT_FALSE(c.keyboard.input_set[kCmdA]); }},
      {"inside an ignored section", "[nothing]\n" + too_long,
       {{1, "unknown section [nothing]: its lines are ignored (known sections: [keyboard], [gamepad], "
            "[gamepad.xbox], [gamepad.playstation], [gamepad.switch], [gamepad.gamecube], [gamepad.other])"},
        {2, problem}}},
      // A long line is never cut into a shorter one that means something else.
      {"a header made long", "[keyboard]\n[gamepad]" + std::string(4096, ' ') + "\nA = C\n", {{2, problem}},
       [](const ControlsConfig& c) { EXPECT_TRUE(c.keyboard.input_set[kCmdA]); }},
      {"the carriage return counts", "[keyboard]\n" + fits + "\r\n", {{2, problem}}},
  });
}

TEST(ControlsParser, BytesOfAnyValueAreOrdinaryCharactersQuotedEscaped) {
  // NUL, escape sequences, a bare CR and bytes that are no UTF-8 inside names and values: never a
  // crash, and quoted escaped, so that the log line can neither be cut nor drive the terminal.
  const std::string text = "[keyboard]\nA = \xC3\xA9t\xE9\nB = X\0Y\n\xFF\0 = 1\nY = \x1b[2J\x1b[31mred\rZ\n[\x1b]]\n"s;
  const ControlsParse r = parse(text);
  ASSERT_EQ(r.problems.size(), 5u);
  // The first two bytes are a valid UTF-8 letter and stay as they are; the lone \xE9 at the end is
  // not valid UTF-8 and is written as an escape.
  EXPECT_EQ(r.problems[0].text, "A: unknown key \"\xC3\xA9t\\xe9\": default value kept (X)");
  EXPECT_EQ(r.problems[1].text, "B: unknown key \"X\\x00Y\": default value kept (Z)");
  EXPECT_EQ(r.problems[2], (ControlsProblem{4, "\"\\xff\\x00\" unknown in [keyboard]" + commands_hint(true)}));
  EXPECT_EQ(r.problems[3].text, "Y: unknown key \"\\x1b[2J\\x1b[31mred\\x0dZ\": default value kept (S)");
  EXPECT_EQ(r.problems[4].text.rfind("unknown section [\\x1b]", 0), 0u) << r.problems[4].text;
}

// Ties the written file to the built-in tables: parsing the default text has to give the same
// bindings as those tables do.
TEST(ControlsParser, DefaultTextGivesTheBuiltInDefaults) {
  const ControlsParse r = parse(zarn_input_default_ini_text());
  EXPECT_EQ(r.problems, std::vector<ControlsProblem>{});
  EXPECT_EQ(r.config.keyboard_port, 0);
  EXPECT_EQ(zarn_input_keyboard_bindings(r.config), zarn_input_default_keyboard());
  const GamepadIdentity devices[] = {{kSdlTypeStandard, 0, 0}, {kSdlTypeXboxOne, 0, 0}, {5, 0, 0},
                                     {kSdlTypeSwitchPro, 0x057E, 0x2073}, {kSdlTypeGamecube, 0x057E, 0x0337},
                                     {kSdlTypeStandard, 0x057E, 0x0337}, {0, 0, 0}};
  for (const GamepadIdentity& id : devices) {
    SCOPED_TRACE(id.sdl_type);
    // Commands that the file leaves out must come from the device's own defaults. A type-dependent
    // command written in [gamepad] would override them and fail here for a type that differs.
    EXPECT_EQ(zarn_input_merge_bindings(r.config, id), zarn_input_default_gamepad(id));
  }
  // Every setting is written, and reads back as its default.
  for (int s = 0; s < kSettingCount; ++s) {
    // The flag matters because an unwritten setting would fall back to the same default, and the
    // comparisons above would not notice the missing line.
    EXPECT_TRUE(r.config.gamepad.setting_set[s]);
    EXPECT_EQ(r.config.gamepad.settings[s], kDefaultSettings[s]);
  }
}

}  // namespace
