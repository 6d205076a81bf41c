#include "host/registration.h"

#include "runtime/hle/registry.h"

namespace zarn::host {

void add_native_registrars() {
  // The OS, DVD, card, VI and graphics natives join here as their subsystems land.
}

}  // namespace zarn::host
