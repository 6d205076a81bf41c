// Alarms in emulated time on the game's own sorted alarm list: the list head is represented by
// exactly one pending native interrupt 32, re-posted whenever the head changes; its delivery
// fires the head alarm (re-inserting a periodic one) and runs the handler in an exception
// frame by nested guest call. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/os/guest_list.h"
#include "runtime/os/os.h"

namespace zarn::os {

namespace alarm {  // GuestAlarm offsets
inline constexpr uint32_t kHandler = 0, kTag = 4, kFire = 8, kPrev = 16, kNext = 20, kPeriod = 24,
                          kStart = 32;
inline constexpr uint32_t kSize = 40;
}  // namespace alarm
// An alarm's link words in the alarm list (prev before next, unlike a thread's).
inline constexpr ListLinks kAlarmLinks{alarm::kNext, alarm::kPrev};

// The SDK's system time: time base + the signed offset at 0x800030D8.
int64_t guest_time(const CpuContext* ctx);
void insert_alarm(CpuContext* ctx, uint32_t alarm, int64_t fire, uint32_t handler);
void arm_alarm_interrupt(CpuContext* ctx, uint32_t head);
void cancel_alarm(CpuContext* ctx, uint32_t alarm);
void alarm_interrupt(CpuContext* ctx, uint32_t number, uint32_t context, uint64_t data);

}  // namespace zarn::os
