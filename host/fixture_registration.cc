// The fixture game has no SDK code: no subsystem registers natives.
#include "host/registration.h"

namespace zarn::host {

std::span<const RegistrationStep> native_registration_steps() { return {}; }

}  // namespace zarn::host
