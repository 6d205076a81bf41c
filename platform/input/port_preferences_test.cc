// controller_ports.dat read back from bytes the test writes, refused whole when any field is bad,
// and the scores that decide which gamepad a preferred port gets.
#include "platform/input/port_preferences.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/input/pad_files_test_support.h"

namespace corvane::gamepad {
namespace {

using testing::ports_file;

// SDL 2 GUID texts of a virtual Xbox 360 pad and of another device.
const std::string kXboxGuid = "ff00a8a15e0400008e02000000007601";
const std::string kOtherGuid = "030000005e040000ea02000000007801";

PortPreferences sample() {
  PortPreferences p;
  p.ports[0] = {kKeepFree, "", ""};
  p.ports[2] = {kPreferred, kXboxGuid, "AB:CD-12"};
  p.ports[3] = {kPreferred, std::string(kMaxPreferenceText, 'g'), std::string(kMaxPreferenceText, 's')};
  p.rumble_low = 0x1111;
  p.rumble_high = 0x2222;
  return p;
}

TEST(PortPreferencesFile, RoundTripsBothVersions) {
  const PortPreferences p = sample();
  EXPECT_EQ(parse_port_preferences(ports_file(p, 3)), p) << "strings of 256 bytes are accepted";
  PortPreferences v2 = p;
  v2.rumble_low = v2.rumble_high = 0x8000;
  EXPECT_EQ(parse_port_preferences(ports_file(p, 2)), v2) << "version 2 leaves the rumble pair at its default";
  std::vector<uint8_t> longer = ports_file(p, 3);
  longer.insert(longer.end(), 5000, 0xEE);
  EXPECT_EQ(parse_port_preferences(longer), p) << "bytes after the last field are not read";
  EXPECT_TRUE(p.any());
  EXPECT_FALSE(PortPreferences{}.any());
}

TEST(PortPreferencesFile, AnyBadFieldRefusesTheWholeFile) {
  PortPreferences kind3 = sample();
  kind3.ports[1].kind = 3;
  PortPreferences long_guid = sample();
  long_guid.ports[1].guid = std::string(kMaxPreferenceText + 1, 'g');
  std::vector<uint8_t> bad_magic = ports_file(sample());
  bad_magic[0] = 'c';
  std::vector<uint8_t> rumble_cut = ports_file(sample(), 3);
  rumble_cut.pop_back();
  std::vector<uint8_t> huge_length = ports_file(PortPreferences{}, 2);
  huge_length[9] = 0xFF;  // the first GUID's length: 0xFFFFFF00 and more
  huge_length[10] = 0xFF;
  huge_length[11] = 0xFF;
  std::vector<uint8_t> short_file = ports_file(sample());
  short_file.resize(20);
  const std::vector<uint8_t> cases[] = {
      {},
      bad_magic,
      ports_file(sample(), 4),
      ports_file(kind3),
      ports_file(long_guid),
      rumble_cut,
      huge_length,
      short_file,
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(parse_port_preferences(cases[i])) << "case " << i;
}

TEST(PortPreferenceScore, GuidThenSerialThenUsbIds) {
  struct Case {
    PortPreference preference;
    std::string guid, serial;
    int score;
  };
  std::string upper = kXboxGuid;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {{kPreferred, kXboxGuid, ""}, kXboxGuid, "", 2},
      {{kPreferred, kXboxGuid, ""}, kXboxGuid, "whatever", 2},
      {{kPreferred, kXboxGuid, "AB:CD-12"}, kXboxGuid, "abcd12", 2},
      {{kPreferred, kXboxGuid, "AB:CD-12"}, kXboxGuid, "abcd13", 0},
      {{kPreferred, kXboxGuid, "AB:CD-12"}, kXboxGuid, "", 0},  // the serial is asked for
      {{kPreferred, "", "abcd12"}, kXboxGuid, "abcd12", 0},      // no GUID: no match
      // Upper-case hex never matches SDL's text exactly, but the serial and USB ids can.
      {{kPreferred, upper, "abcd12"}, kXboxGuid, "ab-cd-12", 1},
      {{kPreferred, upper, ""}, kXboxGuid, "", 0},
      {{kPreferred, kOtherGuid, "abcd12"}, kXboxGuid, "abcd12", 0},  // other product
  };
  for (const Case& c : cases)
    EXPECT_EQ(preference_score(c.preference, c.guid, c.serial), c.score)
        << c.preference.guid << " / " << c.preference.serial << " vs " << c.serial;
  EXPECT_EQ(normalised_serial("AB:CD-12xY"), "abcd12xy");
  EXPECT_FALSE(same_serial("", ""));
}

// A preferred port takes the first exact match in table order, else the first close one.
TEST(PortPreferenceScore, APreferredPortTakesTheBestFirstCandidate) {
  struct Case {
    std::vector<int> scores;
    int chosen;
  } cases[] = {
      {{}, -1},
      {{0, 0}, -1},
      {{0, 1, 2, 2}, 2},
      {{2, 2}, 0},
      {{0, 1}, 1},     // a close match serves when there is no exact one
      {{1, 0, 1}, 0},  // the first of them
  };
  for (const Case& c : cases) EXPECT_EQ(preferred_candidate(c.scores), c.chosen) << ::testing::PrintToString(c.scores);
}

}  // namespace
}  // namespace corvane::gamepad
