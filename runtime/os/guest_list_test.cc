#include "runtime/os/guest_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/os/test_machine.h"

namespace zarn::os {
namespace {

constexpr uint32_t kList = 0x80001000;

// Records of one word of key at +0 and the links where `links` says, one every 0x40 bytes.
struct Lists : testing::TestMachine {
  ListLinks links;
  explicit Lists(ListLinks l) : links(l) {}
  uint32_t record(uint32_t index) const { return 0x80010000 + 0x40 * index; }
  uint32_t key(uint32_t r) const { return ram().read32(r); }
  // A list of records with these keys, linked by appends.
  void build(const std::vector<uint32_t>& keys) {
    for (uint32_t i = 0; i < keys.size(); ++i) {
      ram().write32(record(i), keys[i]);
      list_append(ctx, kList, record(i), links);
    }
  }
  // The records from the head by next, checked against the walk back from the tail by prev.
  std::vector<uint32_t> walk() const {
    std::vector<uint32_t> forward, backward;
    for (uint32_t n = ram().read32(kList); n && forward.size() < 64; n = ram().read32(n + links.next))
      forward.push_back(n);
    for (uint32_t n = ram().read32(kList + 4); n && backward.size() < 64; n = ram().read32(n + links.prev))
      backward.insert(backward.begin(), n);
    EXPECT_EQ(forward, backward) << "next and prev disagree";
    return forward;
  }
  bool insert(uint32_t r, uint32_t k) {
    ram().write32(r, k);
    return list_insert_sorted(ctx, kList, r, links, "test list", [&](uint32_t n) { return key(n) > k; });
  }
};

// Both layouts the game uses: a thread's next before prev, an alarm's prev before next.
constexpr ListLinks kLayouts[] = {{8, 12}, {12, 8}};

TEST(GuestList, SortedInsertGoesBeforeTheFirstLaterKeyAndBehindEqualOnes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> keys;
    uint32_t key;
    size_t position;  // where the new record ends up
  } cases[] = {
      {"into an empty list", {}, 7, 0},
      {"before every key", {10, 20, 30}, 5, 0},
      {"between two keys", {10, 20, 30}, 25, 2},
      {"behind the equal keys, in arrival order", {10, 20, 20, 30}, 20, 3},
      {"behind an equal head", {10, 20}, 10, 1},
      {"at the tail", {10, 20, 30}, 40, 3},
      {"at the tail behind an equal key", {10, 20, 30}, 30, 3},
  };
  for (const ListLinks links : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", next at " << links.next);
      Lists l(links);
      l.build(c.keys);
      const uint32_t added = l.record(20);
      ASSERT_TRUE(l.insert(added, c.key));
      std::vector<uint32_t> expected;
      for (uint32_t i = 0; i < c.keys.size(); ++i) expected.push_back(l.record(i));
      expected.insert(expected.begin() + std::ptrdiff_t(c.position), added);
      EXPECT_EQ(l.walk(), expected);
    }
  }
}

TEST(GuestList, RemoveAndPopKeepBothDirectionsAndTheHeader) {
  for (const ListLinks links : kLayouts) {
    SCOPED_TRACE(::testing::Message() << "next at " << links.next);
    Lists l(links);
    l.build({1, 2, 3, 4});
    const uint32_t a = l.record(0), b = l.record(1), c = l.record(2), d = l.record(3);
    list_remove(l.ctx, kList, b, links);  // from the middle
    EXPECT_EQ(l.walk(), (std::vector<uint32_t>{a, c, d}));
    list_remove(l.ctx, kList, d, links);  // the tail
    EXPECT_EQ(l.walk(), (std::vector<uint32_t>{a, c}));
    EXPECT_EQ(list_pop_front(l.ctx, kList, links), a);
    EXPECT_EQ(l.walk(), (std::vector<uint32_t>{c}));
    EXPECT_EQ(l.ram().read32(c + links.prev), 0u);
    list_remove(l.ctx, kList, c, links);  // the last one
    EXPECT_EQ(l.ram().read32(kList), 0u);
    EXPECT_EQ(l.ram().read32(kList + 4), 0u);
    EXPECT_EQ(list_pop_front(l.ctx, kList, links), 0u);
  }
}

TEST(GuestList, SortedInsertIntoAListWithoutEndStopsTheRunAndLinksNothing) {
  Lists l(kLayouts[0]);
  l.build({1, 2});
  l.ram().write32(l.record(1) + l.links.next, l.record(0));  // a cycle
  const uint32_t added = l.record(20);
  EXPECT_FALSE(l.insert(added, 9));
  EXPECT_EQ(l.ctx->stop_reason, StopReason::halted);
  EXPECT_EQ(l.ram().read32(kList + 4), l.record(1));
  EXPECT_EQ(l.ram().read32(added + l.links.next), 0u);
}

}  // namespace
}  // namespace zarn::os
