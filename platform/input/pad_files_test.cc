// The pad bindings files: written field by field by the test, read back whole; cut short,
// damaged or overlong at the places that matter; and the mapping file's name built from a
// device's own name.
#include "platform/input/pad_files.h"

#include <gtest/gtest.h>

#include "platform/input/pad_files_test_support.h"

namespace corvane::pad {
namespace {

using testing::keyboard_file;
using testing::mapping_file;
using testing::multi_port_mapping_file;
using testing::sample_mapping;

// Ports 1 and 3 are in use, while 0 and 2 stay at their defaults, so a round trip covers both
// kinds.
KeyboardBindings sample_keyboard() {
  KeyboardBindings k = default_keyboard_bindings();
  k[1].enabled = true;
  // Gives each button its own code, 4 to 15, so an entry read from the wrong place would show.
  for (int i = 0; i < kMappedButtons; ++i) k[1].buttons[size_t(i)].native = 4 + i;
  k[1].buttons[0].native = -2;  // A on the left mouse button
  k[1].axes[kStickRight].key = 79;
  // The last index of SDL's 512 scancodes.
  k[1].axes[kTriggerR].key = 511;
  k[3].enabled = true;
  // One bound key is enough to keep the port enabled. Without it the reader would switch the port
  // off and the round trip would not compare equal.
  k[3].buttons[4].native = 40;  // START only
  return k;
}

TEST(KeyboardBindingsFile, RoundTripsEveryPort) {
  const KeyboardBindings k = sample_keyboard();
  const KeyboardFile file = read_keyboard_bindings(keyboard_file(k));
  ASSERT_TRUE(file.bindings);
  EXPECT_EQ(*file.bindings, k);
  EXPECT_TRUE(file.warnings.empty());

  // Bytes after the last port are never read.
  std::vector<uint8_t> longer = keyboard_file(k);
  longer.resize(longer.size() + 100000, 0xFF);
  EXPECT_EQ(read_keyboard_bindings(longer).bindings, k);
}

TEST(KeyboardBindingsFile, ABadOrShortFileChangesNothing) {
  const std::vector<uint8_t> good = keyboard_file(sample_keyboard());
  // The first n bytes of the valid file, so a case differs from it by its length alone.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n)); };
  std::vector<uint8_t> magic = good;
  magic[0] = 'X';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string warning;
  };
  // The cuts end in different stages of the read. Six bytes hold the magic and half the version;
  // 32 hold the header and no port; 32 + 2 * 177 + 50 = 436 end inside port 2. The last case lacks
  // one byte of padding, which carries no data but must still be present.
  const Case cases[] = {
      {"empty", {}, "keyboard_bindings.dat: invalid magic"},
      {"magic", magic, "keyboard_bindings.dat: invalid magic"},
      {"version", keyboard_file(sample_keyboard(), 2), "keyboard_bindings.dat: version mismatch (expected 3, got 2)"},
      {"no version", cut(6), "keyboard_bindings.dat: version mismatch (expected 3, got 0)"},
      {"header only", cut(32), "keyboard_bindings.dat: truncated bindings for port 0"},
      {"port 2 cut", cut(kFileHeaderBytes + 2 * kKeyboardPortBytes + 50),
       "keyboard_bindings.dat: truncated bindings for port 2"},
      {"last filler cut", cut(good.size() - 1), "keyboard_bindings.dat: truncated bindings for port 3"},
  };
  for (const Case& c : cases) {
    const KeyboardFile file = read_keyboard_bindings(c.bytes);
    EXPECT_FALSE(file.bindings) << c.what << ": not even the earlier ports are used";
    // Comparing the whole list also proves that reading stops at the first problem and adds no
    // second message.
    EXPECT_EQ(file.warnings, std::vector<std::string>{c.warning}) << c.what;
  }
}

TEST(KeyboardBindingsFile, CorruptSectionsReturnToDefaultsAndEmptyPortsAreOff) {
  KeyboardBindings k = sample_keyboard();
  // All identifiers are still there, just in the wrong places, which is enough to reset the
  // section.
  std::swap(k[1].buttons[0].pad_button, k[1].buttons[1].pad_button);  // A and B swapped
  k[2].enabled = true;                                                  // enabled, every key -1
  // Entry 9 claims to be axis 3, so only the axes of port 3 are corrupt.
  k[3].axes[9].pad_axis = 3;
  const KeyboardFile file = read_keyboard_bindings(keyboard_file(k));
  ASSERT_TRUE(file.bindings);
  const KeyboardBindings& got = *file.bindings;
  const KeyboardPortBindings defaults = default_keyboard_port();
  EXPECT_EQ(got[1].buttons, defaults.buttons);
  EXPECT_EQ(got[1].axes, k[1].axes) << "the port's axes still come from the file";
  // The buttons of port 1 are back at unbound defaults, but its two axis keys survive and keep it
  // enabled.
  EXPECT_TRUE(got[1].enabled);
  // Switched off without a message: the list of warnings below has no entry for port 2.
  EXPECT_FALSE(got[2].enabled);
  EXPECT_EQ(got[3].axes, defaults.axes);
  EXPECT_EQ(got[3].buttons, k[3].buttons);
  EXPECT_EQ(file.warnings,
            (std::vector<std::string>{
                "keyboard_bindings.dat port=1: corrupt button identifiers, resetting to defaults",
                "keyboard_bindings.dat port=3: corrupt axis identifiers, resetting to defaults"}));
}

// A single-block file carries rumble strengths, and in version 4 a flag byte after them. A
// multi-port file is read for its block alone.
TEST(MappingFile, SingleAndMultiPortFilesRoundTrip) {
  const GamepadMapping current;  // defaults in the record
  GamepadMapping m = sample_mapping();
  MappingFile v3 = read_mapping_file(mapping_file(m, 3), 0, current, "p");
  ASSERT_TRUE(v3.read);
  EXPECT_EQ(v3.mapping, m);
  EXPECT_TRUE(v3.warnings.empty());
  // Version 3 has no place for the flag, so it is set only for the version 4 round trip.
  m.flag = true;
  EXPECT_EQ(read_mapping_file(mapping_file(m, 4), 0, current, "p").mapping, m);

  // Multi-port: the block of the player's port; the rumble strengths stay the record's.
  std::array<GamepadMapping, kPortCount> ports{};
  for (int p = 0; p < kPortCount; ++p) {
    ports[size_t(p)] = sample_mapping();
    // Marks each block with its port number, so the 102 expected below proves that the block of
    // port 2 was read.
    ports[size_t(p)].dead_zones.stick_zone = uint16_t(100 + p);
  }
  const MappingFile multi = read_mapping_file(multi_port_mapping_file(ports), 2, current, "p");
  ASSERT_TRUE(multi.read);
  EXPECT_EQ(multi.mapping.dead_zones.stick_zone, 102);
  EXPECT_EQ(multi.mapping.buttons, ports[2].buttons);
  EXPECT_EQ(multi.mapping.rumble_low, kDefaultRumble);
  EXPECT_EQ(multi.mapping.rumble_high, kDefaultRumble);
  // There is no block for index 5, and the reader must not reach past the end for one.
  const MappingFile player5 = read_mapping_file(multi_port_mapping_file(ports), 5, current, "p");
  EXPECT_FALSE(player5.read);
  EXPECT_TRUE(player5.warnings.empty()) << "a player beyond the file's ports reads nothing, silently";
}

TEST(MappingFile, ABadOrShortFileLeavesTheRecord) {
  GamepadMapping current;
  // Makes the current record differ from a default one, so a reader that returned a fresh record
  // would fail the comparison.
  current.rumble_low = 7;
  const GamepadMapping m = sample_mapping();
  const std::vector<uint8_t> v3 = mapping_file(m, 3), v4 = mapping_file(m, 4);
  auto cut = [](const std::vector<uint8_t>& b, size_t n) {
    return std::vector<uint8_t>(b.begin(), b.begin() + std::ptrdiff_t(n));
  };
  std::vector<uint8_t> magic = v3;
  // Damages the last byte of the magic, so all four have to be compared.
  magic[3] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string warning;
  };
  // Eight bytes hold magic and version but not the multi-port byte after them. A version 3 file is
  // 32 + 266 + 4 = 302 bytes long, so 200 ends among the axes and 301 in the second rumble
  // strength. Version 4 adds one flag byte, and losing it rejects the whole file.
  const Case cases[] = {
      {"empty", {}, "Invalid controller mapping magic!"},
      {"magic", magic, "Invalid controller mapping magic!"},
      {"version 5", mapping_file(m, 5), "Invalid controller mapping version! (Expected 3..4, found 5)"},
      {"version 2", mapping_file(m, 2), "Invalid controller mapping version! (Expected 3..4, found 2)"},
      {"no flag byte", cut(v3, 8), "Unable to read controller bindings header! Path: \"dir/x.controller\""},
      {"block cut", cut(v3, 200), "Unable to read controller bindings! Path: \"dir/x.controller\""},
      {"rumble cut", cut(v3, v3.size() - 1), "Unable to read controller bindings! Path: \"dir/x.controller\""},
      {"v4 without its flag", cut(v4, v4.size() - 1), "Unable to read controller bindings! Path: \"dir/x.controller\""},
  };
  for (const Case& c : cases) {
    // Port 1 is passed on purpose without effect: these files hold one block, which is read for
    // any port.
    const MappingFile file = read_mapping_file(c.bytes, 1, current, "dir/x.controller");
    EXPECT_FALSE(file.read) << c.what;
    // Guards against a partly read block leaking into the result, since the reader fills a copy
    // first.
    EXPECT_EQ(file.mapping, current) << c.what;
    EXPECT_EQ(file.warnings, std::vector<std::string>{c.warning}) << c.what;
  }
}

TEST(MappingFile, CorruptSectionsAreResetAfterAWholeRead) {
  GamepadMapping m = sample_mapping();
  // Position 4 must hold axis 4, so any other identifier marks the axes as corrupt.
  m.axes[4].pad_axis = 9;
  // Zero is the one button identifier that this reader rejects.
  m.buttons[7].pad_button = 0;
  const MappingFile file = read_mapping_file(mapping_file(m), 2, GamepadMapping{}, "p");
  // Corrupt sections do not make the read fail; the two flags tell the caller which parts to
  // replace.
  ASSERT_TRUE(file.read);
  EXPECT_TRUE(file.reset_axes);
  EXPECT_TRUE(file.reset_buttons);
  EXPECT_EQ(file.mapping.dead_zones, m.dead_zones) << "the rest of the file stays";
  EXPECT_EQ(file.mapping.rumble_high, m.rumble_high);
  // The axes are checked before the buttons, and the order of the messages follows from that.
  EXPECT_EQ(file.warnings,
            (std::vector<std::string>{
                "__PADLoadMapping port=2: corrupt axis data in file, resetting axes to defaults",
                "__PADLoadMapping port=2: corrupt button data in file, resetting buttons to defaults"}));
}

TEST(MappingFile, NameComesFromTheDeviceButNeverChoosesTheFolder) {
  struct Case {
    std::string name;
    const char* file;  // null: refused
  };
  // Separators, colons and control characters become underscores, but two dots in a row refuse the
  // name wherever they stand, as in "pad..x". Letters beyond ASCII pass through, and an empty name
  // is accepted and leaves a leading underscore.
  const Case cases[] = {
      {"Xbox 360 Controller", "Xbox 360 Controller_045E_028E.controller"},
      {"../../evil", nullptr},
      {"a/b\\c:d", "a_b_c_d_045E_028E.controller"},
      {"tab\there\nnew", "tab_here_new_045E_028E.controller"},
      {"..", nullptr},
      {"pad..x", nullptr},
      {"Manette é", "Manette é_045E_028E.controller"},
      {"", "_045E_028E.controller"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = mapping_file_name(c.name, 0x045E, 0x028E);
    if (!c.file) {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.file)) << c.name;
    }
  }
  // Short ids are filled with zeros on the left, so the name has the same shape for each device.
  EXPECT_EQ(mapping_file_name("p", 0xabc, 0x1), std::optional<std::string>("p_0ABC_0001.controller"));
}

}  // namespace
}  // namespace corvane::pad
