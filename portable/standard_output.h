// What the program needs of the system to outlive its standard output: a pipe whose reader is
// gone (tamblin | head -n 3, a launcher that stopped reading), a full device (>/dev/full) or a
// full disk. The log says when it happens (zarn_flush_stdout); this is the system's half. Any
// thread.
#pragma once

namespace zarn::sys {

// From now on a write to a pipe or socket without a reader fails with EPIPE instead of ending
// the process by SIGPIPE's default action. A handler that does nothing rather than SIG_IGN,
// which a program the process starts would inherit: that one gets the default back. False
// when the system refused.
bool take_broken_pipe_signal();

// Points standard output (descriptor 1) at the null device: what is written from then on goes
// nowhere, at no cost. False, and stdout left as it is, when the device cannot be opened (no
// descriptor left); the writes then keep failing, which costs little more.
bool discard_standard_output();

}  // namespace zarn::sys
