// The start-up order of the subsystems' native registrations, in one visible place. The
// program links registration.cc; the runtime main's tests link a fixture's own list.
#pragma once

namespace zarn::host {

// Adds each subsystem's registration to the registry's start-up list, in order; the DVD
// natives open the disc image under `disc_root`.
void add_native_registrars(const char* disc_root);
// False when a registration found the game unusable (the native OS could not locate the
// scheduler's variables): start-up ends with exit code 2.
bool native_registration_ok();

}  // namespace zarn::host
