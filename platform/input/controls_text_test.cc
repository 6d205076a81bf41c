// The texts of bindings and the layout of the default file.
#include "platform/input/controls_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/input/controls_parser.h"
#include "platform/input/input_names.h"

namespace {

// 16383 needs three decimals because "50" is taken: 50 percent is 16383.5, which rounds away from
// zero to 16384, so that text belongs to 16384 alone.
TEST(ControlsText, PercentHasTheFewestDecimalsThatReadBack) {
  const std::pair<int32_t, const char*> cases[] = {
      {8000, "24.415"}, {31151, "95.068"}, {16384, "50"}, {0, "0"}, {32767, "100"},
      {1, "0.003"},     {16383, "49.998"}, {100, "0.305"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(zarn_input_format_percent(value), text) << value;
  // Every value survives the round trip through its text.
  for (int32_t v = 0; v <= kFullTravel; ++v) {
    const std::string text = zarn_input_format_percent(v);
    const std::optional<double> back = zarn_input_parse_percent(text);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(zarn_input_percent_value(*back), v) << text;
  }
}

TEST(ControlsText, DescriptionsOfBindings) {
  const ControlBindings kb = zarn_input_default_keyboard();
  const std::string plain = zarn_input_describe_bindings(kb, false);
  EXPECT_EQ(plain.rfind("A = X; B = Z; X = C; ", 0), 0u) << plain;
  EXPECT_TRUE(plain.ends_with("TRIGGER_L = A; TRIGGER_R = E")) << plain;
  const std::string with = zarn_input_describe_bindings(kb, true);
  EXPECT_TRUE(with.ends_with("TRIGGER_R = E; dead zones: stick 24.415%, C-stick 24.415%, triggers 0%; button "
                             "thresholds: trigger 95.068%, stick 50%"))
      << with;

  EXPECT_EQ(zarn_input_list_text({}), "NONE");
  EXPECT_EQ(zarn_input_list_text({{kInputKey, 131, 1}, {kInputKey, 4, 1}}), "#131, A");
  // An input without a name is written as "#" and its code. That covers codes past the tables,
  // such as button 26 after MISC6, and also directions that make no sense: a trigger, axis 5, has
  // no -1 side. The unknown kind 9 gives "#4" even though key 4 is A.
  const std::pair<ControlInput, const char*> inputs[] = {
      {{kInputKey, -3, 1}, "#-3"},          {{kInputKey, 291, 1}, "#291"},
      {{kInputButton, 25, 1}, "MISC6"},     {{kInputButton, 26, 1}, "#26"},
      {{kInputAxis, 1, -1}, "LEFT_STICK_UP"}, {{kInputAxis, 5, 1}, "RIGHT_TRIGGER"},
      {{kInputAxis, 5, -1}, "#5"},          {{kInputAxis, 0, 2}, "#0"},
      {{kInputAxis, 6, 1}, "#6"},           {{9, 4, 1}, "#4"},
  };
  for (const auto& [in, text] : inputs) EXPECT_EQ(zarn_input_input_text(in), text);
  EXPECT_STREQ(zarn_input_command_name(21), "TRIGGER_R");
  EXPECT_STREQ(zarn_input_command_name(22), "?");
  EXPECT_STREQ(zarn_input_gamepad_type_name(4), "other");
  EXPECT_STREQ(zarn_input_gamepad_type_name(-1), "?");
}

TEST(ControlsText, KeyNamesFollowScancodesAndParseBack) {
  // Spaces, tabs and carriage returns around the name are ignored, and so is case.
  EXPECT_EQ(zarn_input_parse_key(" \treturn\r"), 40);
  EXPECT_EQ(zarn_input_parse_key("kp_enter"), 88);
  EXPECT_EQ(zarn_input_parse_key("NONUSBACKSLASH"), 100);
  EXPECT_EQ(zarn_input_parse_key("ENDCALL"), 290);
  EXPECT_EQ(zarn_input_parse_key("SOUTH"), -1);  // no key name is a gamepad name
  EXPECT_EQ(zarn_input_parse_key(""), -1);
  // The loop runs one step past both ends of the table and skips codes without a name. Skipping
  // would also hide a name that got lost, which the final count of 246 catches.
  int named = 0;
  for (int code = -1; code <= kLastNamedScancode + 1; ++code) {
    const std::string_view name = zarn_input_key_name(code);
    if (name.empty()) continue;
    ++named;
    EXPECT_EQ(zarn_input_parse_key(name), code) << name;
    // The two sets of names must not overlap, or a name written in the wrong section could not be
    // recognized as belonging to the other one.
    EXPECT_FALSE(zarn_input_gamepad_input_name(name)) << name;
  }
  EXPECT_EQ(named, 246);
}

TEST(ControlsText, DefaultFileLayout) {
  const std::string text = zarn_input_default_ini_text();
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Compares whole lines, so the padding of the columns is checked as well as the words.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  for (const std::string& line : lines) {
    // Anything else would be a line that the parser reports, such as a comment that lost its "#".
    EXPECT_TRUE(line.empty() || line[0] == '#' || line[0] == '[' || line.find(" = ") != std::string::npos) << line;
  }
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_TRUE(has("# PC keyboard and gamepad mappings to GameCube controllers"));
  EXPECT_TRUE(has("version = 1"));
  EXPECT_TRUE(has("# GameCube port of the keyboard: 1 to 4, or 0 to not use the keyboard."));
  EXPECT_TRUE(has("port = 1"));
  EXPECT_TRUE(has("A              = X"));
  EXPECT_TRUE(has("TRIGGER_R      = E"));
  EXPECT_TRUE(has("A              = SOUTH"));
  EXPECT_TRUE(has("TRIGGER_R      = RIGHT_TRIGGER"));
  EXPECT_TRUE(has("# B              = EAST"));
  EXPECT_TRUE(has("# R              = RIGHT_TRIGGER"));
  EXPECT_TRUE(has("stick_dead_zone          = 24.415   # = 8000/32767, Corvane value"));
  EXPECT_TRUE(has("cstick_dead_zone         = 24.415   # = 8000/32767"));
  EXPECT_TRUE(has("trigger_dead_zone        = 0"));
  EXPECT_TRUE(has("trigger_button_threshold = 95.068   # = 31151/32767, Corvane value"));
  EXPECT_TRUE(has("stick_button_threshold   = 50"));
  EXPECT_TRUE(has("# [gamepad.playstation]"));
  // The keyboard lines come in command order right after "port = 1" and a blank line.
  auto port = std::find(lines.begin(), lines.end(), "port = 1");
  // The loop below indexes from this line, so a missing port line or blank line has to stop the
  // test first.
  ASSERT_NE(port, lines.end());
  ASSERT_EQ(*(port + 1), "");
  // Command c is expected 2 + c lines after the port: A at 2, B at 3. The width 14 in the prefix
  // repeats kCommandColumn and has to change with it.
  for (int c = 0; c < kCommandCount; ++c) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%-14s = ", zarn_input_command_name(c));
    EXPECT_EQ((port + 2 + c)->rfind(prefix, 0), 0u) << *(port + 2 + c);
  }
}

}  // namespace
