/*
 * Turns the raw bytes of the two bindings files into records. Both readers move one cursor through
 * magic, version and header, then read the entries into a working copy that reaches the result
 * only when the whole read succeeds. Identifiers are checked after that: the keyboard reader puts
 * defaults in place of a corrupt section itself, while the mapping reader only raises a flag and
 * leaves the reset to its caller.
 */
#include "platform/input/pad_files.h"

#include <fmt/format.h>

#include "platform/input/device_name.h"
#include "platform/input/file_fields.h"

namespace corvane::pad {
namespace {

using input::FileFields;

constexpr uint32_t kKeyboardMagic = 0x444E424B;  // "KBND"
constexpr uint32_t kKeyboardVersion = 3;
constexpr uint32_t kMappingMagic = 0x4C525443;  // "CTRL"
constexpr uint32_t kFirstMappingVersion = 3, kLastMappingVersion = 4;
// Fills a button or key entry from 4 + 2 to 8 bytes and an axis entry from 4 + 4 + 4 + 2 to 16.
// The block sizes in the header count on this.
constexpr size_t kEntryPadding = 2;

// A failed read may leave the entry half filled, so callers must read into a copy they can drop.
bool read_button(FileFields& f, ButtonMapping* out) {
  return f.i32(&out->native) && f.u16(&out->pad_button) && f.skip(kEntryPadding);
}

bool read_keyboard_port(FileFields& f, KeyboardPortBindings* port) {
  uint8_t enabled = 0;
  if (!f.u8(&enabled)) return false;
  for (ButtonMapping& b : port->buttons)
    if (!read_button(f, &b)) return false;
  for (KeyAxisMapping& a : port->axes)
    if (!f.i32(&a.key) || !f.u16(&a.pad_axis) || !f.skip(kEntryPadding)) return false;
  port->enabled = enabled != 0;
  return true;
}

// An entry's position decides its button. Two swapped identifiers therefore count as corrupt even
// though none is absent.
bool buttons_in_file_order(const ButtonMappings& buttons) {
  for (int i = 0; i < kMappedButtons; ++i)
    if (buttons[size_t(i)].pad_button != kFileButtonOrder[size_t(i)]) return false;
  return true;
}

// A template because keyboard and gamepad axes are different types that share only the pad_axis
// field used here.
template <typename Axes>
bool axes_in_order(const Axes& axes) {
  for (int i = 0; i < kMappedAxes; ++i)
    if (axes[size_t(i)].pad_axis != i) return false;
  return true;
}

// Only kNoNative counts as unbound; the other negative codes stand for mouse buttons and keep a
// port in use.
bool all_keys_unbound(const KeyboardPortBindings& port) {
  for (const ButtonMapping& b : port.buttons)
    if (b.native != kNoNative) return false;
  for (const KeyAxisMapping& a : port.axes)
    if (a.key != kNoNative) return false;
  return true;
}

// Reads exactly kMappingBlockBytes: 10 for flags and zones, 96 for buttons and 160 for axes, 266
// in all. Rumble strengths are not part of the block.
bool read_mapping_block(FileFields& f, GamepadMapping* m) {
  uint8_t emulate = 0, use = 0;
  DeadZones& z = m->dead_zones;
  if (!f.u8(&emulate) || !f.u8(&use) || !f.u16(&z.stick_zone) || !f.u16(&z.cstick_zone) ||
      !f.u16(&z.trigger_l_threshold) || !f.u16(&z.trigger_r_threshold))
    return false;
  z.emulate_trigger_buttons = emulate != 0;
  z.use_dead_zones = use != 0;
  for (ButtonMapping& b : m->buttons)
    if (!read_button(f, &b)) return false;
  for (AxisMapping& a : m->axes)
    if (!f.i32(&a.native_axis) || !f.i32(&a.direction) || !f.i32(&a.native_button) || !f.u16(&a.pad_axis) ||
        !f.skip(kEntryPadding))
      return false;
  return true;
}

}  // namespace

KeyboardBindings default_keyboard_bindings() {
  KeyboardBindings all;
  for (KeyboardPortBindings& port : all) port = default_keyboard_port();
  return all;
}

KeyboardFile read_keyboard_bindings(std::span<const uint8_t> bytes) {
  KeyboardFile out;
  FileFields f(bytes);
  // Starting at 0 matters for the message: a file that ends inside the version field is reported
  // as "got 0".
  uint32_t magic = 0, version = 0;
  if (!f.u32(&magic) || magic != kKeyboardMagic) {
    out.warnings.push_back("keyboard_bindings.dat: invalid magic");
    return out;
  }
  if (!f.u32(&version) || version != kKeyboardVersion) {
    out.warnings.push_back(
        fmt::format("keyboard_bindings.dat: version mismatch (expected {}, got {})", kKeyboardVersion, version));
    return out;
  }
  f.align(kFileHeaderBytes);
  KeyboardBindings copy = default_keyboard_bindings();
  for (int p = 0; p < kPortCount; ++p) {
    KeyboardPortBindings& port = copy[size_t(p)];
    if (!read_keyboard_port(f, &port)) {
      out.warnings.push_back(fmt::format("keyboard_bindings.dat: truncated bindings for port {}", p));
      // The bindings stay empty here, so ports already read are dropped along with the cut one.
      return out;
    }
    const KeyboardPortBindings defaults = default_keyboard_port();
    if (!buttons_in_file_order(port.buttons)) {
      out.warnings.push_back(
          fmt::format("keyboard_bindings.dat port={}: corrupt button identifiers, resetting to defaults", p));
      port.buttons = defaults.buttons;
    }
    if (!axes_in_order(port.axes)) {
      out.warnings.push_back(
          fmt::format("keyboard_bindings.dat port={}: corrupt axis identifiers, resetting to defaults", p));
      port.axes = defaults.axes;
    }
    // Comes after the resets, so it judges the keys that will really be used.
    if (port.enabled && all_keys_unbound(port)) port.enabled = false;
  }
  out.bindings = copy;
  return out;
}

MappingFile read_mapping_file(std::span<const uint8_t> bytes, int port, const GamepadMapping& current,
                              const std::string& path) {
  MappingFile out;
  // Set before any check, so each early return hands back the given mapping unchanged.
  out.mapping = current;
  FileFields f(bytes);
  uint32_t magic = 0, version = 0;
  if (!f.u32(&magic) || magic != kMappingMagic) {
    out.warnings.push_back("Invalid controller mapping magic!");
    return out;
  }
  if (!f.u32(&version) || version < kFirstMappingVersion || version > kLastMappingVersion) {
    out.warnings.push_back(fmt::format("Invalid controller mapping version! (Expected {0}..{1}, found {2})",
                                       kFirstMappingVersion, kLastMappingVersion, version));
    return out;
  }
  uint8_t multi_port = 0;
  if (!f.u8(&multi_port)) {
    out.warnings.push_back(fmt::format("Unable to read controller bindings header! Path: \"{}\"", path));
    return out;
  }
  f.align(kFileHeaderBytes);
  if (multi_port) {
    // Checked before the seek, which needs a valid block index. A file with a single block ignores
    // the port and serves any player.
    if (port < 0 || port >= kPortCount) return out;  // a player beyond the file's ports
    // Blocks lie back to back after the header: port 2 starts at 32 + 2 * 266 = 564.
    f.seek(kFileHeaderBytes + kMappingBlockBytes * size_t(port));
  }
  // Starts from the current record, so values the file does not carry, such as rumble in a
  // multi-port file or the flag in version 3, keep their present setting.
  GamepadMapping scratch = current;
  bool ok = read_mapping_block(f, &scratch);
  if (ok && !multi_port) {
    ok = f.u16(&scratch.rumble_low) && f.u16(&scratch.rumble_high);
    uint8_t flag = 0;
    if (ok && version == kLastMappingVersion) {
      ok = f.u8(&flag);
      // Can only switch the flag on; a zero byte leaves it as the current record has it.
      if (flag) scratch.flag = true;
    }
  }
  if (!ok) {
    out.warnings.push_back(fmt::format("Unable to read controller bindings! Path: \"{}\"", path));
    return out;
  }
  out.read = true;
  out.mapping = scratch;
  // The mapping still holds the corrupt entries at this point. The caller has to act on reset_axes
  // before it uses them.
  if (!axes_in_order(scratch.axes)) {
    out.warnings.push_back(
        fmt::format("__PADLoadMapping port={}: corrupt axis data in file, resetting axes to defaults", port));
    out.reset_axes = true;
  }
  for (const ButtonMapping& b : scratch.buttons) {
    // Weaker than the keyboard check: only a zero identifier is corrupt, and the order is not
    // looked at. The loop stops at the first one, so there is a single warning.
    if (b.pad_button != 0) continue;
    out.warnings.push_back(
        fmt::format("__PADLoadMapping port={}: corrupt button data in file, resetting buttons to defaults", port));
    out.reset_buttons = true;
    break;
  }
  return out;
}

std::optional<std::string> mapping_file_name(const std::string& gamepad_name, uint16_t vendor, uint16_t product) {
  const std::optional<std::string> part = input::file_name_part(gamepad_name);
  if (!part) return std::nullopt;
  // The ids are padded to four uppercase hex digits, so 0xabc becomes 0ABC.
  return fmt::format("{}_{:04X}_{:04X}.controller", *part, vendor, product);
}

}  // namespace corvane::pad
