// Test support: a guest machine with the console's 24 MiB of RAM whose "guest functions" are host lambdas,
// so natives can be driven without translated code.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "runtime/os/guest_context.h"
#include "runtime/os/os.h"

namespace zarn::os::testing {

struct TestMachine {
  static constexpr uint32_t kRamSize = 24u << 20;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kRamSize);
  Machine m;
  std::unique_ptr<Os> os;
  std::map<uint32_t, std::function<void(Machine&)>> guest;
  std::vector<uint32_t> calls;

  TestMachine() {
    m.ram = GuestRam(bytes.data(), kRamSize);
    m.call_guest = [this](Machine& mm, uint32_t address) {
      calls.push_back(address);
      auto it = guest.find(address);
      if (it == guest.end()) return false;
      it->second(mm);
      return true;
    };
    os = std::make_unique<Os>(m);
    for (uint32_t i = 0; i < kOsFunctionCount; ++i) os->functions[i] = 0x80100000 + 0x100 * i;
  }
  GuestRam& ram() { return m.ram; }
};

}  // namespace zarn::os::testing
