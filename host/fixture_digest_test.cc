/*
 * Hashes the default fixture DOL, one block of 64 bytes of 0x60 at the entry address, so that a
 * change in make_dol's output shows as a stale kFixtureDolDigest.
 */
#include <gtest/gtest.h>

#include "host/fixture_build.h"
#include "runtime/boot/game_files.h"
#include "runtime/boot/test_disc.h"

TEST(FixtureBuild, DigestIsThatOfTheDefaultFixtureDol) {
  zarn::testing::TempFolder tmp;
  zarn::testing::write_disc_folder(tmp.path(), {});
  auto dol = zarn::testing::make_dol({{zarn::testing::kFixtureEntry, std::vector<uint8_t>(64, 0x60)}}, {}, 0, 0,
                                     zarn::testing::kFixtureEntry);
  EXPECT_EQ(zarn_boot_fnv1a64(dol.data(), dol.size()), zarn::testing::kFixtureDolDigest);
}
