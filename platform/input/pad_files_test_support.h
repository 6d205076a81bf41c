// Test support: the bytes of the platform layer's binary input files (keyboard_bindings.dat, a
// gamepad's ".controller" mapping file, controller_ports.dat) written field by field from the
// records the readers fill, so a test can round-trip them and cut or damage them at chosen
// places. The program itself never writes these files. For tests only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/input/pad_files.h"
#include "platform/input/port_preferences.h"
#include "portable/byte_order.h"

namespace corvane::testing {

class FileBytes {
 public:
  FileBytes& u8(uint8_t v) { return put(v); }
  FileBytes& u16(uint16_t v) { return put(v); }
  FileBytes& u32(uint32_t v) { return put(v); }
  FileBytes& i32(int32_t v) { return put(v); }
  FileBytes& text(const std::string& s) {
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  FileBytes& zeros_to(size_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  template <typename T>
  FileBytes& put(T v) {
    uint8_t b[sizeof(T)];
    zarn::portable::store_le(b, v);
    bytes.insert(bytes.end(), b, b + sizeof(T));
    return *this;
  }
};

inline constexpr uint32_t kKeyboardMagic = 0x444E424B, kMappingMagic = 0x4C525443, kPortsMagic = 0x54525043;
inline constexpr uint16_t kEntryFiller = 0xABCD;  // the 2 bytes after each entry, never read

inline std::vector<uint8_t> keyboard_file(const pad::KeyboardBindings& ports, uint32_t version = 3) {
  FileBytes f;
  f.u32(kKeyboardMagic).u32(version).zeros_to(pad::kFileHeaderBytes);
  for (const pad::KeyboardPortBindings& p : ports) {
    f.u8(p.enabled ? 1 : 0);
    for (const pad::ButtonMapping& b : p.buttons) f.i32(b.native).u16(b.pad_button).u16(kEntryFiller);
    for (const pad::KeyAxisMapping& a : p.axes) f.i32(a.key).u16(a.pad_axis).u16(kEntryFiller);
  }
  return f.bytes;
}

inline void mapping_block(FileBytes& f, const pad::GamepadMapping& m) {
  const pad::DeadZones& z = m.dead_zones;
  f.u8(z.emulate_trigger_buttons).u8(z.use_dead_zones).u16(z.stick_zone).u16(z.cstick_zone);
  f.u16(z.trigger_l_threshold).u16(z.trigger_r_threshold);
  for (const pad::ButtonMapping& b : m.buttons) f.i32(b.native).u16(b.pad_button).u16(kEntryFiller);
  for (const pad::AxisMapping& a : m.axes)
    f.i32(a.native_axis).i32(a.direction).i32(a.native_button).u16(a.pad_axis).u16(kEntryFiller);
}

// A single-port file: the block, the rumble pair, and in version 4 the flag.
inline std::vector<uint8_t> mapping_file(const pad::GamepadMapping& m, uint32_t version = 3) {
  FileBytes f;
  f.u32(kMappingMagic).u32(version).u8(0).zeros_to(pad::kFileHeaderBytes);
  mapping_block(f, m);
  f.u16(m.rumble_low).u16(m.rumble_high);
  if (version >= 4) f.u8(m.flag ? 1 : 0);
  return f.bytes;
}

inline std::vector<uint8_t> multi_port_mapping_file(const std::array<pad::GamepadMapping, pad::kPortCount>& ports,
                                                    uint32_t version = 3) {
  FileBytes f;
  f.u32(kMappingMagic).u32(version).u8(1).zeros_to(pad::kFileHeaderBytes);
  for (const pad::GamepadMapping& m : ports) mapping_block(f, m);
  return f.bytes;
}

inline std::vector<uint8_t> ports_file(const gamepad::PortPreferences& prefs, uint32_t version = 3) {
  FileBytes f;
  f.u32(kPortsMagic).u32(version);
  for (const gamepad::PortPreference& p : prefs.ports) f.u8(p.kind).text(p.guid).text(p.serial);
  if (version >= 3) f.u16(prefs.rumble_low).u16(prefs.rumble_high);
  return f.bytes;
}

// A mapping that differs from the defaults in every field.
inline pad::GamepadMapping sample_mapping() {
  pad::GamepadMapping m;
  m.dead_zones = {false, false, 1000, 2000, 3000, 4000};
  for (int i = 0; i < pad::kMappedButtons; ++i)
    m.buttons[size_t(i)] = {pad::kMappedButtons - 1 - i, pad::kFileButtonOrder[size_t(i)]};
  for (int a = 0; a < pad::kMappedAxes; ++a) m.axes[size_t(a)] = {5 - a % 6, a % 2 ? -1 : 1, a, uint16_t(a)};
  m.rumble_low = 0x1234;
  m.rumble_high = 0x5678;
  return m;
}

}  // namespace corvane::testing
