// Message queues on the game's records (send queue, receive queue, ring of u32 messages).
// The operations finish a native call: they set r3 and return to LR, or block the thread
// with a continuation that retries them when the thread runs again. Game thread only.
#pragma once
#include <cstdint>

#include "runtime/os/os.h"

namespace zarn::os {

namespace msgq {
inline constexpr uint32_t kSendQueue = 0, kReceiveQueue = 8, kArray = 16, kCapacity = 20,
                          kFirst = 24, kCount = 28;
inline constexpr uint32_t kBlock = 0x1;
}  // namespace msgq

void receive_message(CpuContext* ctx, uint32_t queue, uint32_t message_ptr, uint32_t flags, bool ee);
void send_message(CpuContext* ctx, uint32_t queue, uint32_t message, uint32_t flags, bool ee);

}  // namespace zarn::os
