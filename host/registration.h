// The start-up order of the subsystems' native registrations, in one visible place.
#pragma once

namespace zarn::host {

// Adds each subsystem's registration to the registry's start-up list, in order.
void add_native_registrars();

}  // namespace zarn::host
