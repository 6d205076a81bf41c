// Test support for the user folder (user.cc defines these; only tests call them): forgets the
// computed folder, so that the next zarn_user_dir computes it again, and replaces the creation
// of the writability probe (a descriptor, or -1) so that unwritable media can be simulated;
// null restores the real one. Main thread, as the folder itself.
#pragma once

void zarn_user_reset_for_test();
using ProbeOpenFn = int (*)(const char* path);
void zarn_user_set_probe_open_for_test(ProbeOpenFn fn);
