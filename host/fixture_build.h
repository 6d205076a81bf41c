// The fixture game of the runtime main's tests: its ID, its DOL and the digest the fixture
// build expects of it.
#pragma once
#include <cstdint>
#include <vector>

namespace zarn::testing {

inline constexpr const char* kFixtureGameId = "ZTST01";
inline constexpr uint32_t kFixtureEntry = 0x80003100;
// FNV-1a 64 of fixture_dol(); fixture_digest_test proves it.
inline constexpr uint64_t kFixtureDolDigest = 0x1D5D0ADCF8753D6Cull;

}  // namespace zarn::testing
