/*
 * Turns bindings and settings into the text of controls.ini and into one-line descriptions. The
 * default file is a chain of fixed comment blocks with generated lines between them; the binding
 * and setting lines take their values from the built-in defaults, so that parsing the file gives
 * these defaults back. Percentages are the delicate part: the formatter runs its own output
 * through zarn_input_parse_percent and zarn_input_percent_value until a text restores the stored
 * value, so the three must change together. Nothing here keeps state between calls.
 */
#include "platform/input/controls_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/input/controls_parser.h"
#include "platform/input/input_names.h"

namespace {

// Wide enough for the longest command name, CSTICK_RIGHT with 12 characters, so that the "=" signs
// line up.
constexpr int kCommandColumn = 14;  // "A              = X"
// 24 is the length of trigger_button_threshold, the longest setting name.
constexpr int kSettingColumn = 24;  // "stick_dead_zone          = 24.415   # ..."
constexpr int kValueColumn = 8;

// Listed in the order of the type indices, which zarn_input_gamepad_type_name uses directly. A
// type added to the count without a name here would leave a null pointer at the end.
constexpr std::array<const char*, kGamepadTypeCount> kTypeNames = {"xbox", "playstation", "switch", "gamecube",
                                                                    "other"};

// Fills with spaces up to width and never cuts: a text already that long comes back whole. The
// comparison comes first because a negative difference cast to size_t would ask for a huge fill.
std::string padded(std::string_view text, int width) {
  std::string out(text);
  if (int(out.size()) < width) out.append(size_t(width - int(out.size())), ' ');
  return out;
}

std::string command_line(int command, const InputList& list) {
  return padded(zarn_input_command_name(command), kCommandColumn) + " = " + zarn_input_list_text(list) + "\n";
}

// Without a note the value is not padded, so the line has no trailing spaces. With one, everything
// after "#" is a comment to the parser, and the "=" that the notes begin with can't disturb the
// value.
std::string setting_line(const char* name, int32_t value, const char* note = nullptr) {
  std::string value_text = zarn_input_format_percent(value);
  if (!note) return padded(name, kSettingColumn) + " = " + value_text + "\n";
  return padded(name, kSettingColumn) + " = " + padded(value_text, kValueColumn) + " # " + note + "\n";
}

const char* const kSeparator = "# ----------------------------------------------------------------------------\n";

// Every line of this block needs its "#": it stands before the first section, where other text
// would be read as a faulty line.
const char* const kHeader =
    "# ============================================================================\n"
    "# PC keyboard and gamepad mappings to GameCube controllers\n"
    "# ============================================================================\n"
    "# This file was created with the default values. Edit it with a text editor while the\n"
    "# game is closed: it is read at every launch. Save it as UTF-8. Delete it to go back to\n"
    "# the defaults (it is created again at the next launch).\n"
    "#\n"
    "# Syntax:\n"
    "#   COMMAND = INPUT1, INPUT2, ...   one or more inputs, separated by commas\n"
    "#   COMMAND = NONE                  the command is not assigned\n"
    "#   \"#\" or \";\" starts a comment; upper and lower case are equivalent.\n"
    "#   A missing line keeps its default value, and so does an invalid line, whose problem\n"
    "#   is reported in the game trace with its line number.\n"
    "#\n"
    "# The 22 commands:\n"
    "#   A, B, X, Y, Z, START, L, R      buttons; L and R are the trigger clicks (a click also\n"
    "#                                   reads as a trigger pressed to 180 out of 255)\n"
    "#   DPAD_UP, DPAD_DOWN, DPAD_LEFT, DPAD_RIGHT           directional pad\n"
    "#   STICK_UP, STICK_DOWN, STICK_LEFT, STICK_RIGHT       main stick\n"
    "#   CSTICK_UP, CSTICK_DOWN, CSTICK_LEFT, CSTICK_RIGHT   C-stick (the small yellow stick)\n"
    "#   TRIGGER_L, TRIGGER_R                                analog triggers\n";

const char* const kKeyboardComment =
    "# Keys are named by their position (SDL scancodes) with their US QWERTY name, not by\n"
    "# the letter printed on them. On an AZERTY keyboard: Q = key A, W = key Z, Z = key W,\n"
    "# A = key Q, SEMICOLON = key M, M = key \",\". At launch the game trace shows the letter\n"
    "# that each assigned key has on your keyboard.\n"
    "# Names: A to Z, 0 to 9, F1 to F24, UP, DOWN, LEFT, RIGHT, RETURN, SPACE, ESCAPE, TAB,\n"
    "# BACKSPACE, LSHIFT, RSHIFT, LCTRL, RCTRL, LALT, RALT (Alt Gr), INSERT, DELETE, HOME, END,\n"
    "# PAGEUP, PAGEDOWN, KP_0 to KP_9, KP_ENTER, KP_PLUS, KP_MINUS, COMMA, PERIOD, SLASH,\n"
    "# SEMICOLON, APOSTROPHE, MINUS, EQUALS, GRAVE, NONUSBACKSLASH (the key with < and >).\n"
    "# The full list is SDL's SDL_SCANCODE_ constants without the prefix, spelled as in SDL 3\n"
    "# although the game runs on SDL 2: media keys are MEDIA_PLAY, MEDIA_NEXT_TRACK... (SDL 2's\n"
    "# AUDIOPLAY, AUDIONEXT...).\n";

const char* const kGamepadComment =
    "# Every gamepad that SDL recognizes (Xbox, PlayStation, Switch, GameCube adapter...) is\n"
    "# assigned to a port automatically, the first one on port 1 with the keyboard.\n"
    "# Buttons, by position: SOUTH (the bottom button: Xbox A, PlayStation cross), EAST\n"
    "# (right), WEST (left), NORTH (top), START, BACK (Select, Share or -), GUIDE,\n"
    "# LEFT_SHOULDER and RIGHT_SHOULDER (LB and RB), LEFT_STICK and RIGHT_STICK (the stick\n"
    "# clicks), DPAD_UP, DPAD_DOWN, DPAD_LEFT, DPAD_RIGHT, MISC1, LEFT_PADDLE1, LEFT_PADDLE2,\n"
    "# RIGHT_PADDLE1, RIGHT_PADDLE2, TOUCHPAD. MISC2 to MISC6 are accepted but never pressed:\n"
    "# SDL 2, which the game runs on, does not have them.\n"
    "# Axes: LEFT_STICK_UP, LEFT_STICK_DOWN, LEFT_STICK_LEFT, LEFT_STICK_RIGHT, RIGHT_STICK_UP,\n"
    "# RIGHT_STICK_DOWN, RIGHT_STICK_LEFT, RIGHT_STICK_RIGHT, LEFT_TRIGGER and RIGHT_TRIGGER\n"
    "# (LT and RT).\n"
    "# An axis assigned to a GameCube button presses it beyond the threshold set below; a\n"
    "# button assigned to a stick or a trigger pushes it all the way.\n";

// Written by hand, not generated, so it has to follow any change of the per-type defaults.
const char* const kTypeDependentComment =
    "# B, X, Z, L and R depend on the gamepad type (Corvane values, unchanged):\n"
    "#   Xbox: B = WEST, X = EAST; others (PlayStation, Switch...): B = EAST, X = WEST;\n"
    "#   Z = RIGHT_SHOULDER; L = LEFT_TRIGGER, R = RIGHT_TRIGGER (triggers pressed beyond the\n"
    "#   threshold);\n"
    "#   GameCube adapter: B = WEST, X = EAST, L = LEFT_TRIGGER, R = RIGHT_TRIGGER (the\n"
    "#   triggers pressed beyond the threshold, at their click);\n"
    "#   Switch Online GameCube controller: B = WEST, X = EAST, Z = BACK, L = LEFT_SHOULDER,\n"
    "#   R = RIGHT_SHOULDER.\n"
    "# Remove the \"#\" to force a value for every gamepad:\n";

// The sample section stays behind "#"; uncommented, it would swap B and X on PlayStation gamepads
// in each new file.
const char* const kTypeSectionsComment =
    "# Sections per gamepad type (optional): they complete [gamepad] for that type only, with\n"
    "# the same names and settings: [gamepad.xbox], [gamepad.playstation], [gamepad.switch],\n"
    "# [gamepad.gamecube] (adapter and GameCube controllers) and [gamepad.other]. The game\n"
    "# trace shows the type of each connected gamepad.\n"
    "# Example, B and X swapped on PlayStation gamepads only:\n"
    "# [gamepad.playstation]\n"
    "# B = WEST\n"
    "# X = EAST\n";

}  // namespace

// The clamp comes before the cast, so a percentage outside 0 to 100 ends at 0 or 32767 and does
// not overflow the integer.
int32_t zarn_input_percent_value(double percent) {
  const double v = std::round(percent * kFullTravel / 100.0);  // half away from zero
  return int32_t(std::clamp(v, 0.0, double(kFullTravel)));
}

// Tries 0 to 3 decimals and keeps the first text that reads back as value. For 8000, "24" gives
// 7864, "24.4" gives 7995, "24.41" gives 7998 and "24.415" gives 8000.
std::string zarn_input_format_percent(int32_t value) {
  const double p = value * 100.0 / kFullTravel;
  char text[32];
  for (int decimals = 0; decimals <= 3; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, p);
    const std::optional<double> back = zarn_input_parse_percent(text);
    if (back && zarn_input_percent_value(*back) == value) return text;
  }
  // Reached only by values outside 0 to 32767, whose percentage the parser refuses or maps to
  // another value. Within the range one step is about 0.003 percent, so three decimals always
  // suffice.
  std::snprintf(text, sizeof text, "%.4f", p);
  return text;
}

std::string zarn_input_list_text(const InputList& list) {
  // An empty list is a valid state, a command with nothing assigned, and NONE is what the parser
  // reads back as that state.
  if (list.empty()) return "NONE";
  std::string out;
  for (const ControlInput& in : list) {
    if (!out.empty()) out += ", ";
    out += zarn_input_input_text(in);
  }
  return out;
}

std::string zarn_input_describe_bindings(const ControlBindings& b, bool with_settings) {
  std::string out;
  for (int c = 0; c < kCommandCount; ++c) {
    if (c) out += "; ";
    out += zarn_input_command_name(c);
    out += " = ";
    out += zarn_input_list_text(b.inputs[c]);
  }
  if (with_settings) {
    out += "; dead zones: stick " + zarn_input_format_percent(b.stick_dead_zone) + "%, C-stick " +
           zarn_input_format_percent(b.cstick_dead_zone) + "%, triggers " +
           zarn_input_format_percent(b.trigger_dead_zone) + "%; button thresholds: trigger " +
           zarn_input_format_percent(b.trigger_button_threshold) + "%, stick " +
           zarn_input_format_percent(b.stick_button_threshold) + "%";
  }
  return out;
}

// Takes any index, so a caller need not check it first.
const char* zarn_input_gamepad_type_name(int index) {
  return index >= 0 && index < kGamepadTypeCount ? kTypeNames[index] : "?";
}

std::string zarn_input_default_ini_text() {
  std::string t = kHeader;
  // The version has to stand before the first section; inside one it would be an unknown name.
  t += "\nversion = 1\n\n";

  t += kSeparator;
  t += "[keyboard]\n";
  t += kKeyboardComment;
  t += "\n# GameCube port of the keyboard: 1 to 4, or 0 to not use the keyboard.\nport = 1\n\n";
  const ControlBindings keyboard = zarn_input_default_keyboard();
  for (int c = 0; c < kCommandCount; ++c) t += command_line(c, keyboard.inputs[c]);

  t += "\n";
  t += kSeparator;
  t += "[gamepad]\n";
  t += kGamepadComment;
  t += "\n";
  // B, X, Z, L and R are left out: their defaults depend on the gamepad type, and writing a
  // standard gamepad's here would force them on every type. The rest are the same for all.
  const ControlBindings standard = zarn_input_default_gamepad({kSdlTypeStandard, 0, 0});
  // The commented-out lines below are written in this order. The set has to agree with the prose
  // of kTypeDependentComment above them.
  constexpr int kTypeDependent[] = {kCmdB, kCmdX, kCmdZ, kCmdL, kCmdR};
  for (int c = 0; c < kCommandCount; ++c) {
    if (std::find(std::begin(kTypeDependent), std::end(kTypeDependent), c) == std::end(kTypeDependent)) {
      t += command_line(c, standard.inputs[c]);
    }
  }
  t += "\n";
  t += kTypeDependentComment;
  // These carry the standard gamepad's values only as a starting point; the "#" keeps them out of
  // the parsed configuration.
  for (int c : kTypeDependent) t += "# " + command_line(c, standard.inputs[c]);

  t += "\n# Dead zones, in % of the travel (0 to 100): below them, the axis counts as zero.\n";
  // The notes are fixed text while the values come from the table, so a changed default needs its
  // note changed too.
  t += setting_line("stick_dead_zone", kDefaultSettings[kStickDeadZone], "= 8000/32767, Corvane value");
  t += setting_line("cstick_dead_zone", kDefaultSettings[kCstickDeadZone], "= 8000/32767");
  t += setting_line("trigger_dead_zone", kDefaultSettings[kTriggerDeadZone]);
  t += "# Thresholds, in % of the travel, beyond which an axis assigned to a GameCube button presses it.\n";
  t += setting_line("trigger_button_threshold", kDefaultSettings[kTriggerButtonThreshold],
                    "= 31151/32767, Corvane value");
  t += setting_line("stick_button_threshold", kDefaultSettings[kStickButtonThreshold]);

  t += "\n";
  t += kSeparator;
  t += kTypeSectionsComment;
  return t;
}
