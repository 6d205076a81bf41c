/*
 * Feeds keyboard and gamepad state through the bindings into the status of each controller port.
 * The set-up, run by the first port read if not before, loads the configuration that the keyboard
 * table and the merged gamepad bindings are derived from. Each read then takes one keyboard
 * snapshot, removes the held-back keys, adds the scripted ones and computes the ports in turn. The
 * read counter is the clock of the key scripts, and a small cache per port remembers which gamepad
 * was there and what was last read.
 */
#include "host/input_module.h"

#include <algorithm>
#include <cstring>

#include "platform/input/controls_text.h"
#include "platform/input/input_names.h"
#include "portable/printable_text.h"
#include "runtime/log/log.h"

using zarn::pad::kPortCount;
using zarn::pad::PadStatus;

namespace {

// The default key of a command as the summary names it: its scancode's name, Enter for RETURN.
std::string default_key(const ControlBindings& keyboard, int command) {
  // Takes the first input of the command, so each command named in the summary needs at least one
  // default key: front() on an empty list is undefined.
  const std::string name = zarn_input_input_text(keyboard.inputs[size_t(command)].front());
  return name == "RETURN" ? "Enter" : name;
}

// Four directions' keys as "UP/LEFT/DOWN/RIGHT" ("arrows" for the arrow keys).
std::string direction_keys(const ControlBindings& keyboard, int up, int down, int left, int right) {
  // The text runs up, left, down, right, unlike the parameters, which run up, down, left, right.
  // The C-stick's default keys thus read I/J/K/L.
  const std::string text = default_key(keyboard, up) + "/" + default_key(keyboard, left) + "/" +
                           default_key(keyboard, down) + "/" + default_key(keyboard, right);
  return text == "UP/LEFT/DOWN/RIGHT" ? "arrows" : text;
}

std::string summary_text() {
  const ControlBindings k = zarn_input_default_keyboard();
  std::string buttons;
  for (int c : {kCmdA, kCmdB, kCmdX, kCmdY, kCmdZ, kCmdStart, kCmdL, kCmdR})
    buttons += std::string(zarn_input_command_name(c)) + " = " + default_key(k, c) + ", ";
  return "input: keyboard and SDL gamepads, mappings read from controls.ini (user folder; default, QWERTY positions: "
         "stick = " + direction_keys(k, kCmdStickUp, kCmdStickDown, kCmdStickLeft, kCmdStickRight) +
         ", C-stick = " + direction_keys(k, kCmdCstickUp, kCmdCstickDown, kCmdCstickLeft, kCmdCstickRight) + ", " +
         buttons + "analog triggers = " + default_key(k, kCmdTriggerL) + " and " + default_key(k, kCmdTriggerR) +
         ", D-pad = " + direction_keys(k, kCmdDpadUp, kCmdDpadDown, kCmdDpadLeft, kCmdDpadRight) +
         "); path and effective table right after the window opens";
}

}  // namespace

const char* zarn_input_summary() {
  // Built at the first call and kept, so the returned pointer stays valid after the call.
  static const std::string text = summary_text();  // from the default key table
  return text.c_str();
}

namespace {

const char* status_text(int32_t status) {
  switch (status) {
    case kControlsRead: return "read";
    case kControlsCreated: return "absent: created with the default values";
    default: return "not read: default values";
  }
}

// A line for each of the first kMaxReportedProblems entries (with its line number where it has
// one), then one that counts the `rest` left unsaid.
void log_entries(const char* file, const std::vector<ControlsProblem>& entries, const char* rest) {
  for (size_t i = 0; i < entries.size(); ++i) {
    // Reached only when there are more entries than the limit: 45 entries give 40 lines and "and 5
    // more", while exactly 40 give no closing line.
    if (i == kMaxReportedProblems) {
      zarn_log(LogKind::platform, "%s: ... and %zu more %s", file, entries.size() - kMaxReportedProblems, rest);
      break;
    }
    if (entries[i].line >= 1) {
      zarn_log(LogKind::platform, "%s, line %d: %s", file, entries[i].line, entries[i].text.c_str());
    } else {
      zarn_log(LogKind::platform, "%s: %s", file, entries[i].text.c_str());
    }
  }
}

}  // namespace

void InputModule::report_load(const ControlsLoadResult& load) {
  const char* file = load.file_name.c_str();
  log_entries(file, load.problems, "problems");
  if (!load.problems.empty()) {
    zarn_log(LogKind::platform, "%s: %zu problem(s); the faulty entries keep their default value", file,
             load.problems.size());
  }
  // Lines taken as written, said apart from the problems: they keep no default.
  log_entries(file, load.notes, "commands left without input");
}

std::string InputModule::keyboard_table() {
  std::string table;
  for (int c = 0; c < kCommandCount; ++c) {
    if (c) table += "; ";
    table += zarn_input_command_name(c);
    table += " = ";
    const InputList& list = keyboard_.inputs[c];
    if (list.empty()) table += "NONE";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) table += ", ";
      table += zarn_input_input_text(list[i]);
      // Only keys have a place on the layout; other inputs in [keyboard] cannot occur.
      std::string local = list[i].kind == kInputKey ? devices_.key_name(list[i].code) : std::string();
      // A key for which the devices give no name shows as "?", as in "START = RETURN [?]".
      table += " [" + (local.empty() ? std::string("?") : local) + "]";
    }
  }
  return table;
}

void InputModule::init() {
  if (initialised_) return;
  // Every port read calls this method, so the flag is what keeps the file from being loaded and
  // the ports from being reset again.
  initialised_ = true;

  ControlsLoadResult load;
  if (!setup_.user_folder.empty()) {
    load = zarn_input_controls_ini_path(setup_.user_folder);
    zarn_log(LogKind::platform, "input: %s%s: %s%s%s", zarn::printable_text(setup_.user_folder).c_str(),
             load.file_name.c_str(), status_text(load.status), load.detail.empty() ? "" : "; ", load.detail.c_str());
  } else {
    load.detail = "no user folder";
    load.file_name = "controls.ini";
    zarn_log(LogKind::platform, "input: no user folder: default mappings");
  }
  report_load(load);

  // The keyboard bindings are derived from config_, so the move comes first; load.config must not
  // be read after it.
  config_ = std::move(load.config);
  keyboard_ = zarn_input_keyboard_bindings(config_);
  // Ports count from 0 here and from 1 in the file and the log, so the file's port = 0 arrives as
  // a negative number and means no keyboard.
  if (config_.keyboard_port < 0) {
    zarn_log(LogKind::platform, "input: keyboard disabled (port = 0)");
  } else {
    zarn_log(LogKind::platform, "input: keyboard on port %d (QWERTY positions; in brackets, the key on this keyboard): %s",
             config_.keyboard_port + 1, keyboard_table().c_str());
  }
  zarn_log(LogKind::platform, "input: SDL gamepads assigned by Corvane; mappings of a standard gamepad: %s",
           zarn_input_describe_bindings(zarn_input_merge_bindings(config_, {kSdlTypeStandard, 0, 0}), true).c_str());

  // Clears the remembered gamepad ids, so that the next read merges bindings from the new
  // configuration for each gamepad it finds.
  ports_ = {};
  key_scripts_ = zarn_input_parse_key_scripts(setup_.key_scripts);
}

void InputModule::read_port(int p, const KeyboardState& keyboard, PadStatus* out, uint8_t* connected) {
  PortCache& cache = ports_[size_t(p)];
  const uint32_t id = devices_.gamepad_id(p);
  GamepadState pad;
  if (id != 0) {
    // Merging and describing the bindings is done only when the id changes, which keeps the steady
    // state cheap. A gamepad that leaves as id 7 and returns as id 8 is merged and logged again.
    if (id != cache.gamepad_id) {
      cache.gamepad_id = id;
      const GamepadInfo info = devices_.gamepad_info(p);
      cache.merged = zarn_input_merge_bindings(config_, info.identity);
      const int type = zarn_input_gamepad_type_index(info.identity);
      // The device names itself: escaped, so that a name cannot forge a log line.
      const std::string name = info.name.empty() ? "?" : zarn::printable_text(info.name);
      zarn_log(LogKind::platform, "input: port %d: gamepad \"%s\" (SDL type %d, %04X:%04X, section [gamepad.%s]): %s",
               p + 1, name.c_str(), info.identity.sdl_type, info.identity.vendor,
               info.identity.product, zarn_input_gamepad_type_name(type),
               zarn_input_describe_bindings(cache.merged, true).c_str());
    }
    devices_.gamepad_state(p, &pad);
  } else if (cache.gamepad_id != 0) {
    // Forgetting the id makes the removal a single log line and lets a later gamepad count as new,
    // even under the same id.
    cache.gamepad_id = 0;
    zarn_log(LogKind::platform, "input: port %d: gamepad removed", p + 1);
  }
  // A disabled keyboard has a negative port and so matches none. A source that is absent is passed
  // as null; where both are present, keyboard and gamepad act on the same port. The keyboard's
  // port counts as connected even with no key down.
  const bool keyboard_here = p == config_.keyboard_port;
  *out = zarn_input_compute_pad_status(keyboard_here ? &keyboard_ : nullptr, keyboard_here ? &keyboard : nullptr,
                                       id ? &cache.merged : nullptr, id ? &pad : nullptr);
  *connected = keyboard_here || id != 0;

  // One line per change: a key pressed at read 2 and released at read 7 gives lines at reads 1, 2
  // and 7. has_last forces the first one.
  if (zarn_trace_on(LogKind::pad) && !(cache.has_last && cache.last == *out && cache.last_connected == *connected)) {
    zarn_log(LogKind::pad, "input: port %d (read %llu): %s buttons %04X stick %d,%d C-stick %d,%d triggers %u,%u",
             p + 1, (unsigned long long)reads_, *connected ? "connected" : "empty", out->buttons, out->stick_x,
             out->stick_y, out->cstick_x, out->cstick_y, out->trigger_l, out->trigger_r);
  }
  // Stored whether or not tracing is on, so a trace turned on later compares with the read just
  // before it.
  cache.last = *out;
  cache.last_connected = *connected;
  cache.has_last = true;
}

void InputModule::read_ports(PadStatus out[kPortCount], uint8_t connected[kPortCount]) {
  init();
  // Counted before the scripts are applied, so the first read is number 1 and a script "5:RETURN"
  // starts at the fifth read.
  ++reads_;
  // Taken once for all ports, so they see the same keys and the scripts are applied once per read.
  const KeyboardState keyboard = adjusted_keyboard(devices_.keyboard());
  for (int p = 0; p < kPortCount; ++p) read_port(p, keyboard, &out[p], &connected[p]);
}

void InputModule::hold_back_keys_down() {
  // A new call replaces the earlier list instead of adding to it. Without a keyboard state the
  // loop does not run and nothing is held back.
  held_back_.clear();
  const KeyboardState keyboard = devices_.keyboard();
  std::string names;
  for (int s = 0; keyboard.keys && s < keyboard.count; ++s) {
    if (!keyboard.keys[s]) continue;
    held_back_.push_back(s);
    const std::string_view name = zarn_input_key_name(s);
    names += (names.empty() ? "" : "+") + (name.empty() ? "#" + std::to_string(s) : std::string(name));
  }
  if (!held_back_.empty())
    zarn_log(LogKind::platform, "input: keys held when the game's input began, ignored until released: %s",
             names.c_str());
}

KeyboardState InputModule::adjusted_keyboard(KeyboardState live) {
  const int live_count = live.keys ? std::max(live.count, 0) : 0;
  // A held-back key is dropped from the list once a read sees it up, and its next press counts.
  // The range test comes first because live.keys may be null, in which case live_count is 0.
  std::erase_if(held_back_, [&](int s) { return s >= live_count || !live.keys[s]; });
  if (key_scripts_.empty() && held_back_.empty()) return live;
  // A copy of SDL's state: the scripted keys reach the port only through the keyboard
  // bindings, as a held key would.
  const size_t size = std::max(size_t(live_count), kMinKeyboardOverlay);
  // The minimum size leaves room for scripted keys when there is no live keyboard. The buffer is
  // reassigned only when its size changes, so ordinary reads allocate nothing.
  if (overlay_.size() != size) overlay_.assign(size, 0);
  if (live_count) std::memcpy(overlay_.data(), live.keys, size_t(live_count));
  // The buffer is reused, so the part beyond the live keys must be cleared, or a scripted key
  // would stay down after its last read. With no live keyboard that part is the whole buffer.
  std::fill(overlay_.begin() + live_count, overlay_.end(), 0);
  // Released before the scripts run, so a script can still press a key that is being held back.
  // The indices are in range because the erase above kept only those below live_count.
  for (int s : held_back_) overlay_[size_t(s)] = 0;
  zarn_input_apply_key_scripts(key_scripts_, reads_, overlay_.data(), overlay_.size());
  // The result points into overlay_, which the next call overwrites, so it serves the current read
  // only.
  return {overlay_.data(), int(overlay_.size())};
}
