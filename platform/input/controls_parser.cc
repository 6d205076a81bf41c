/*
 * Reads the text of controls.ini line by line into a ControlsConfig, collecting problems and notes
 * with their line numbers instead of stopping at the first mistake. A header line chooses the
 * state and the section that the following lines fill; each other line is cut at its comment,
 * split at "=" and handed on by key to a setting, the keyboard port or a command's input list. A
 * line that is refused stores nothing, so what the config held before it remains. The set flags
 * tell a value given in the file from one left alone.
 */
#include "platform/input/controls_parser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>

#include "platform/input/controls_text.h"
#include "platform/input/input_names.h"
#include "portable/ascii_case.h"
#include "portable/printable_text.h"

namespace {

// Indexed by setting: the position found here is used directly in ControlSection::settings, so the
// order must follow the setting numbers. Upper case, because keys are converted before the
// comparison.
constexpr const char* kSettingKeys[kSettingCount] = {"STICK_DEAD_ZONE", "CSTICK_DEAD_ZONE", "TRIGGER_DEAD_ZONE",
                                                     "TRIGGER_BUTTON_THRESHOLD", "STICK_BUTTON_THRESHOLD"};
constexpr int kFileVersion = 1;
constexpr int kMaxKeyboardPort = 4;  // 1..4, or 0 for no keyboard

// The gamepad state serves both [gamepad] and the sections for one type; Parser::target tells them
// apart. The ignored state lasts until a header that is recognised.
enum class State { before_section, keyboard, gamepad, ignored };

// Text from the file, quoted for a log line: its control bytes (ESC, a bare CR, NUL) and quotes
// escaped, so that it can neither drive the terminal nor cut or forge the line.
std::string quoted(std::string_view text) { return "\"" + zarn::printable_text(text) + "\""; }

// An optional "-" and decimal digits, nothing else, within range of a 64-bit integer.
std::optional<int64_t> parse_decimal(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so the sum below cannot overflow. With value 922337203685477580 a
    // digit 7 still fits and gives INT64_MAX, while an 8 is refused. As the magnitude stays within
    // INT64_MAX, the negation at the end is also in range.
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Gives the index into ControlsConfig::types, or -1. The comparison is exact, so the name must
// already be in lower case, as header passes it.
int section_type(std::string_view name) {
  constexpr std::string_view kPrefix = "gamepad.";
  if (name.substr(0, kPrefix.size()) != kPrefix) return -1;
  for (int t = 0; t < kGamepadTypeCount; ++t) {
    if (name.substr(kPrefix.size()) == zarn_input_gamepad_type_name(t)) return t;
  }
  return -1;
}

// State for one pass over one text. Target points into this object's own result, so a Parser must
// not be copied or moved while lines are being read. It is null until the first recognised header,
// and section_line is reached only in the keyboard and gamepad states, which set it.
struct Parser {
  ControlsParse result;
  State state = State::before_section;
  std::string section;                // current section name, lower case
  ControlSection* target = nullptr;   // the section the lines fill
  std::map<std::string, int> first_seen;  // "section|KEY" -> its first line
  int n = 0;                          // current line number

  void problem(std::string text) { zarn_input_add_problem(result, n, std::move(text)); }

  void header(std::string_view line) {
    // Also catches a lone "[", whose size minus 2 below would wrap around. An empty "[]" passes
    // and is reported as an unknown section.
    if (line.back() != ']') {
      problem("section header " + quoted(line) + " not closed (missing \"]\"): lines ignored until the next section");
      state = State::ignored;
      return;
    }
    section = zarn::sys::fold_ascii_case(zarn_input_trim(line.substr(1, line.size() - 2)));
    if (section == "keyboard") {
      state = State::keyboard;
      target = &result.config.keyboard;
    } else if (section == "gamepad") {
      state = State::gamepad;
      target = &result.config.gamepad;
    } else if (int t = section_type(section); t >= 0) {
      state = State::gamepad;
      target = &result.config.types[t];
    } else {
      problem("unknown section [" + zarn::printable_text(section) +
              "]: its lines are ignored (known sections: [keyboard], [gamepad], [gamepad.xbox], "
              "[gamepad.playstation], [gamepad.switch], [gamepad.gamecube], [gamepad.other])");
      state = State::ignored;
    }
  }

  void version(std::string_view value) {
    std::optional<int64_t> v = parse_decimal(value);
    if (!v || *v != kFileVersion) problem("unknown version " + quoted(value) + ": the file is read as version 1");
  }

  void keyboard_port(std::string_view value) {
    std::optional<int64_t> v = parse_decimal(value);
    if (!v || *v < 0 || *v > kMaxKeyboardPort) {
      problem("invalid keyboard port " + quoted(value) +
              " (1 to 4, or 0 to disable the keyboard): default value kept (1)");
      return;
    }
    // The file counts ports from 1 and the config from 0: "2" is stored as 1, and "0" becomes -1,
    // meaning no keyboard.
    result.config.keyboard_port = int32_t(*v) - 1;
  }

  void percent(int setting, const std::string& key, std::string_view value) {
    std::optional<double> p = zarn_input_parse_percent(value);
    if (!p) {
      problem(quoted(key) + ": invalid value " + quoted(value) + " (percentage from 0 to 100): default value kept");
      return;
    }
    target->settings[setting] = zarn_input_percent_value(*p);
    target->setting_set[setting] = true;
  }

  // The input names of a piece in the current section, or the error that stops the line.
  std::optional<ControlInput> input(std::string_view piece, std::string* error) const {
    // The piece is looked up in both name tables whatever the section, so that a name from the
    // wrong one gets a hint where to put it rather than being called unknown.
    const std::string upper = zarn_input_to_upper(piece);
    const int key = zarn_input_parse_key(upper);
    const std::optional<ControlInput> pad = zarn_input_gamepad_input_name(upper);
    if (state == State::keyboard) {
      if (key >= 0) return ControlInput{kInputKey, int16_t(key), 1};
      *error = pad ? quoted(piece) + " is a gamepad name (put it in [gamepad])" : "unknown key " + quoted(piece);
      return std::nullopt;
    }
    if (pad) return pad;
    *error = key >= 0 ? quoted(piece) + " is a key name (put it in [keyboard])" : "unknown button or axis " + quoted(piece);
    return std::nullopt;
  }

  // Splits at commas and drops empty pieces, so "X,,C" gives X and C. The line is taken whole or
  // not at all: the list is built locally and replaces the command's old one only when there is no
  // error.
  void input_list(int command, std::string_view value) {
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
      const size_t comma = value.find(',', start);
      std::string_view piece =
          zarn_input_trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (!piece.empty()) pieces.push_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    InputList list;
    std::string error;
    // NONE unassigns only when it stands alone; among other pieces it is looked up like an
    // ordinary name.
    const bool none = pieces.empty() || (pieces.size() == 1 && zarn_input_to_upper(pieces[0]) == "NONE");
    if (!none) {
      for (std::string_view piece : pieces) {
        std::optional<ControlInput> in = input(piece, &error);
        // Leaves a partial list behind, which is never stored because input has set error.
        if (!in) break;
        if (std::find(list.begin(), list.end(), *in) == list.end()) list.push_back(*in);
      }
      // Counted after duplicates are dropped, so 17 names of which two are the same still fit in
      // 16. An earlier name error is kept in preference to this one.
      if (error.empty() && list.size() > size_t(kMaxInputsPerCommand)) error = "more than 16 inputs";
    }
    if (pieces.empty()) {
      // The format's way to unassign, but also what a value cut by a comment ("A = ; jump") or
      // left unfinished gives: taken as written, and said.
      const std::string name = zarn_input_command_name(command);
      result.notes.push_back({n, name + ": no input after \"=\": the command is not assigned (as with \"" + name +
                                     " = NONE\")"});
    }
    if (!error.empty()) {
      std::string text = std::string(zarn_input_command_name(command)) + ": " + error + ": default value kept";
      if (state == State::keyboard) {
        text += " (" + zarn_input_list_text(zarn_input_default_keyboard().inputs[command]) + ")";
      }
      problem(std::move(text));
      return;
    }
    target->inputs[command] = std::move(list);
    // Set even for an empty list, which is how a command unassigned in the file differs from one
    // it does not mention.
    target->input_set[command] = true;
  }

  void section_line(const std::string& key, std::string_view value) {
    const std::string repeat = section + "|" + key;
    if (auto [it, added] = first_seen.emplace(repeat, n); !added) {
      problem(quoted(key) + " already defined in [" + section + "] line " + std::to_string(it->second) +
              ": this line wins");
    }
    const bool keyboard = state == State::keyboard;
    for (int s = 0; s < kSettingCount; ++s) {
      if (key != kSettingKeys[s]) continue;
      if (keyboard) {
        problem(quoted(key) + ": setting without effect on the keyboard (put it in [gamepad]): ignored");
      } else {
        percent(s, key, value);
      }
      return;
    }
    if (key == "PORT" && keyboard) return keyboard_port(value);
    if (int command = zarn_input_command_index(key); command >= 0) return input_list(command, value);
    if (key == "PORT") {
      problem("\"PORT\" unknown in [" + section + "] (the gamepad port cannot be set: automatic assignment): ignored");
      return;
    }
    problem(quoted(key) + " unknown in [" + section +
            "] (commands: A, B, X, Y, Z, L, R, START, DPAD_*, STICK_*, CSTICK_*, TRIGGER_L, TRIGGER_R" +
            (keyboard ? "; setting: port" : "; settings: *_dead_zone, *_button_threshold") + "): ignored");
  }

  void line(std::string_view raw) {
    if (raw.size() > kMaxControlsLine) {
      problem("line too long (more than 4096 characters): ignored");
      return;
    }
    // There is no quoting or escape: the first "#" or ";" ends the line wherever it stands.
    const size_t comment = raw.find_first_of("#;");
    const std::string_view text = zarn_input_trim(raw.substr(0, comment));
    if (text.empty()) return;
    // Headers are handled before the ignored state is tested, since a new header is the only way
    // out of that state.
    if (text.front() == '[') return header(text);
    if (state == State::ignored) return;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      problem(quoted(text) + ": missing \"=\" (line ignored)");
      return;
    }
    // Only the key is converted to upper case; the value keeps its spelling so that messages can
    // quote it as written. Later "=" signs stay in the value.
    const std::string key = zarn_input_to_upper(zarn_input_trim(text.substr(0, equals)));
    const std::string_view value = zarn_input_trim(text.substr(equals + 1));
    if (key.empty()) {
      problem("missing name before \"=\" (line ignored)");
      return;
    }
    if (state == State::before_section) {
      if (key == "VERSION") return version(value);
      problem(quoted(key) + " outside any section (before [keyboard]): ignored");
      return;
    }
    section_line(key, value);
  }
};

}  // namespace

void zarn_input_add_problem(ControlsParse& result, int32_t line, std::string text) {
  result.problems.push_back({line, std::move(text)});
}

// Accepts a decimal comma and one optional trailing "%": "12,5%" becomes "12.5" and gives 12.5.
// The comma is replaced because from_chars takes only a point, whatever the locale.
std::optional<double> zarn_input_parse_percent(std::string_view value) {
  std::string text(value);
  if (!text.empty() && text.back() == '%') {
    text.pop_back();
    text = std::string(zarn_input_trim(text));
  }
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  double p = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, p, std::chars_format::general);
  // Requiring ptr to reach the end refuses trailing text such as "12abc". The range test is
  // written in the negative so that NaN, which from_chars can read and which fails both
  // comparisons, is refused too.
  if (text.empty() || ec != std::errc() || ptr != end || !(p >= 0.0 && p <= 100.0)) return std::nullopt;
  return p;
}

ControlsParse zarn_input_parse_controls_ini(const char* bytes, size_t length) {
  Parser parser;
  std::string_view text(bytes ? bytes : "", bytes ? length : 0);
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) {
    zarn_input_add_problem(parser.result, 0,
                           "file saved as UTF-16: save it again as UTF-8; default values for the whole file");
    return std::move(parser.result);
  }
  // Left in place, the mark would stand before the first "[" and keep that line from being seen as
  // a header.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Start may equal the size: an empty text counts as one empty line, and so does what follows a
  // final newline. Line numbers thus run up to the number of newlines plus one.
  for (size_t start = 0; start <= text.size();) {
    const size_t end = text.find('\n', start);
    ++parser.n;
    parser.line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::move(parser.result);
}
