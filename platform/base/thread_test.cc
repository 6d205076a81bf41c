/*
 * Checks thread naming, priority and pinning, partly on real threads and partly on made-up
 * topologies. The real-thread tests let a thread write what it observes into locals of the test
 * and join it before comparing them. The pinning rules run on a local PinningState with a faked
 * System, so each such test starts undecided and needs no particular machine. The last test asks
 * for real pinning, which settles the process-wide choice for whatever runs later in the same
 * process.
 */
#include "platform/base/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "portable/thread_name.h"

namespace {

using corvane::CacheRecord;
using corvane::PinningState;

// The expected short name ends in a space: "Corvane" (7), a space, "render" (6) and another space
// make exactly 15 bytes.
TEST(ThreadTest, NamesReadBackAndFullNameIsKept) {
  std::string system_name, full_name;
  std::jthread t = corvane::start_thread({"Corvane render worker", 1, false}, [&](std::stop_token) {
    system_name = zarn::sys::current_thread_name();
    full_name = corvane::current_thread_full_name();
  });
  // The join orders the thread's writes before the reads below; without it the strings would be
  // read while they may still be written.
  t.join();
  EXPECT_EQ(system_name, "Corvane render ");  // the system keeps 15 bytes
  EXPECT_EQ(full_name, "Corvane render worker");
}

TEST(ThreadTest, EmptyNameKeepsTheThreadsName) {
  std::string name;
  std::jthread t([&] {
    zarn::sys::set_current_thread_name("before");
    corvane::configure_current_thread({"", 7, false});
    name = zarn::sys::current_thread_name();
  });
  t.join();
  EXPECT_EQ(name, "before");
}

// Linux keeps a nice value per thread, and a larger one means a lower priority. The thread id from
// SYS_gettid therefore selects the thread that was just configured.
TEST(ThreadTest, LowPriorityLowersOnlyThatThread) {
  int low = 0, normal = 0;
  int before = getpriority(PRIO_PROCESS, 0);
  std::jthread t([&] {
    corvane::configure_current_thread({"low", 0, false});
    low = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  });
  t.join();
  std::jthread u([&] {
    corvane::configure_current_thread({"other", 7, false});  // any other value: normal
    normal = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  });
  u.join();
  EXPECT_GE(low, 10);
  // A process started at nice 5 may lack the right to go back to 0, so 5 is accepted then; one
  // started at -5 must end at 0 or below.
  EXPECT_LE(normal, std::max(before, 0));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before) << "the calling thread is untouched";
}

TEST(ThreadTest, ProcessorListParsing) {
  EXPECT_EQ(corvane::parse_processor_list("0-3,8,10-11"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(corvane::parse_processor_list("5"), (std::vector<int>{5}));
  // Malformed covers a descending range, a non-number and an empty item between commas.
  EXPECT_FALSE(corvane::parse_processor_list("3-1"));
  EXPECT_FALSE(corvane::parse_processor_list("a"));
  EXPECT_FALSE(corvane::parse_processor_list("1,,2"));
}

// Level 4 is the highest here but holds instructions, so level 3 has to win over it and over the
// smaller level 2.
TEST(ThreadTest, ChoosesHighestDataOrUnifiedCacheWithinAllowed) {
  const std::vector<CacheRecord> caches = {
      {1, "Data", {2, 3}},
      {1, "Instruction", {2, 3}},
      {2, "Unified", {2, 3}},
      {3, "Unified", {0, 1, 2, 3, 4, 5, 6, 7}},
      {4, "Instruction", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  EXPECT_EQ(corvane::choose_pin_set(caches, 2, {0, 1, 2, 3, 4, 5, 6, 7}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Limited to the affinity the thread has.
  EXPECT_EQ(corvane::choose_pin_set(caches, 2, {2, 3, 6}), (std::vector<int>{2, 3, 6}));
  // A cache that does not hold the current processor never counts.
  EXPECT_TRUE(corvane::choose_pin_set(caches, 9, {9}).empty());
}

TEST(ThreadTest, ReadsSysfsCacheLayout) {
  auto root = std::filesystem::temp_directory_path() / ("corvane_sysfs_" + std::to_string(getpid()));
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root / rel).parent_path());
    // The newline imitates sysfs, whose values end in one, so the reader has to cope with it.
    std::ofstream(root / rel) << text << "\n";
  };
  write("cpu1/cache/index0/level", "1");
  write("cpu1/cache/index0/type", "Data");
  write("cpu1/cache/index0/shared_cpu_list", "1");
  write("cpu1/cache/index1/level", "3");
  write("cpu1/cache/index1/type", "Unified");
  write("cpu1/cache/index1/shared_cpu_list", "0-3");
  auto caches = corvane::read_caches(1, root);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // folder behind.
  std::filesystem::remove_all(root);
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(caches[1].level, 3);
  EXPECT_EQ(caches[1].type, "Unified");
  EXPECT_EQ(caches[1].processors, (std::vector<int>{0, 1, 2, 3}));
}

// The lambda copies the two pointers, not what they point to: the caller's vector and flag must
// outlive the System, and changing the flag later changes its answers. Refused calls are not
// recorded.
PinningState::System fake_system(std::vector<std::vector<int>>* applied, bool* fail_affinity) {
  return PinningState::System{
      [] { return 1; },
      [](int) { return std::vector<CacheRecord>{{2, "Unified", {0, 1}}, {3, "Unified", {0, 1, 2, 3}}}; },
      [] { return std::vector<int>{0, 1, 2, 3}; },
      [=](const std::vector<int>& set) {
        if (*fail_affinity) return false;
        applied->push_back(set);
        return true;
      },
  };
}

TEST(ThreadTest, FirstPinFixesTheSetForLaterThreads) {
  std::vector<std::vector<int>> applied;
  bool fail = false;
  PinningState state;
  EXPECT_TRUE(state.pin(fake_system(&applied, &fail)));
  EXPECT_TRUE(state.pin(fake_system(&applied, &fail)));
  EXPECT_EQ(state.pinned_set(), (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[1], applied[0]);
}

TEST(ThreadTest, FailedFirstPinPinsNothingAfterwards) {
  std::vector<std::vector<int>> applied;
  bool fail = true;
  PinningState state;
  EXPECT_FALSE(state.pin(fake_system(&applied, &fail)));
  // Affinity calls would succeed from here on, so the second refusal can come only from the
  // remembered failure.
  fail = false;
  EXPECT_FALSE(state.pin(fake_system(&applied, &fail)));
  EXPECT_TRUE(state.determined());
  EXPECT_FALSE(state.pinned_set());
  EXPECT_TRUE(applied.empty());
}

TEST(ThreadTest, UnpinnedThreadsGetTheProcessorsFromBeforeThePinning) {
  std::vector<std::vector<int>> applied;
  bool fail = false;
  PinningState::System system = fake_system(&applied, &fail);
  // One cache of two processors makes the pinned set {0, 1} narrower than the allowed {0, 1, 2,
  // 3}; with the default caches both sets would be equal and the test could not tell pin from
  // unpin.
  system.caches = [](int) { return std::vector<CacheRecord>{{2, "Unified", {0, 1}}}; };
  PinningState state;
  EXPECT_FALSE(state.unpin(system)) << "nothing pinned yet: no thread inherited a narrower set";
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(state.pin(system));
  EXPECT_TRUE(state.unpin(system));
  EXPECT_EQ(applied, (std::vector<std::vector<int>>{{0, 1}, {0, 1, 2, 3}}));
  EXPECT_EQ(state.unpinned_set(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(ThreadTest, RealPinningUsesTheHighestCacheOfTheMachine) {
  std::optional<std::vector<int>> pinned;
  std::vector<int> before, after;
  std::jthread t([&] {
    // Affinity belongs to the thread, so both readings are taken on the thread being pinned, this
    // one before its set narrows.
    before = zarn::sys::allowed_processors();
    corvane::configure_current_thread({"pinned", 1, true});
    pinned = corvane::process_pinning().pinned_set();
    after = zarn::sys::allowed_processors();
  });
  t.join();
  // Also keeps the dereferences below from touching an empty optional.
  if (!pinned) GTEST_SKIP() << "this machine exposes no shared cache topology";
  ASSERT_FALSE(pinned->empty());
  // Every processor of one cache domain describes the same domain, so the first one tells
  // which set the pinning must have chosen, wherever the thread happened to run.
  int first = pinned->front();
  EXPECT_EQ(*pinned, corvane::choose_pin_set(corvane::read_caches(first), first, before));
  EXPECT_EQ(after, *pinned);
}

}  // namespace
