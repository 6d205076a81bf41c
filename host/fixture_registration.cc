// The fixture game has no SDK code: no subsystem registers natives.
#include "host/registration.h"

namespace zarn::host {

void add_native_registrars(const char*) {}
bool native_registration_ok() { return true; }

}  // namespace zarn::host
